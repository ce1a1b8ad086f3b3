// Script modules: an upload is decoded and compiled before anything is kept,
// then stored under its SHA-256 and filed under the node's id; a run start
// gets the compiled module from the cache, else from the store.

#include <fmt/format.h>

#include "vumo/base/encoding.hpp"
#include "vumo/engine/board/context_files.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/engine/store/data_store.hpp"

namespace vumo::engine::scripts {

namespace {

std::string_view as_text(const base::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Compiling is the acceptance check: bytes that do not decode, validate or
// compile must not become a node's module that no run can use.
base::Result<void> check_compiles(runtime::scripts::ScriptRuntime* rt, const base::Bytes& bytes) {
  if (rt) {
    auto compiled = rt->compile_cached(as_text(bytes));
    if (!compiled) return std::move(compiled).take_error();
    return {};
  }
  auto engine = wasm::Engine::create(wasm::EngineConfig{true});
  if (!engine) return std::move(engine).take_error();
  auto module = engine->compile(as_text(bytes));
  if (!module) return std::move(module).take_error();
  return {};
}

}  // namespace

base::Result<ModuleSet> set_script_module(const store::StoreHandle* store, runtime::scripts::ScriptRuntime* rt,
                                          const std::string& node_id, const std::string& wasm_b64, const LogFn& log) {
  auto bytes = base::base64_decode(wasm_b64);
  if (!bytes) return base::Err("bad base64: {}", bytes.error());
  if (!store || !*store) return base::Err("store unavailable");
  if (auto ok = check_compiles(rt, *bytes); !ok) {
    std::string text =
        fmt::format("script module {} failed to compile: {}", base::sha256_hex(as_text(*bytes)), ok.error());
    log(LogLevel::kError, "[engine] " + text);
    return base::Err(std::move(text));
  }
  auto id = store::store_module(*store, *bytes);
  if (!id) return base::Err(id.error());

  ModuleSet set{*id, std::nullopt};
  auto path = board::write_module_file(board::data_dir_or_cwd(), node_id, *bytes);
  if (path) {
    log(LogLevel::kInfo,
        fmt::format("[engine] MODULE-PERSIST {} -> {} ({} B)", node_id, path->string(), bytes->size()));
  } else {
    log(LogLevel::kWarning,
        fmt::format("[engine] MODULE-PERSIST FAILED for {}: {} — the module is attached for THIS engine's lifetime "
                    "but will NOT survive a restart",
                    node_id, path.error()));
    set.persist_error = path.error();
  }
  return set;
}

std::optional<wasm::Module> compile_stored_module(runtime::scripts::ScriptRuntime* rt, const store::StoreHandle* store,
                                                  const std::string& module_id, const LogFn& log) {
  if (!rt) return std::nullopt;
  {
    std::lock_guard lk(rt->modules_mu);
    if (auto it = rt->modules.find(module_id); it != rt->modules.end()) return it->second;
  }
  if (!store || !*store) return std::nullopt;
  auto bytes = store::load_module(*store, module_id);
  if (!bytes || !*bytes) return std::nullopt;
  auto module = rt->engine.compile(as_text(**bytes));
  if (!module) {
    log(LogLevel::kError, fmt::format("[engine] script module {} failed to compile: {}", module_id, module.error()));
    return std::nullopt;
  }
  std::lock_guard lk(rt->modules_mu);
  rt->modules.insert_or_assign(module_id, *module);
  return *module;
}

}  // namespace vumo::engine::scripts
