#include "vumo/engine/commands/cmd_dispatch.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "vumo/base/utf8.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/core/types.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/commands/agent_setters.hpp"
#include "vumo/engine/commands/cmd_outcome.hpp"
#include "vumo/engine/commands/cmd_placement.hpp"
#include "vumo/engine/commands/cmd_render.hpp"
#include "vumo/engine/commands/lab_verdicts.hpp"
#include "vumo/engine/commands/node_config.hpp"
#include "vumo/engine/commands/prompt_drafts.hpp"
#include "vumo/engine/commands/rename.hpp"
#include "vumo/engine/commands/swarm_stamp.hpp"
#include "vumo/engine/commands/undo.hpp"
#include "vumo/net/trigger_json.hpp"

namespace vumo::engine::commands {

using runtime::principals::Role;

using nlohmann::json;
namespace c = net::cmd;
namespace undo = net::undo;

json mask_undo_secrets(const net::UndoOp& op) {
  if (const auto* t = std::get_if<undo::SetTrigger>(&op)) {
    undo::SetTrigger masked = *t;
    masked.config = std::get<c::UpdateTrigger>(mask_cmd_secrets(c::UpdateTrigger{t->id, t->config, t->enabled})).config;
    return net::undo_op_to_json_value(masked);
  }
  return net::undo_op_to_json_value(op);
}

namespace {

// What one board command came to; the caller turns it into the chain event,
// the log line, the undo entry and the creator entries.
struct Outcome {
  std::string kind;  // event kind
  std::optional<std::string> error;
  std::optional<std::string> reject_line;  // when the REJECT line says more than the reason
  json resolved = json::object();
  std::string line;  // APPLY line (success)
  std::optional<net::UndoOp> inverse;
  std::vector<std::string> created;
  bool changes_board = false;
  std::vector<std::string> pre_lines;  // logged before the APPLY line
  std::function<void()> after_append;  // runs once the event is appended
};

Outcome ok(std::string kind) {
  Outcome o;
  o.kind = std::move(kind);
  return o;
}

Outcome fail(std::string kind, std::string error) {
  Outcome o;
  o.kind = std::move(kind);
  o.error = std::move(error);
  return o;
}

template <class T>
Outcome from_result(const std::string& kind, const base::Result<T>& r) {
  if (!r) return fail(kind, r.error());
  Outcome o;
  o.kind = kind;
  return o;
}

protocol::PipeDirTag rotate(protocol::PipeDirTag d) {
  static constexpr uint8_t kNext[] = {3, 2, 0, 1};
  return static_cast<protocol::PipeDirTag>(kNext[static_cast<size_t>(d)]);
}
protocol::Direction rotate(protocol::Direction d) {
  static constexpr uint8_t kNext[] = {3, 2, 0, 1};
  return static_cast<protocol::Direction>(kNext[static_cast<size_t>(d)]);
}

struct Dispatcher {
  FrameCtx& f;
  const PeerId& peer;
  const std::optional<PeerBinding>& binding;
  const net::Cmd& whole;

  BoardCtx b() const { return f.board(); }

