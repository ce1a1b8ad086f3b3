#pragma once
// What both engines share behind the public classes: a module's import and
// export types (read once by wabt), and a store's fuel bank, trap flags and
// call depth. Each engine supplies the instance, its memories and its calls.
// No wabt or V8 types here: the header is included by both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/wasm/runtime.hpp"

namespace vumo::wasm::detail {

// The name of the metered module's fuel global among its exports.
inline constexpr std::string_view kFuelExport = "vumo_meter.fuel";
// The import the V8 engine's modules take their memory from, and the export
// their start function moves to.
inline constexpr std::string_view kMemoryImport = "memory";
inline constexpr std::string_view kStartExport = "vumo_meter.start";

struct ImportInfo {
  std::string module;
  std::string name;
  bool func = false;
  std::optional<FuncSig> sig;   // when every value is a number
  std::string type_text;        // describe_sig, or a note for other types
  uint64_t memory_initial = 0;  // pages, for a memory import
  std::optional<uint64_t> memory_max;
};

struct ExportInfo {
  enum class Kind : uint8_t { Func, Memory, Other } kind = Kind::Other;
  std::string name;
  std::optional<FuncSig> sig;
  std::string type_text;
};

struct ModuleImpl {
  virtual ~ModuleImpl() = default;
  std::vector<ImportInfo> imports;  // in import order, the meter's included
  std::vector<ExportInfo> exports;
  bool metered = false;
};

struct EngineImpl {
  EngineConfig config;  // kind resolved: never Default
};

// The host function linked to each function import, in import order (null
// for the meter's own imports); fails with the interpreter's texts.
base::Result<std::vector<const Linker::Entry*>> link_imports(const ModuleImpl& module, const Linker& linker);

// Guests call the host, which calls the guest's allocator, which may call the
// host again: each level costs native stack, so the nesting is capped.
inline constexpr int kMaxCallDepth = 16;

struct StoreImpl {
  StoreImpl(std::shared_ptr<const EngineImpl> engine, StoreLimits limits)
      : engine(std::move(engine)), limits(std::move(limits)) {}
  virtual ~StoreImpl() = default;

  // The engine's part.
  virtual base::Result<void> instantiate(std::shared_ptr<const ModuleImpl> module, const Linker& linker) = 0;
  virtual uint64_t guest_fuel() const = 0;
  virtual void* instance_handle() const = 0;
  // The export `name` (already known to be of that kind), or null.
  virtual void* memory_handle(const std::string& name) = 0;
  virtual void* func_handle(const std::string& name) = 0;
  // The memory's bytes now; growing may move them.
  virtual std::pair<uint8_t*, uint64_t> memory_bytes(void* memory) = 0;
  virtual CallResult<std::vector<Val>> call_guest(void* func, const FuncSig& sig, const std::vector<Val>& args) = 0;

  // A guest call with the checks both engines make before it.
  CallResult<std::vector<Val>> call(void* func, const FuncSig& sig, const std::vector<Val>& args);
  // A host function's run, as both engines make it.
  CallResult<std::vector<Val>> call_host(const Linker::Entry& entry, const std::vector<Val>& args);
  // A slice boundary: the deadline and the stop are looked at here.
  CallResult<uint64_t> refill(uint64_t current, uint64_t need);
  // The kind of a failed guest call: the flags outlive the trap's unwinding
  // through host functions, which may have rewritten its message.
  Trap classify(std::string message) const;
  void mark(TrapKind kind);
  // What the module declared, for the exports' type checks.
  const ExportInfo* find_export(std::string_view name) const;

  std::shared_ptr<const EngineImpl> engine;
  StoreLimits limits;
  std::shared_ptr<const ModuleImpl> module;

  uint64_t bank = 0;  // fuel not yet handed to the guest
  bool out_of_fuel = false;
  bool deadline_hit = false;
  bool stopped = false;
  int depth = 0;
};

// The V8 engine (runtime_v8.cpp). Fails when the build has no V8 or the
// library is not the one the headers describe.
base::Result<void> v8_start();
base::Result<std::shared_ptr<const ModuleImpl>> v8_compile(std::string wasm, ModuleImpl info);
std::unique_ptr<StoreImpl> v8_store(std::shared_ptr<const EngineImpl> engine, StoreLimits limits);

// The interpreter (runtime_interpreter_cxx17.cpp).
std::unique_ptr<StoreImpl> interpreter_store(std::shared_ptr<const EngineImpl> engine, StoreLimits limits);

}  // namespace vumo::wasm::detail
