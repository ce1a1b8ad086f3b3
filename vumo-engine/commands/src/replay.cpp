#include "vumo/engine/commands/replay.hpp"

#include <fmt/format.h>

#include <chrono>

#include "vumo/core/swarm_file_json.hpp"
#include "vumo/engine/board/snapshot_load.hpp"
#include "vumo/engine/board/snapshot_load_chain.hpp"
#include "vumo/engine/commands/agent_setters.hpp"
#include "vumo/engine/commands/api_placement.hpp"
#include "vumo/engine/commands/cmd_placement.hpp"
#include "vumo/engine/commands/cmd_render.hpp"
#include "vumo/engine/commands/node_config.hpp"
#include "vumo/engine/commands/rename.hpp"
#include "vumo/engine/commands/swarm_stamp.hpp"
#include "vumo/engine/commands/undo.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/net/cmd_json.hpp"
#include "vumo/net/facts.hpp"
#include "vumo/net/trigger_json.hpp"
#include "vumo/net/undo_op.hpp"

namespace vumo::engine::commands {

using base::Err;
using nlohmann::json;
namespace c = net::cmd;
using Desc = base::Result<std::string>;

base::Result<void> queue_chain_replay(ecs::World& w, uint64_t after_seq) {
  auto& queue = w.init_resource<ReplayQueue>();
  auto& backlog = w.init_resource<ReplayBacklog>();
  queue.pending = true;
  auto* chain = w.get_resource<Chain>();
  if (!chain) return base::Ok();
  auto tail = chain->with_log(
      [&](core::ChainLog& log) { return core::read_chain_after(log, after_seq, board::replay_line_filter()); });
  if (!tail) return base::Ok();
  if (!*tail) return Err(tail->error());
  for (auto& e : (*tail)->linked)
    if (board::admit_for_replay(e)) backlog.events.push_back(std::move(e));
  return base::Ok();
}

namespace {

// Secrets are masked in the chain; a masked value keeps what the node holds.
// One set after the last checkpoint is lost with the crash and must be
// entered again: say so.
protocol::TriggerConfig unmask(const BoardCtx& b, const std::string& id, protocol::TriggerConfig recorded) {
  auto current = trigger_config_from_snapshot(b.snap(), id);
  bool lost = false;
  if (auto* hook = std::get_if<protocol::trigger::Webhook>(&recorded); hook && hook->secret == "***") {
    const auto* cur = current ? std::get_if<protocol::trigger::Webhook>(&current->first) : nullptr;
    hook->secret = cur ? cur->secret : std::nullopt;
    lost = !hook->secret;
  } else if (auto* fetch = std::get_if<protocol::trigger::HttpFetch>(&recorded)) {
    const auto* cur = current ? std::get_if<protocol::trigger::HttpFetch>(&current->first) : nullptr;
    for (auto& [name, value] : fetch->headers) {
      if (value != "***") continue;
      value.clear();
      if (cur)
        for (const auto& [n, v] : cur->headers)
          if (n == name) value = v;
      lost = lost || value.empty();
    }
  }
  if (lost)
    board_log(
        b.world, LogLevel::kWarning,
        fmt::format("[engine] replay: secret values of trigger {} are not kept in the chain — set them again", id));
  return recorded;
}

struct CmdReplayer {
  const BoardCtx& b;
  const BoardCatalog* catalog;
  const json& resolved;
  const core::Event& e;

  template <class T>
  static Desc desc_or(const base::Result<T>& r, std::string text) {
    if (!r) return Err(r.error());
    return text;
  }