  Outcome operator()(const c::MoveNode& c) {
    auto r = move_node(b(), c.id, c.gx, c.gy);
    if (!r) return fail("graph.node.moved", r.error());
    Outcome o = ok("graph.node.moved");
    o.resolved["from"] = json::array({r->first, r->second});
    o.inverse = undo::Move{c.id, r->first, r->second};
    o.changes_board = true;
    return o;
  }
  // Names are checked here, where a client's command comes in, and not in
  // the appliers replay shares: a chain written before the rule replays as
  // it was written.
  static std::optional<Outcome> refused_name(std::string_view kind, std::string_view command, const std::string& id,
                                             std::string_view field, std::string_view name) {
    auto bad = core::node_name_fault(field, name);
    if (!bad) return std::nullopt;
    return fail(std::string(kind), fmt::format("{} {}: {}", command, id, *bad));
  }
  Outcome operator()(const c::PlaceNode& c) {
    if (auto refused = refused_name("graph.node.placed", c.kName, c.id, "name", c.name)) return *refused;
    Outcome o = from_result("graph.node.placed", place_agent_node(b(), c));
    if (o.error) return o;
    o.inverse = undo::DeletePlaced{{c.id}};
    o.created = {c.id};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::PlacePipe& c) {
    Outcome o = from_result("graph.node.placed", place_pipe_node(b(), c));
    if (o.error) return o;
    o.inverse = undo::DeletePlaced{{c.id}};
    o.created = {c.id};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::DeleteNode& c) {
    auto r = delete_node(b(), c.id);
    if (!r) return fail("graph.node.deleted", r.error());
    Outcome o = ok("graph.node.deleted");
    o.resolved["cascaded_wires"] = *r;
    o.line = fmt::format("APPLY {} (cascaded {} wires, trashed)", render_cmd(whole), *r);
    o.inverse = undo::Restore{{c.id}};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::WireNodes& c) {
    auto r = wire_nodes(b(), c.from_id, c.to_id, std::nullopt, peer.text());
    if (!r) return fail("graph.wire.created", r.error());
    Outcome o = ok("graph.wire.created");
    o.resolved["kind"] = wire_kind_name(*r);
    o.line = fmt::format("APPLY {} ({})", render_cmd(whole), wire_kind_name(*r));
    o.inverse = undo::Unwire{c.from_id, c.to_id};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::UnwireNodes& c) {
    auto r = unwire_nodes(b(), c.from_id, c.to_id);
    if (!r) return fail("graph.wire.removed", r.error());
    Outcome o = ok("graph.wire.removed");
    o.resolved["kind"] = wire_kind_name(*r);
    o.line = fmt::format("APPLY {} ({})", render_cmd(whole), wire_kind_name(*r));
    o.inverse = undo::Wire{c.from_id, c.to_id};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::RotateNode& c) {
    auto e = find_node_entity(f.world, c.id);
    if (!e) return fail("graph.node.rotated", fmt::format("RotateNode {}: unknown node", c.id));
    const auto* tag = f.world.get<protocol::NodeKindTag>(*e);
    Outcome o = ok("graph.node.rotated");
    o.changes_board = true;
    if (const auto* dir = f.world.get<protocol::PipeDirTag>(*e);
        dir && tag && tag->value == protocol::ProtocolNodeKind::Pipe) {
      const auto next = rotate(*dir);
      auto r = set_pipe_direction(b(), c.id, next);
      if (!r) return fail(o.kind, r.error());
      o.resolved["pipe_dir"] = protocol::enum_name(next);
      o.line = fmt::format("APPLY RotateNode {} (pipe -> {})", c.id, protocol::enum_name(next));
      o.inverse = undo::SetPipeDir{c.id, *r};
      return o;
    }
    if (const auto* ori = f.world.get<protocol::Orientation>(*e)) {
      const auto next = rotate(ori->value);
      auto r = set_orientation(b(), c.id, next);
      if (!r) return fail(o.kind, r.error());
      o.resolved["orientation"] = protocol::enum_name(next);
      o.line = fmt::format("APPLY RotateNode {} (-> {})", c.id, protocol::enum_name(next));
      o.inverse = undo::SetOrientation{c.id, *r};
      return o;
    }
    return fail(o.kind, fmt::format("RotateNode {}: kind {} has no orientation", c.id,
                                    tag ? protocol::enum_name(tag->value) : "Unknown"));
  }
  Outcome operator()(const c::RenameNode& c) {
    if (auto refused = refused_name("graph.node.updated", c.kName, c.id, "new_name", c.new_name)) return *refused;
    auto r = apply_rename_node(b(), c.id, c.new_name);
    if (!r) return fail("graph.node.updated", r.error());
    Outcome o = ok("graph.node.updated");
    o.resolved["old_name"] = r->old_name;
    o.resolved["old_slug"] = r->old_slug ? json(*r->old_slug) : json(nullptr);
    o.pre_lines.push_back(fmt::format("RENAME {}: '{}' -> '{}'", c.id, r->old_name, r->new_name));
    o.line = fmt::format("APPLY RenameNode {}: '{}' -> '{}'", c.id, r->old_name, r->new_name);
    o.inverse = undo::RenameNode{c.id, r->old_name};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::UpdateAgent& c) {
    if (c.name) {
      if (auto refused = refused_name("graph.node.updated", c.kName, c.id, "name", *c.name)) return *refused;
    }
    auto r = apply_update_agent(b(), c.id, AgentFields{c.name, c.system_prompt, c.projects});
    if (!r) return fail("graph.node.updated", r.error());
    Outcome o = ok("graph.node.updated");
    if (r->name && c.name && *r->name != *c.name)
      o.pre_lines.push_back(fmt::format("RENAME agent {}: '{}' -> '{}'", c.id, *r->name, *c.name));
    o.inverse = undo::SetAgent{c.id, r->name, r->system_prompt, r->projects};
    o.resolved["old_name"] = r->name ? json(*r->name) : json(nullptr);
    o.resolved["old_projects"] = r->projects ? json(*r->projects) : json(nullptr);
    o.resolved["old_system_prompt"] = r->system_prompt ? json(*r->system_prompt) : json(nullptr);
    o.line = fmt::format("APPLY UpdateAgent {} (name={}, prompt={}, projects={})", c.id, c.name.has_value(),
                         c.system_prompt.has_value(), c.projects.has_value());
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::UpdateTrigger& c) {
    auto r = apply_update_trigger(b(), c.id, c.config, c.enabled);
    if (!r) return fail("graph.node.updated", r.error());
    Outcome o = ok("graph.node.updated");
    o.resolved["old_config"] = mask_undo_secrets(undo::SetTrigger{c.id, r->first, r->second})["SetTrigger"]["config"];
    o.resolved["old_enabled"] = r->second;
    o.line = fmt::format("APPLY UpdateTrigger {} (enabled={})", c.id, c.enabled);
    o.inverse = undo::SetTrigger{c.id, r->first, r->second};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::UpdatePromptTemplate& c) {
    auto r = apply_update_prompt_template(b(), c.id, c.template_text);
    if (!r) return fail("graph.node.updated", r.error());
    Outcome o = ok("graph.node.updated");
    o.resolved["old_template"] = *r;
    o.line = fmt::format("APPLY UpdatePromptTemplate {}", c.id);
    o.inverse = undo::SetPromptTemplate{c.id, *r};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::UpdateDoc& c) {
    auto r = update_doc_text(b(), c.id, c.text, std::nullopt);
    if (!r) return fail("graph.node.updated", r.error());
    Outcome o = ok("graph.node.updated");
    o.resolved["old_text"] = *r;
    o.line = fmt::format("APPLY UpdateDoc {} ({} chars)", c.id, base::utf8_count(c.text));
    o.inverse = undo::SetDoc{c.id, *r};
    return o;
  }
  Outcome operator()(const c::UpdatePortal& c) {
    auto r = update_portal(b(), c.id, c.collection, c.aggregate);
    if (!r) return fail("graph.node.updated", r.error());
    if (auto e = find_node_entity(f.world, c.id)) {
      const auto* rec = find_agent(f.snap->board, c.id);
      write_if_changed(f.world, *e, protocol::NodeName{rec->name});
      write_if_changed(f.world, *e, protocol::PortalAggregate{rec->graph_query.value_or("")});
    }
    Outcome o = ok("graph.node.updated");
    o.resolved["aggregate"] = c.aggregate ? json(*c.aggregate) : json(nullptr);
    o.line = fmt::format("APPLY UpdatePortal {}", c.id);
    return o;
  }
  Outcome operator()(const c::UpdateTool& c) {
    auto r = apply_update_tool(b(), c.id, c.tool_id, c.env_var, c.capability);
    if (!r) return fail("graph.node.updated", r.error());
    const auto* rec = find_agent(f.snap->board, c.id);
    protocol::ToolConfig cfg{rec->tool_id.value_or(""), rec->tool_env_var.value_or(""), rec->capability.value_or("")};
    if (!cfg.capability.empty())
      board_log(
          f.world, LogLevel::kInfo,
          fmt::format("[engine] CW-1 capability '{}' granted on Tool {} — applied to wired agents at body (re)spawn",
                      cfg.capability, c.id));
    if (auto e = find_node_entity(f.world, c.id)) write_if_changed(f.world, *e, cfg);
    Outcome o = ok("graph.node.updated");
    o.resolved["capability"] = c.capability ? json(*c.capability) : json(nullptr);
    o.resolved["env_var"] = c.env_var;
    o.resolved["tool_id"] = c.tool_id;
    std::string cap_debug = c.capability ? fmt::format("Some(\"{}\")", *c.capability) : "None";
    o.line = fmt::format("APPLY UpdateTool {} (tool={}, env={}, cap={})", c.id, c.tool_id, c.env_var, cap_debug);
    return o;
  }
  Outcome operator()(const c::FireTrigger& c) {
    std::optional<ecs::Entity> found;
    for (auto [e, nid, cfg, en] :
         f.world.view<const protocol::NodeId, const protocol::TriggerConfig, const protocol::TriggerEnabled>())
      if (nid.value == c.id) {
        found = e;
        break;
      }
    if (!found) return fail("trigger.fire_requested", fmt::format("FireTrigger {}: unknown or non-trigger node", c.id));
    const std::string corr = core::new_ulid();
    const std::string strategy(trigger_strategy_name(*f.world.get<protocol::TriggerConfig>(*found)));
    const bool enabled = f.world.get<protocol::TriggerEnabled>(*found)->value;
    f.fires->fires.push_back({c.id, corr, peer.text()});
    Outcome o = ok("trigger.fire_requested");
    o.resolved["corr"] = corr;
    o.resolved["enabled"] = enabled;
    o.resolved["strategy"] = strategy;
    o.line = fmt::format("APPLY FireTrigger {} ({}, manual)", c.id, strategy);
    if (const auto* hooks = f.world.get_resource<FireTriggerHooks>(); hooks && hooks->unrecognized_reason) {
      o.after_append = [&world = f.world, reason = hooks->unrecognized_reason, id = c.id] {
        if (auto why = reason(world, id))
          board_log(world, LogLevel::kWarning, fmt::format("[es] loop {}: {}", id, *why));
      };
    }
    return o;
  }
  Outcome operator()(const c::PlaceMaterialized& c) {
    Outcome o = from_result("graph.node.placed", apply_place_materialized(b(), c.id, c.gx, c.gy));
    if (o.error) return o;
    o.resolved["materialized"] = true;
    o.line = fmt::format("APPLY {} (materialized)", render_cmd(whole));
    o.inverse = undo::Unplace{c.id};
    o.created = {c.id};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::PlaceFromTemplate& c) {
    if (!f.catalog) return fail("graph.node.placed", fmt::format("PlaceFromTemplate {}: catalog not loaded", c.id));
    auto r = apply_place_from_template(b(), *f.catalog, c.template_id, c.id, c.gx, c.gy, c.orientation, std::nullopt);
    if (!r) return fail("graph.node.placed", r.error());
    Outcome o = ok("graph.node.placed");
    o.resolved = net::template_placement_facts_to_json_value(*r);
    o.inverse = undo::DeletePlaced{{c.id}};
    o.created = {c.id};
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::PlaceBlueprint& c) {
    if (!f.catalog)
      return fail("graph.blueprint.stamped", fmt::format("PlaceBlueprint {}: catalog not loaded", c.blueprint_id));
    auto r = apply_place_blueprint(b(), *f.catalog, c.blueprint_id, c.gx, c.gy, std::nullopt);
    if (!r) return fail("graph.blueprint.stamped", r.error());
    Outcome o = ok("graph.blueprint.stamped");
    o.resolved = r->to_json();
    o.line = fmt::format("APPLY PlaceBlueprint {} at ({},{}): {} nodes, {} pipes", c.blueprint_id, c.gx, c.gy,
                         r->node_ids.size(), r->pipe_ids.size());
    if (!r->node_ids.empty()) o.inverse = undo::DeletePlaced{r->node_ids};
    o.created = r->node_ids;
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::StampSwarm& c) {
    auto r = stamp_swarm_command(b(), peer.text(), c);
    if (!r) return fail("graph.swarm.stamped", r.error());
    Outcome o = ok("graph.swarm.stamped");
    o.resolved = net::swarm_stamp_facts_to_json_value(*r);
    o.line = fmt::format("APPLY StampSwarm at ({},{}): {} nodes, {} wires", r->anchor.first, r->anchor.second,
                         r->node_ids.size(), r->wires.size());
    if (!r->node_ids.empty()) o.inverse = undo::DeletePlaced{r->node_ids};
    o.created = r->node_ids;
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::RunScript& c) {
    const std::string kind = "script.run_requested";
    const auto* rec = find_agent(f.snap->board, c.id);
    if (!rec) return fail(kind, fmt::format("RunScript {}: unknown node", c.id));
    if (core::node_kind_for_template_id(rec->template_id) != core::NodeKind::Script)
      return fail(kind, fmt::format("RunScript {}: not a Script node", c.id));
    auto e = find_node_entity(f.world, c.id);
    const auto* module = e ? f.world.get<protocol::ScriptModule>(*e) : nullptr;
    if (!module || module->value.empty())
      return fail(kind, fmt::format("RunScript {}: no wasm tool attached (set one with `jaxo set-module`)", c.id));
    const auto* hooks = f.world.get_resource<ScriptCommandHooks>();
    if (!hooks || !hooks->run) return fail(kind, fmt::format("RunScript {}: script runtime unavailable", c.id));
    auto resolved = hooks->run(f.world, *f.snap, c.id, module->value, c.input);
    if (!resolved) return fail(kind, resolved.error());
    Outcome o = ok(kind);
    o.line = fmt::format("APPLY RunScript {} (corr {})", c.id, resolved->value("corr", ""));
    o.resolved = std::move(*resolved);
    return o;
  }
  Outcome operator()(const c::SetScriptModule& c) {
    const std::string kind = "graph.node.updated";
    auto refuse = [&](std::string reason) {
      Outcome o = fail(kind, reason);
      o.reject_line = fmt::format("REJECT SetScriptModule {}: {}", c.id, reason);
      return o;
    };
    const auto* hooks = f.world.get_resource<ScriptCommandHooks>();
    if (!hooks || !hooks->set_module) return refuse("script runtime unavailable");
    auto sha = hooks->set_module(f.world, c.id, c.wasm_b64);
    if (!sha) return refuse(sha.error());
    auto e = find_node_entity(f.world, c.id);
    if (!e || !f.world.has<protocol::ScriptModule>(*e))
      return refuse(find_agent(f.snap->board, c.id)
                        ? "node exists but has no ScriptModule slot (spawned without script_node_bundle)"
                        : "unknown node id");
    if (f.world.get<protocol::ScriptModule>(*e)->value != *sha)
      f.world.get_mut<protocol::ScriptModule>(*e)->value = *sha;
    Outcome o = ok(kind);
    o.resolved["wasm_sha256"] = *sha;
    o.line = fmt::format("APPLY SetScriptModule {}: {}", c.id, *sha);
    return o;
  }
  // The setters' refusal is their reason alone; the REJECT line names the command.
  template <class C, class R, class Describe>
  Outcome agent_setting(const C& c, const base::Result<R>& r, Describe describe) {
    if (!r) {
      Outcome o = fail("graph.node.updated", r.error());
      o.reject_line = fmt::format("REJECT {} {}: {}", C::kName, c.id, r.error());
      return o;
    }
    Outcome o = ok("graph.node.updated");
    describe(o, r->first, r->second);
    o.changes_board = true;
    return o;
  }
  Outcome operator()(const c::SetAgentRuntime& c) {
    return agent_setting(
        c, set_agent_runtime(b(), c.id, c.kind), [&](Outcome& o, const std::string& id, protocol::AgentKind old) {
          o.resolved = json{{"kind", agent_kind_word(c.kind)}, {"old_kind", agent_kind_word(old)}};
          o.line = fmt::format("APPLY SetAgentRuntime {}: {} -> {}", id, agent_kind_word(old), agent_kind_word(c.kind));
        });
  }
  Outcome operator()(const c::SetAgentModel& c) {
    return agent_setting(c, set_agent_model(b(), c.id, c.model),
                         [&](Outcome& o, const std::string& id, const std::string& old) {
                           o.resolved = json{{"model", c.model}, {"old", old}};
                           o.line = fmt::format("APPLY SetAgentModel {}: {} -> {}", id, old, c.model);
                         });
  }
  Outcome operator()(const c::SetAgentHarness& c) {
    return agent_setting(c, set_agent_harness(b(), c.id, c.harness),
                         [&](Outcome& o, const std::string& id, const std::string& old) {
                           o.resolved = json{{"harness", c.harness}, {"old", old}};
                           o.line = fmt::format("APPLY SetAgentHarness {}: {} -> {}", id, old, c.harness);
                         });
  }
};

void finish(FrameCtx& f, const PeerId& peer, const std::optional<PeerBinding>& binding, const net::Cmd& cmd,
            Outcome o) {
  if (o.error) {
    append_cmd_event(f.world, f.chain, f.lines, peer, o.kind, false, o.error, cmd, json::object(),
                     o.reject_line ? *o.reject_line : "REJECT " + *o.error, &f.events);
    return;
  }
  if (o.inverse) record_undo(*f.journals, peer, std::move(*o.inverse));
  for (const auto& id : o.created) record_node_creator(f.snap->board.node_creator, id, binding);
  // The creator rides along so that a replay after a crash restores who may
  // edit the placed nodes; the live binding is gone by then.
  if (!o.created.empty() && binding && o.resolved.is_object()) o.resolved["creator"] = binding->principal_id;
  for (auto& l : o.pre_lines) {
    board_log(f.world, LogLevel::kInfo, "[engine] " + l);
    f.lines.push_back(std::move(l));
  }
  if (o.line.empty()) o.line = "APPLY " + render_cmd(cmd);
  auto event_id =
      append_cmd_event(f.world, f.chain, f.lines, peer, o.kind, true, std::nullopt, cmd, o.resolved, o.line, &f.events);
  if (o.after_append) o.after_append();
  if (o.changes_board) f.board_changed = true;
  if (const auto* doc = std::get_if<c::UpdateDoc>(&cmd))
    persist_doc_text(f.board(), doc->id, doc->text, peer.text(), event_id);
}

void undo_redo(FrameCtx& f, const PeerId& peer, const net::Cmd& cmd, bool is_undo) {
  const std::string verb = is_undo ? "Undo" : "Redo";
  const std::string kind = is_undo ? "user.undo" : "user.redo";
  const std::string label = peer_label(peer.text());
  auto& journal = f.journals->by_peer[peer];
  auto& from = is_undo ? journal.undo : journal.redo;
  auto& to = is_undo ? journal.redo : journal.undo;
  auto reject = [&](const std::string& msg) {
    append_cmd_event(f.world, f.chain, f.lines, peer, kind, false, msg, cmd, json::object(), "REJECT " + msg,
                     &f.events);
  };
  if (from.empty()) return reject(fmt::format("{} {}: nothing to {}", verb, label, is_undo ? "undo" : "redo"));
  net::UndoOp op = std::move(from.back());
  from.pop_back();
  auto r = apply_undo_op(f.board(), op, peer.text());
  if (!r) return reject(fmt::format("{} {}: inverse no longer applicable: {}", verb, label, r.error()));
  push_capped(to, std::move(r->counter));
  json resolved = json::object();
  resolved["summary"] = r->summary;
  resolved["undo_op"] = mask_undo_secrets(op);
  append_cmd_event(f.world, f.chain, f.lines, peer, kind, true, std::nullopt, cmd, resolved,
                   fmt::format("{} {} {}", verb, label, r->summary), &f.events);
  f.board_changed = true;
}

// A refusal that leaves no chain event: the line is logged and goes to the frame's lines.
void refuse_unrecorded(FrameCtx& f, std::string line) {
  board_log(f.world, LogLevel::kInfo, "[engine] " + line);
  f.lines.push_back(std::move(line));
}

constexpr std::string_view kNoAgentRuntime = "agent runtime unavailable";

// Every command to its handler: the board commands through Dispatcher and
// finish, Undo and Redo to the sender's journal, and the rest, which record
// no command event of their own, to their families. The agent and script
// families come from the runtime above the commands (its hooks); a world
// without them refuses their commands.
struct Runner {
  FrameCtx& f;
  const PeerId& peer;
  const std::optional<PeerBinding>& binding;
  const net::Cmd& whole;

