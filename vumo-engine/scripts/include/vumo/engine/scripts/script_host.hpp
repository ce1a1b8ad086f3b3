#pragma once
// The script host's engine side: the runtime resource, module uploads and
// their compiled cache, run starts from wires, commands and the API, and the
// drain that brings finished runs back into the world.
//
//   provide_script_systems(table);   // install_script_runtime, engine_script_system,
//                                    // drain_script_results, drain_script_requests
//   auto set = set_script_module(store, rt, "s1", b64, log);       // uploads compile first
//   auto module = compile_stored_module(rt, store, set->module_id, log);
//   start_script_run(*rt, "s1", "Runner", module, "hello", corr, grants, std::nullopt,
//                    script_run_services(world, *rt), log);
//
// Promises:
//   - an upload is stored, filed and attached only when its bytes decode
//     and compile; otherwise nothing changes and the refusal says why;
//   - a module file is written only under the node-file name rule; a refused
//     name leaves the module attached with the reason as its persist error;
//   - every started run ends in one report on the runtime's results channel,
//     which drain_script_results turns into the node's ScriptResult (seq + 1),
//     a "script.executed" event and, for an invoked run, a reply to the agent.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::engine::scripts {

// World resource: the one script runtime of the process, shared with the
// systems that start runs (a run's thread never touches the world).
struct ScriptHost {
  std::shared_ptr<runtime::scripts::ScriptRuntime> runtime;
};

// ---- modules ----

struct ModuleSet {
  std::string module_id;  // SHA-256 of the bytes, lower-case hex
  std::optional<std::string> persist_error;
};
// Decodes, compiles (with the runtime's engine, or a fresh one without it),
// stores and files the module of `node_id`. Errors: "bad base64: {}",
// "store unavailable", "script module {} failed to compile: {}", the store's text.
base::Result<ModuleSet> set_script_module(const store::StoreHandle* store, runtime::scripts::ScriptRuntime* rt,
                                          const std::string& node_id, const std::string& wasm_b64, const LogFn& log);
// The compiled module of a stored id: cached, else loaded and compiled once.
// None without a runtime, for missing bytes (silently) or a failed compile (logged).
std::optional<wasm::Module> compile_stored_module(runtime::scripts::ScriptRuntime* rt, const store::StoreHandle* store,
                                                  const std::string& module_id, const LogFn& log);

// ---- starting runs ----

// What a starter collects once from the world and lends to each run.
struct ScriptRunServices {
  std::shared_ptr<runtime::scripts::ModelCaller> model_caller;
  std::shared_ptr<runtime::scripts::ScriptStore> store;  // none without a store
  std::optional<base::Sender<runtime::wires::DataWriteNotice>> data_write_tx;
  std::optional<base::Sender<runtime::wires::SecretAuditNotice>> secret_audit_tx;
  runtime::outbound::FetchPolicy fetch_policy{.allow_private = false};
  runtime::scripts::ScriptContext context_snapshot;
  std::optional<base::Sender<runtime::wires::InboundPrompt>> inbound_tx;
  base::Sender<runtime::scripts::LlmCallReport> llm_calls_tx;
  base::Sender<runtime::scripts::ScriptVerdict> verdict_tx;
  base::Sender<runtime::scripts::ScriptFireRequest> fire_tx;
};
// The data and graph imports' view of the engine's store.
std::shared_ptr<runtime::scripts::ScriptStore> script_store_of(const store::StoreHandle& store);
ScriptRunServices script_run_services(ecs::World& w, runtime::scripts::ScriptRuntime& rt);

// Without a module: one warning, the input dropped, false. Otherwise the run
// is spawned with the fuel budget and model read now; true.
bool start_script_run(runtime::scripts::ScriptRuntime& rt, const std::string& script_id, const std::string& script_name,
                      std::optional<wasm::Module> module, std::string input, const std::string& corr,
                      runtime::scripts::ScriptGrants grants, std::optional<std::string> reply_to,
                      const ScriptRunServices& services, const LogFn& log);
// Spawns the run; without a module its failed report is sent at once.
void spawn_script_run(runtime::scripts::ScriptRuntime& rt, runtime::scripts::ScriptRunRequest request);

// Output cut for the ScriptResult and the error of "script.executed": at most
// kScriptOutputCap bytes, ending on a UTF-8 character boundary.
inline constexpr size_t kScriptOutputCap = 32'768;
std::string cut_script_output(const std::string& text);

// ---- systems ----

void install_script_runtime(ecs::World& w);
void engine_script_system(ecs::World& w);
void drain_script_results(ecs::World& w);
void drain_script_requests(ecs::World& w);
// Hands InvokeReplies to the inbound prompt channel (routed by its drain);
// they wait while the channel is absent.
void deliver_invoke_replies(ecs::World& w);
// Installs the command application's script hooks (RunScript, InvokeScript,
// SetScriptModule).
void install_script_command_hooks(ecs::World& w);

void provide_script_systems(SystemTable& table);

}  // namespace vumo::engine::scripts