  Desc operator()(const c::MoveNode& c) const {
    return desc_or(move_node(b, c.id, c.gx, c.gy), fmt::format("move {} -> ({},{})", c.id, c.gx, c.gy));
  }
  Desc operator()(const c::PlaceNode& c) const {
    return desc_or(place_agent_node(b, c), fmt::format("place {}", c.id));
  }
  Desc operator()(const c::DeleteNode& c) const {
    return desc_or(delete_node(b, c.id), fmt::format("delete {}", c.id));
  }
  Desc operator()(const c::PlacePipe& c) const {
    return desc_or(place_pipe_node(b, c), fmt::format("place pipe {}", c.id));
  }
  Desc operator()(const c::WireNodes& c) const {
    auto r = wire_nodes(b, c.from_id, c.to_id, std::nullopt, "replay");
    if (!r) return Err(r.error());
    return fmt::format("wire {} -> {} ({})", c.from_id, c.to_id, wire_kind_name(*r));
  }
  Desc operator()(const c::UnwireNodes& c) const {
    return desc_or(unwire_nodes(b, c.from_id, c.to_id), fmt::format("unwire {} -> {}", c.from_id, c.to_id));
  }
  Desc operator()(const c::UpdateAgent& c) const {
    return desc_or(apply_update_agent(b, c.id, AgentFields{c.name, c.system_prompt, c.projects}),
                   fmt::format("update agent {}", c.id));
  }
  Desc operator()(const c::RenameNode& c) const {
    auto r = apply_rename_node(b, c.id, c.new_name);
    if (!r) return Err(r.error());
    return fmt::format("rename {}: '{}' -> '{}'", c.id, r->old_name, r->new_name);
  }
  Desc operator()(const c::UpdateTrigger& c) const {
    return desc_or(apply_update_trigger(b, c.id, unmask(b, c.id, c.config), c.enabled),
                   fmt::format("update trigger {}", c.id));
  }
  Desc operator()(const c::UpdatePromptTemplate& c) const {
    return desc_or(apply_update_prompt_template(b, c.id, c.template_text),
                   fmt::format("update prompt template {}", c.id));
  }
  Desc operator()(const c::UpdateDoc& c) const {
    return desc_or(update_doc_text(b, c.id, c.text, std::nullopt), fmt::format("update doc {}", c.id));
  }
  Desc operator()(const c::UpdatePortal& c) const {
    auto r = update_portal(b, c.id, c.collection, c.aggregate);
    if (!r) return Err(r.error());
    if (auto ent = find_node_entity(b.world, c.id)) {
      const auto* rec = find_agent(b.snap(), c.id);
      write_if_changed(b.world, *ent, protocol::NodeName{rec->name});
      write_if_changed(b.world, *ent, protocol::PortalAggregate{rec->graph_query.value_or("")});
    }
    return fmt::format("update portal {}", c.id);
  }
  Desc operator()(const c::UpdateTool& c) const {
    auto r = apply_update_tool(b, c.id, c.tool_id, c.env_var, c.capability);
    if (!r) return Err(r.error());
    const auto* rec = find_agent(b.snap(), c.id);
    if (auto ent = find_node_entity(b.world, c.id))
      write_if_changed(b.world, *ent,
                       protocol::ToolConfig{rec->tool_id.value_or(""), rec->tool_env_var.value_or(""),
                                            rec->capability.value_or("")});
    return fmt::format("update tool {}", c.id);
  }
  Desc operator()(const c::RotateNode& c) const {
    if (resolved.is_object() && resolved.contains("pipe_dir")) {
      auto d = net::pipe_dir_from_json_value(resolved["pipe_dir"]);
      if (!d) return Err("recorded pipe_dir unreadable: {}", d.error());
      return desc_or(set_pipe_direction(b, c.id, *d),
                     fmt::format("rotate pipe {} -> {}", c.id, protocol::enum_name(*d)));
    }
    if (resolved.is_object() && resolved.contains("orientation")) {
      auto d = net::direction_from_json_value(resolved["orientation"]);
      if (!d) return Err("recorded orientation unreadable: {}", d.error());
      return desc_or(set_orientation(b, c.id, *d), fmt::format("rotate {} -> {}", c.id, protocol::enum_name(*d)));
    }
    return Err("rotated event carries no resolved direction");
  }
  Desc operator()(const c::SetAgentRuntime& c) const {
    auto r = set_agent_runtime(b, c.id, c.kind);
    if (!r) return Err(r.error());
    return fmt::format("set runtime {}: {} -> {}", r->first, agent_kind_word(r->second), agent_kind_word(c.kind));
  }
  Desc operator()(const c::SetAgentModel& c) const {
    auto r = set_agent_model(b, c.id, c.model);
    if (!r) return Err(r.error());
    return fmt::format("set model {}: {} -> {}", r->first, r->second, c.model);
  }
  Desc operator()(const c::SetAgentHarness& c) const {
    auto r = set_agent_harness(b, c.id, c.harness);
    if (!r) return Err(r.error());
    return fmt::format("set harness {}: {} -> {}", r->first, r->second, c.harness);
  }
  Desc operator()(const c::PlaceMaterialized& c) const {
    return desc_or(apply_place_materialized(b, c.id, c.gx, c.gy),
                   fmt::format("place materialized {} at ({},{})", c.id, c.gx, c.gy));
  }
  Desc operator()(const c::PlaceFromTemplate& c) const {
    if (!catalog) return Err("catalog not loaded");
    std::optional<net::TemplatePlacementFacts> facts;
    if (auto r = net::deserialize_template_placement_facts(resolved)) facts = *r;
    return desc_or(apply_place_from_template(b, *catalog, c.template_id, c.id, c.gx, c.gy, c.orientation, facts),
                   fmt::format("place {} from template {}", c.id, c.template_id));
  }
  Desc operator()(const c::PlaceBlueprint& c) const {
    if (!catalog) return Err("catalog not loaded");
    const json none;
    auto nodes =
        net::deserialize_id_list(resolved.is_object() && resolved.contains("node_ids") ? resolved["node_ids"] : none);
    if (!nodes) return Err("recorded node_ids unreadable: {}", nodes.error());
    auto pipes =
        net::deserialize_id_list(resolved.is_object() && resolved.contains("pipe_ids") ? resolved["pipe_ids"] : none);
    if (!pipes) return Err("recorded pipe_ids unreadable: {}", pipes.error());
    auto r = apply_place_blueprint(b, *catalog, c.blueprint_id, c.gx, c.gy, std::pair{*nodes, *pipes});
    if (!r) return Err(r.error());
    return fmt::format("stamp blueprint {}: {} nodes, {} pipes", c.blueprint_id, r->node_ids.size(),
                       r->pipe_ids.size());
  }
  Desc operator()(const c::StampSwarm& c) const {
    auto facts = net::deserialize_swarm_stamp_facts(resolved);
    if (!facts) return Err("recorded swarm-stamp facts unreadable: {}", facts.error());
    auto file = core::read_swarm_file_json(c.file);
    if (!file) return Err("recorded swarm-file JSON unreadable: {}", file.error());
    auto r = stamp_swarm(b, std::nullopt, *file, c.gx, c.gy, *facts);
    if (!r) return Err(r.error());
    return fmt::format("stamp swarm at {}: {} nodes, {} wires",
                       fmt::format("({},{})", r->anchor.first, r->anchor.second), r->node_ids.size(), r->wires.size());
  }
  template <class C>
  Desc operator()(const C& c) const {
    return Err("kind {} / cmd {} is not replayable", e.kind, render_cmd(net::Cmd{c}));
  }
};

// The nodes a recorded placing command created.
std::vector<std::string> placed_ids(const net::Cmd& c, const json& resolved) {
  if (const auto* p = std::get_if<c::PlaceNode>(&c)) return {p->id};
  if (const auto* p = std::get_if<c::PlacePipe>(&c)) return {p->id};
  if (const auto* p = std::get_if<c::PlaceFromTemplate>(&c)) return {p->id};
  if (const auto* p = std::get_if<c::PlaceMaterialized>(&c)) return {p->id};
  if (std::holds_alternative<c::PlaceBlueprint>(c) || std::holds_alternative<c::StampSwarm>(c)) {
    if (auto ids = net::deserialize_id_list(resolved.value("node_ids", json())); ids) return *ids;
  }
  return {};
}

}  // namespace

base::Result<std::string> replay_one(const BoardCtx& b, const BoardCatalog* catalog, const core::Event& e) {
  const json resolved = e.payload.is_object() && e.payload.contains("resolved") ? e.payload["resolved"] : json(nullptr);
  if (e.kind == "user.undo" || e.kind == "user.redo") {
    const json op_json = resolved.is_object() && resolved.contains("undo_op") ? resolved["undo_op"] : json(nullptr);
    auto op = net::undo_op_from_json_value(op_json);
    if (!op) return Err("unknown/era-mismatched undo_op: {}", op.error());
    if (auto* t = std::get_if<net::undo::SetTrigger>(&*op)) t->config = unmask(b, t->id, t->config);
    auto r = apply_undo_op(b, *op, std::nullopt);
    if (!r) return Err(r.error());
    return fmt::format("{} {}", e.kind, r->summary);
  }
  if (is_api_placement(e)) return replay_api_placement(b, e);
  if (e.kind == "graph.node.materialized") {
    auto facts = net::deserialize_materialize_facts(resolved);
    if (!facts) return Err("unknown/era-mismatched materialize facts: {}", facts.error());
    MaterializeRequest req{facts->id,    facts->name, facts->dataset, facts->vault, facts->by,
                           std::nullopt, 0,           std::nullopt};
    if (facts->auto_wire) req.auto_wire_from = facts->auto_wire->first;
    if (b.store && facts->dataset && !facts->vault) {
      auto n = count_dataset_keys(*b.store, facts->id + "/");
      req.record_count = n ? *n : 0;
    } else if (b.store && !facts->dataset && !facts->vault) {
      if (auto doc = read_doc(*b.store, facts->id); doc && *doc) req.doc_text = (*doc)->content;
    }
    auto r = materialize_node(b, req);
    if (!r) return Err(r.error());
    return fmt::format("materialize {} ({})", facts->id, facts->dataset ? "dataset" : "context");
  }
  const json cmd_json = e.payload.is_object() && e.payload.contains("cmd") ? e.payload["cmd"] : json(nullptr);
  auto c = net::cmd_from_json_value(cmd_json);
  if (!c) return Err("unknown/era-mismatched cmd: {}", c.error());
  auto done = std::visit(CmdReplayer{b, catalog, resolved, e}, *c);
  if (done && resolved.is_object() && resolved.contains("creator") && resolved["creator"].is_string()) {
    const std::string creator = resolved["creator"];
    for (const auto& id : placed_ids(*c, resolved)) b.snap().node_creator[id] = creator;
  }
  return done;
}

namespace {

// What is left to do once the backlog is empty: the gate opens, and a board
// that changed is checkpointed before the line that says where it stands.
void finish_replay(ecs::World& w, EngineSnapshot& snap, ReplayQueue& queue, const ReplayBacklog& backlog) {
  auto* chain = w.get_resource<Chain>();
  queue.pending = false;
  w.init_resource<Connectivity>().pairs = comms_edges(snap.board);
  // Written before the line below, which tells the board is persisted; a
  // file with secrets not yet sealed is written again even unchanged.
  if (backlog.applied > 0 || snap.reseal) checkpoint_board(w, chain, snap, true);
  board_log(w, LogLevel::kInfo,
            fmt::format("[engine] chain replay: {} applied -> seq {}{}", backlog.applied, chain ? chain->last_seq() : 0,
                        backlog.skipped > 0 ? fmt::format(" ({} skipped)", backlog.skipped) : std::string()));
}

void replay_next(ecs::World& w, EngineSnapshot& snap, ReplayBacklog& backlog) {
  core::Event e = std::move(backlog.events.front());
  backlog.events.pop_front();
  const store::StoreHandle* store = w.get_resource<store::StoreHandle>();
  auto r = replay_one(BoardCtx{w, snap, store}, w.get_resource<BoardCatalog>(), e);
  if (r) {
    ++backlog.applied;
    board_log(w, LogLevel::kInfo, fmt::format("[engine] replay seq {}: {}", e.seq, *r));
  } else {
    ++backlog.skipped;
    board_log(w, LogLevel::kWarning, fmt::format("[engine] replay seq {} ({}) SKIPPED: {}", e.seq, e.kind, r.error()));
  }
}

}  // namespace

std::string replay_progress_line(const ReplayBacklog& backlog) {
  const uint64_t done = backlog.applied + backlog.skipped;
  return fmt::format(
      "[engine] chain replay: {} of {} event(s) replayed{}", grouped_digits(done),
      grouped_digits(done + backlog.events.size()),
      backlog.skipped > 0 ? fmt::format(" ({} skipped)", grouped_digits(backlog.skipped)) : std::string());
}

void replay_chain_events(ecs::World& w) {
  using Clock = std::chrono::steady_clock;
  auto* queue = w.get_resource<ReplayQueue>();
  auto* snap = w.get_resource<EngineSnapshot>();
  if (!queue || !snap || !queue->pending) return;
  auto& backlog = w.init_resource<ReplayBacklog>();
  // The frame after the last record opens the gate.
  if (backlog.events.empty()) {
    finish_replay(w, *snap, *queue, backlog);
    return;
  }
  // As many records as fit in the frame's share, at least one; each goes
  // through the board at once, so the board after a frame of them is the
  // board one a frame would have left.
  const auto start = Clock::now();
  while (!backlog.events.empty()) {
    replay_next(w, *snap, backlog);
    if (Clock::now() - start >= kReplayFrameBudget) break;
  }
  if (backlog.events.empty()) return;
  const auto now = Clock::now();
  if (!backlog.told_at || now - *backlog.told_at >= kReplayProgressInterval) {
    backlog.told_at = now;
    board_log(w, LogLevel::kInfo, replay_progress_line(backlog));
  }
}

}  // namespace vumo::engine::commands