  void operator()(const c::Undo&) { undo_redo(f, peer, whole, true); }
  void operator()(const c::Redo&) { undo_redo(f, peer, whole, false); }
  void operator()(const c::AcquireDraft& a) { acquire_draft(f.world, *f.drafts, peer, f.connected, a, f.lines); }
  void operator()(const c::UpdateDraft& u) { update_draft(f.world, *f.drafts, peer, u, f.lines); }
  void operator()(const c::ReleaseDraft& r) { release_draft(f.world, *f.drafts, peer, r); }
  void operator()(const c::LabVerdict& v) {
    if (f.board_changed) f.comms->pairs = comms_edges(f.snap->board);
    const std::string principal = binding ? binding->principal_id : "peer:" + peer.text();
    auto admitted =
        admit_lab_verdict(v, principal, binding ? binding->role : Role::kGuest, f.comms->pairs, f.snap->board);
    if (!admitted) {
      board_log(f.world, LogLevel::kWarning, "[door] " + admitted.error());
    } else {
      board_log(f.world, LogLevel::kInfo,
                fmt::format("[door] lab {}: verdict ADMITTED — judge {} ({}, channel {})", v.lab_id, principal,
                            admitted->approve ? "approve" : "reject", v.channel));
      f.verdicts->queue.push_back(std::move(*admitted));
    }
    // The flag stays set: earlier board changes of this frame still need
    // their checkpoint.
  }
  void operator()(const c::InvokeScript& inv) {
    // An invocation leaves no chain event; its reply reaches the agent as a prompt.
    const auto* hooks = f.world.get_resource<ScriptCommandHooks>();
    if (hooks && hooks->invoke) return hooks->invoke(f.world, *f.snap, inv, f.lines);
    refuse_unrecorded(f, fmt::format("REJECT InvokeScript {}->{}: runtime unavailable", inv.agent, inv.script));
  }
  void operator()(const c::Prompt& p) {
    const auto* hooks = f.world.get_resource<AgentCommandHooks>();
    if (!hooks || !hooks->prompt)
      return refuse_unrecorded(f, fmt::format("REJECT Prompt {} -> {}: {}", p.from, p.to_agent_id, kNoAgentRuntime));
    // The prompt's own chain events record it; the command adds none.
    if (f.board_changed) f.comms->pairs = comms_edges(f.snap->board);
    hooks->prompt(f.world, peer, p, f.comms->pairs, f.lines);
  }
  void operator()(const c::StartAgent& s) { agent_control(c::StartAgent::kName, s.id, true); }
  void operator()(const c::StopAgent& s) { agent_control(c::StopAgent::kName, s.id, false); }
  void agent_control(std::string_view name, const std::string& id, bool start) {
    const auto* hooks = f.world.get_resource<AgentCommandHooks>();
    if (!hooks || !hooks->control)
      return refuse_unrecorded(f, fmt::format("REJECT {} {}: {}", name, id, kNoAgentRuntime));
    hooks->control(f.world, peer, binding, id, start, f.connected, f.lines);
  }
  template <class C>
  requires std::is_invocable_r_v<Outcome, Dispatcher&, const C&>
  void operator()(const C& c) {
    Dispatcher board{f, peer, binding, whole};
    finish(f, peer, binding, whole, board(c));
  }
};

}  // namespace

void dispatch_cmd(FrameCtx& f, const PeerId& peer, const std::optional<PeerBinding>& binding, const net::Cmd& cmd) {
  std::visit(Runner{f, peer, binding, cmd}, cmd);
}

}  // namespace vumo::engine::commands
