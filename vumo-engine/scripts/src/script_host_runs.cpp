// Starting script runs: the runtime's installation, the start and spawn of
// one run, and the system that starts a run for every payload a wire
// brought to a script node.

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/agents/invoke_replies.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/scripts/script_grants.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::scripts {

using agents::DataWriteTx;
using agents::InvokeReplies;
using agents::SecretAuditTx;

void install_script_runtime(ecs::World& w) {
  if (w.has_resource<ScriptHost>()) return;
  runtime::scripts::ScriptRuntimeOptions options;
  const auto* engine_log = w.get_resource<EngineLog>();
  options.log = engine_log ? engine_log->as_log("engine") : base::Log();
  options.model_caller = runtime::scripts::make_messages_api_client();
  auto rt = runtime::scripts::ScriptRuntime::create(std::move(options));
  if (!rt) {
    // The engine goes on without scripts: every run start then answers
    // "script runtime unavailable" instead of the whole board going down.
    board::board_log(w, LogLevel::kError, "[engine] building the script runtime failed: " + rt.error());
    return;
  }
  w.insert_resource(ScriptHost{std::shared_ptr<runtime::scripts::ScriptRuntime>(std::move(*rt))});
  w.init_resource<InvokeReplies>();
}

ScriptRunServices script_run_services(ecs::World& w, runtime::scripts::ScriptRuntime& rt) {
  ScriptRunServices s;
  s.model_caller = rt.model_caller;
  s.context_snapshot = runtime::scripts::script_context_snapshot(rt);
  if (const auto* store = w.get_resource<store::StoreHandle>()) s.store = script_store_of(*store);
  if (const auto* writes = w.get_resource<DataWriteTx>()) s.data_write_tx = writes->tx;
  if (const auto* audits = w.get_resource<SecretAuditTx>()) s.secret_audit_tx = audits->tx;
  if (const auto* policy = w.get_resource<runtime::outbound::FetchPolicy>()) s.fetch_policy = *policy;
  if (const auto* inbound = w.get_resource<runtime::wires::InboundChannel>()) s.inbound_tx = inbound->tx;
  s.llm_calls_tx = rt.llm_calls_tx;
  s.verdict_tx = rt.verdict_tx;
  s.fire_tx = rt.fire_tx;
  return s;
}

void spawn_script_run(runtime::scripts::ScriptRuntime& rt, runtime::scripts::ScriptRunRequest request) {
  rt.spawn(std::move(request));
}

bool start_script_run(runtime::scripts::ScriptRuntime& rt, const std::string& script_id, const std::string& script_name,
                      std::optional<wasm::Module> module, std::string input, const std::string& corr,
                      runtime::scripts::ScriptGrants grants, std::optional<std::string> reply_to,
                      const ScriptRunServices& services, const LogFn& log) {
  if (!module) {
    log(LogLevel::kWarning,
        fmt::format("[engine] SCRIPT-RUN {}: no wasm module attached — skipping run (corr={})", script_id, corr));
    return false;
  }
  runtime::scripts::ScriptRunRequest req;
  req.script_id = script_id;
  req.script_name = script_name;
  req.input = std::move(input);
  req.corr_id = corr;
  req.grants = std::move(grants);
  req.fuel = runtime::scripts::script_fuel_budget();
  req.model = runtime::scripts::resolve_script_model();
  req.reply_to = std::move(reply_to);
  req.context_snapshot = services.context_snapshot;
  req.model_caller = services.model_caller;
  req.module = std::move(module);
  req.store = services.store;
  req.data_write_tx = services.data_write_tx;
  req.secret_audit_tx = services.secret_audit_tx;
  req.fetch_policy = services.fetch_policy;
  req.inbound_tx = services.inbound_tx;
  req.verdict_tx = services.verdict_tx;
  req.fire_tx = services.fire_tx;
  req.llm_calls_tx = services.llm_calls_tx;
  spawn_script_run(rt, std::move(req));
  return true;
}

std::string cut_script_output(const std::string& text) {
  return std::string(base::utf8_cut_bytes(text, kScriptOutputCap));
}

void engine_script_system(ecs::World& w) {
  auto* host = w.get_resource<ScriptHost>();
  auto* snap = w.get_resource<board::EngineSnapshot>();
  if (!host || !host->runtime || !snap) return;
  runtime::scripts::ScriptRuntime& rt = *host->runtime;
  const LogFn log = board::board_log_fn(w);
  std::optional<ScriptRunServices> services;
  std::vector<std::string> lines;
  for (auto [e, id, buffer] :
       w.view<const protocol::NodeId, runtime::wires::Buffer>().with<runtime::wires::ScriptInbox>()) {
    if (buffer.read().queue.empty()) continue;
    if (!services) services = script_run_services(w, rt);
    const auto* name = w.get<protocol::NodeName>(e);
    const std::string script_name = name && !name->value.empty() ? name->value : id.value;
    std::optional<wasm::Module> module;
    if (const auto* m = w.get<protocol::ScriptModule>(e); m && !m->value.empty())
      module = compile_stored_module(&rt, w.get_resource<store::StoreHandle>(), m->value, log);
    const runtime::scripts::ScriptGrants grants = script_wire_grants(snap->board, id.value);
    auto payloads = std::exchange(buffer->queue, {});
    for (auto& p : payloads) {
      const std::string corr = p.corr ? *p.corr : core::new_ulid();
      std::string line = fmt::format("SCRIPT-WIRE-RUN {} (corr {}, input {}B)", id.value, corr, p.body.size());
      log(LogLevel::kInfo, "[engine] " + line);
      lines.push_back(std::move(line));
      start_script_run(rt, id.value, script_name, module, std::move(p.body), corr, grants, std::nullopt, *services,
                       log);
    }
  }
  if (auto* links = w.get_resource<commands::ClientLinks>(); links && !lines.empty())
    commands::send_log_lines(*links, lines);
}

}  // namespace vumo::engine::scripts
