// The HTTP API's script requests: attach a module, start a run, read the
// last result. Each names its node by id or name and is answered once.

#include <fmt/format.h>

#include "vumo/core/templates.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/scripts/script_grants.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"
#include "vumo/runtime/api/script_requests.hpp"

namespace vumo::engine::scripts {

using vumo::runtime::wires::answer_after_commit;

namespace {

const core::AgentNode* resolve_node(const core::GridSnapshot& board, const std::string& script) {
  for (const auto& n : board.agents)
    if (n.id == script) return &n;
  for (const auto& n : board.agents)
    if (n.name == script) return &n;
  return nullptr;
}

std::optional<ecs::Entity> module_holder(ecs::World& w, const std::string& id) {
  for (auto [e, nid, module] : w.view<const protocol::NodeId, const protocol::ScriptModule>())
    if (nid.value == id) return e;
  return std::nullopt;
}

struct RequestCtx {
  ecs::World& w;
  const core::GridSnapshot& board;
  runtime::scripts::ScriptRuntime* rt;
  const store::StoreHandle* store;
  LogFn log;
};

runtime::api::ScriptReply set_module(RequestCtx& c, const std::string& id, const runtime::api::ScriptSetModule& a) {
  auto set = set_script_module(c.store, c.rt, id, a.wasm_b64, c.log);
  if (!set) return runtime::api::ScriptRejected{set.error()};
  auto e = module_holder(c.w, id);
  if (!e) return runtime::api::ScriptRejected{fmt::format("node '{}' has no ScriptModule component", id)};
  if (c.w.get<protocol::ScriptModule>(*e)->value != set->module_id)
    c.w.get_mut<protocol::ScriptModule>(*e)->value = set->module_id;
  return runtime::api::ScriptModuleSet{set->persist_error, id, set->module_id};
}

runtime::api::ScriptReply run(RequestCtx& c, const core::AgentNode& node, const std::string& asked,
                              runtime::api::ScriptRun& a) {
  auto e = module_holder(c.w, node.id);
  const std::string module_id = e ? c.w.get<protocol::ScriptModule>(*e)->value : std::string();
  if (module_id.empty())
    return runtime::api::ScriptRejected{
        fmt::format("no wasm tool attached to '{}' — POST /api/v1/script/{}/module first", asked, asked)};
  if (!c.rt) return runtime::api::ScriptRejected{"script runtime unavailable"};
  auto module = compile_stored_module(c.rt, c.store, module_id, c.log);
  if (!module)
    return runtime::api::ScriptRejected{
        fmt::format("module {} is attached but its bytes are missing or failed to compile", module_id)};
  const auto* result = c.w.get<protocol::ScriptResult>(*e);
  const uint64_t seq = result ? result->seq : 0;
  const std::string corr = core::new_ulid();
  start_script_run(*c.rt, node.id, node.name.empty() ? node.id : node.name, std::move(module), std::move(a.input), corr,
                   script_wire_grants(c.board, node.id), std::nullopt, script_run_services(c.w, *c.rt), c.log);
  return runtime::api::ScriptRunStarted{seq, node.id, corr};
}

runtime::api::ScriptReply last_result(RequestCtx& c, const std::string& id) {
  for (auto [e, nid, result] : c.w.view<const protocol::NodeId, const protocol::ScriptResult>())
    if (nid.value == id)
      return runtime::api::ScriptResultReady{result.ok, result.fuel_used, result.seq, id, result.output};
  return runtime::api::ScriptResultReady{false, 0, 0, id, ""};
}

runtime::api::ScriptReply answer(RequestCtx& c, runtime::api::ApiScriptRequest& r) {
  const auto* node = resolve_node(c.board, r.script);
  if (!node) return runtime::api::ScriptNotFound{fmt::format("'{}' resolves to no node", r.script)};
  if (core::node_kind_for_template_id(node->template_id) != core::NodeKind::Script)
    return runtime::api::ScriptRejected{fmt::format("'{}' is not a Script node", r.script)};
  if (!r.privileged) {
    bool reaches = false;
    if (r.caller)
      for (const auto& [id, name] : script_prompt_targets(c.board, *r.caller)) reaches = reaches || id == node->id;
    if (!reaches)
      return runtime::api::ScriptForbidden{
          fmt::format("not authorized for script '{}' — an agent needs an agent→script wire to it", r.script)};
  }
  if (const auto* a = std::get_if<runtime::api::ScriptSetModule>(&r.action)) return set_module(c, node->id, *a);
  if (auto* a = std::get_if<runtime::api::ScriptRun>(&r.action)) return run(c, *node, r.script, *a);
  return last_result(c, node->id);
}

}  // namespace

void drain_script_requests(ecs::World& w) {
  auto* rx = w.get_resource<runtime::api::ApiScriptRx>();
  auto* snap = w.get_resource<board::EngineSnapshot>();
  if (!rx || !snap) return;
  auto requests = rx->rx.drain();
  if (requests.empty()) return;
  auto* host = w.get_resource<ScriptHost>();
  RequestCtx c{w, snap->board, host ? host->runtime.get() : nullptr, w.get_resource<store::StoreHandle>(),
               board::board_log_fn(w)};
  // A module reaches the store and its file before the answer is made; the
  // answer still waits for the frame's commit, as every answer does.
  for (auto& r : requests) runtime::wires::answer_after_commit(w, std::move(r.reply), answer(c, r));
}

}  // namespace vumo::engine::scripts
