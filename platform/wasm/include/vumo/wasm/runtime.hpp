#pragma once
// A WebAssembly runtime with fuel, bounds and host functions, over one of two
// engines: V8 (compiled code, from libnode) or wabt's interpreter.
//
//   auto engine = Engine::create(EngineConfig{});             // fuel on
//   auto module = engine->compile(bytes);                     // decode, validate, meter
//   Linker linker;
//   linker.define("env", "hello", FuncSig{{ValType::I32}, {}},
//                 [](Caller& c, const std::vector<Val>& args) -> CallResult { ... });
//   Store store(*engine, StoreLimits{});
//   store.set_fuel(1'000'000);
//   if (auto r = store.instantiate(*module, linker); !r) ...;  // r.error(): why
//   auto run = store.exports().func("run", FuncSig{{}, {ValType::I64}});
//   auto out = run->call({});                                 // values, or the Trap
//
// Contract:
// - compile() accepts only modules that decode and validate; with fuel on, the
//   module is rewritten once (each function entry and loop header charges its
//   block's instruction count against a fuel counter) and the rewrite is part
//   of the returned Module, which is immutable and shared by every store.
// - A Store is one run's world: its instance, memory and fuel. It belongs to
//   one thread at a time and is freed whole when destroyed.
// - On the interpreter fuel is handed to the guest in slices; at each slice
//   boundary the store checks its deadline and stop signal, so a computing
//   guest ends at the deadline within one slice. A slice of 0 hands over the
//   whole budget at once. On V8 the guest holds its whole budget (up to
//   INT64_MAX units, more than any run spends before its deadline) and
//   never stops to ask for more: the slice is not used there.
// - Both engines count the same fuel for the same guest and budget.
// - Memory is capped per store: memory.grow past the cap answers -1, and a
//   module whose initial memory exceeds it does not instantiate.
// - A host function's error becomes a trap of the guest call in progress; a
//   failed call says why as a Trap whose kind tells fuel, deadline and stop
//   apart from every other trap.
//
// - Both engines keep every promise above and give the same trap texts (the
//   interpreter's); V8 stores run on the thread that created them, each thread
//   holding one V8 isolate, and a watchdog ends a call at its deadline or stop.
//
// This header is C++17 so the wabt-facing sources (*_cxx17.cpp) can include it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::wasm {

enum class ValType : uint8_t { I32, I64, F32, F64 };

// One WebAssembly value; `bits` holds it zero-extended.
struct Val {
  ValType type = ValType::I32;
  uint64_t bits = 0;

  static Val i32(int32_t v) { return Val{ValType::I32, static_cast<uint32_t>(v)}; }
  static Val i64(int64_t v) { return Val{ValType::I64, static_cast<uint64_t>(v)}; }
  int32_t as_i32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
};

struct FuncSig {
  std::vector<ValType> params;
  std::vector<ValType> results;
};
bool operator==(const FuncSig& a, const FuncSig& b);
// "(i32, i32) -> i64"; "() -> ()" for none.
std::string describe_sig(const FuncSig& sig);

enum class TrapKind : uint8_t {
  Trap,       // the guest trapped, or a host function failed
  OutOfFuel,  // the budget is spent
  Deadline,   // the store's deadline passed
  Stopped,    // the store's stop signal was raised
};

struct Trap {
  TrapKind kind = TrapKind::Trap;
  std::string message;
};

// The message of the out-of-fuel trap.
inline constexpr std::string_view kOutOfFuelMessage = "all fuel consumed";

template <class T>
using CallResult = base::Result<T, Trap>;

// Raised once to end every waiting and computing store that holds it.
class StopSignal {
 public:
  void stop();
  bool stopped() const;
  // Waits until `when` or the stop; true when stopped.
  bool wait_until(std::chrono::steady_clock::time_point when) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
};

enum class EngineKind : uint8_t {
  Default,      // V8 where the build has it, the interpreter otherwise
  Interpreter,  // wabt's interpreter
  V8,           // V8's compiled WebAssembly
};

struct EngineConfig {
  bool consume_fuel = true;
  EngineKind kind = EngineKind::Default;
};

// Whether this build carries the V8 engine.
bool v8_available();

struct StoreLimits {
  uint64_t fuel_slice = 65536;        // the interpreter's; 0: the whole budget at once
  uint32_t max_memory_pages = 65536;  // 64 KiB pages; 65536 is 4 GiB, the format's own limit
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string deadline_message = "deadline exceeded";  // the Deadline trap's message
  std::shared_ptr<const StopSignal> stop;              // may be null
};

