// The script host's part of command application: a user's RunScript, an
// agent's InvokeScript and SetScriptModule, behind the hooks the command
// dispatch calls (the commands sit below the runtime and cannot see it).

#include <fmt/format.h>

#include "vumo/core/templates.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/agents/invoke_replies.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/scripts/script_grants.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::scripts {

using agents::InvokeReplies;
using agents::InvokeReply;

namespace {

using nlohmann::json;

runtime::scripts::ScriptRuntime* runtime_of(ecs::World& w) {
  auto* host = w.get_resource<ScriptHost>();
  return host ? host->runtime.get() : nullptr;
}

std::string name_or_id(const core::AgentNode& n) { return n.name.empty() ? n.id : n.name; }

base::Result<json> run_script_command(ecs::World& w, const board::EngineSnapshot& snap, const std::string& id,
                                      const std::string& module_id, const std::string& input) {
  runtime::scripts::ScriptRuntime* rt = runtime_of(w);
  if (!rt) return base::Err("RunScript {}: script runtime unavailable", id);
  const LogFn log = board::board_log_fn(w);
  auto module = compile_stored_module(rt, w.get_resource<store::StoreHandle>(), module_id, log);
  if (!module) return base::Err("RunScript {}: wasm module set but its bytes are missing or failed to compile", id);
  const std::string corr = core::new_ulid();
  runtime::scripts::ScriptGrants grants = script_wire_grants(snap.board, id);
  json resolved = {{"corr", corr},
                   {"data_prefixes", grants.data_prefixes},
                   {"input_len", input.size()},
                   {"prompt_targets", grants.prompt_targets},
                   {"wasm_module", true}};
  const auto* rec = board::find_agent(snap.board, id);
  start_script_run(*rt, id, rec ? name_or_id(*rec) : id, std::move(module), input, corr, std::move(grants),
                   std::nullopt, script_run_services(w, *rt), log);
  return resolved;
}

const core::AgentNode* node_of_kind(const core::GridSnapshot& board, const std::string& id_or_name,
                                    core::NodeKind kind) {
  for (const auto& n : board.agents)
    if ((n.id == id_or_name || n.name == id_or_name) && core::node_kind_for_template_id(n.template_id) == kind)
      return &n;
  return nullptr;
}

void invoke_script_command(ecs::World& w, const board::EngineSnapshot& snap, const net::cmd::InvokeScript& c,
                           std::vector<std::string>& lines) {
  auto say = [&](std::string line) {
    board::board_log(w, LogLevel::kInfo, "[engine] " + line);
    lines.push_back(std::move(line));
  };
  const auto* agent = node_of_kind(snap.board, c.agent, core::NodeKind::Agent);
  const auto* script = node_of_kind(snap.board, c.script, core::NodeKind::Script);
  if (!agent || !script)
    return say(fmt::format("REJECT InvokeScript {}->{}: unknown agent or script", c.agent, c.script));
  const std::string prefix = fmt::format("REJECT InvokeScript {}->{}: ", agent->name, script->name);
  bool wired = false;
  for (const auto& [id, name] : script_prompt_targets(snap.board, agent->id)) wired = wired || id == script->id;
  if (!wired) {
    say(prefix + "no invoke wire");
    w.init_resource<InvokeReplies>().entries.push_back(InvokeReply{
        agent->name, "VUMO: " + script->name,
        fmt::format("DENIED: no invoke wire — draw an arrow {} -> {}", agent->name, script->name), core::new_ulid()});
    return;
  }
  const std::string no_tool = prefix + "no wasm tool attached (set one with `jaxo set-module`)";
  auto e = board::find_node_entity(w, script->id);
  const auto* module_id = e ? w.get<protocol::ScriptModule>(*e) : nullptr;
  if (!module_id || module_id->value.empty()) return say(no_tool);
  runtime::scripts::ScriptRuntime* rt = runtime_of(w);
  if (!rt) return say(prefix + "runtime unavailable");
  const LogFn log = board::board_log_fn(w);
  auto module = compile_stored_module(rt, w.get_resource<store::StoreHandle>(), module_id->value, log);
  if (!module) return say(no_tool);
  const std::string corr = core::new_ulid();
  say(fmt::format("APPLY InvokeScript {} -> {} (corr {})", agent->name, script->name, corr));
  if (auto* links = w.get_resource<commands::ClientLinks>())
    commands::send_to_all(*links, net::ActivityPulse{agent->id, script->id, net::PulseKind::TriggerFired});
  start_script_run(*rt, script->id, name_or_id(*script), std::move(module), c.input, corr,
                   script_wire_grants(snap.board, script->id), agent->id, script_run_services(w, *rt), log);
}

base::Result<std::string> set_module_command(ecs::World& w, const std::string& id, const std::string& wasm_b64) {
  auto set =
      set_script_module(w.get_resource<store::StoreHandle>(), runtime_of(w), id, wasm_b64, board::board_log_fn(w));
  if (!set) return base::Err(set.error());
  return set->module_id;
}

}  // namespace

void install_script_command_hooks(ecs::World& w) {
  if (w.has_resource<commands::ScriptCommandHooks>()) return;
  w.insert_resource(commands::ScriptCommandHooks{run_script_command, invoke_script_command, set_module_command});
}

}  // namespace vumo::engine::scripts