namespace detail {
struct ModuleImpl;
struct EngineImpl;
struct StoreImpl;
}  // namespace detail

// A compiled (decoded, validated and, with fuel, metered) module. Cheap to copy.
class Module {
 public:
  // Names the module imports, as "module.name".
  std::vector<std::string> imports() const;

 private:
  friend class Engine;
  friend class Store;
  std::shared_ptr<const detail::ModuleImpl> impl_;
};

class Engine {
 public:
  static base::Result<Engine> create(const EngineConfig& config);

  bool consumes_fuel() const;
  // The engine in use: Interpreter or V8, never Default.
  EngineKind kind() const;
  // The error is the decoder's or validator's first message.
  base::Result<Module> compile(std::string_view wasm_bytes) const;

 private:
  friend class Store;
  std::shared_ptr<const detail::EngineImpl> impl_;
};

// A view of a guest memory; valid while its store lives. Growing the memory
// keeps the view valid.
class Memory {
 public:
  uint64_t size() const;
  // "out of bounds memory access" when [offset, offset + len) leaves the memory.
  base::Result<std::string> read(uint64_t offset, uint64_t len) const;
  base::Result<void> write(uint64_t offset, std::string_view bytes);

 private:
  friend class Exports;
  detail::StoreImpl* store_ = nullptr;
  void* mem_ = nullptr;  // the engine's own handle
};

class Func {
 public:
  const FuncSig& sig() const { return sig_; }
  // Runs the guest function; the arguments must match sig().
  CallResult<std::vector<Val>> call(const std::vector<Val>& args) const;

 private:
  friend class Exports;
  detail::StoreImpl* store_ = nullptr;
  void* func_ = nullptr;  // the engine's own handle
  FuncSig sig_;
};

struct ExportError {
  enum class Kind : uint8_t { Missing, TypeMismatch } kind = Kind::Missing;
  std::string message;
};

// The exports of one instance.
class Exports {
 public:
  // Missing also when the export is not a memory.
  base::Result<Memory, ExportError> memory(std::string_view name) const;
  // Missing also when the export is not a function; TypeMismatch when its
  // type is not `sig`.
  base::Result<Func, ExportError> func(std::string_view name, const FuncSig& sig) const;

 private:
  friend class Store;
  friend class Caller;
  friend struct detail::StoreImpl;
  detail::StoreImpl* store_ = nullptr;
  void* instance_ = nullptr;  // the engine's own handle
};

// What a host function sees of the run that called it.
class Caller {
 public:
  const Exports& exports() const { return exports_; }
  // Waits until `when`; cut short by the store's deadline (a Deadline trap)
  // or stop signal (a Stopped trap).
  CallResult<void> wait_until(std::chrono::steady_clock::time_point when);
  // The Trap that ends the run at its deadline, marked on the store.
  Trap deadline_trap();

 private:
  friend struct detail::StoreImpl;
  Exports exports_;
};

using HostFn = std::function<CallResult<std::vector<Val>>(Caller&, const std::vector<Val>&)>;

// Host functions by module and name. Copies share nothing with the original.
class Linker {
 public:
  // Fails when module.name is already defined.
  base::Result<void> define(std::string module, std::string name, FuncSig sig, HostFn fn);

  struct Entry {
    std::string module;
    std::string name;
    FuncSig sig;
    HostFn fn;
  };
  // The definition of module.name, or null.
  const Entry* find(std::string_view module, std::string_view name) const;

 private:
  std::vector<Entry> entries_;
};

class Store {
 public:
  Store(const Engine& engine, StoreLimits limits);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Both fail on an engine without fuel.
  base::Result<void> set_fuel(uint64_t fuel);
  base::Result<void> set_fuel_slice(uint64_t slice);
  // What the guest has not spent; 0 once the fuel ran out.
  uint64_t fuel_remaining() const;
  // Whether the deadline or the stop has ended a call of this store.
  bool deadline_hit() const;
  bool stopped() const;

  // Links the imports by module and name, creates the memories under the
  // store's cap and runs the start function. One instance per store.
  base::Result<void> instantiate(const Module& module, const Linker& linker);
  // The instance's exports; empty (every lookup Missing) before instantiate.
  Exports exports() const;

 private:
  std::unique_ptr<detail::StoreImpl> impl_;
};

// WebAssembly text to binary, with wabt's own parser (for tests and tools).
base::Result<std::string> wat_to_wasm(std::string_view wat);

}  // namespace vumo::wasm
