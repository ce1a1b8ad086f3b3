#include "vumo/engine/board/node_spawn.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/context_files.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/placement.hpp"
#include "vumo/protocol/duration.hpp"

namespace vumo::engine::board {

using core::NodeKind;
namespace pc = protocol;

namespace {

template <class Records>
const typename Records::value_type* record_for(const Records& records, std::string_view node_id) {
  for (const auto& r : records)
    if (r.node_id == node_id) return &r;
  return nullptr;
}

const std::string* map_entry(const core::TextMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool is_cloud_text(const std::string* runtime) {
  if (!runtime || runtime->size() != 5) return false;
  return std::equal(runtime->begin(), runtime->end(), "cloud",
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

// A Table's rows may be kept in its collection as well as in documents; a
// Graph shows the documents under its name until its count is polled.
void spawn_data_node_parts(ecs::Commands& cmd, ecs::Entity e, const core::AgentNode& rec, bool table, BoardStore* store,
                           const LogFn& log) {
  const std::string query = rec.graph_query.value_or("");
  uint64_t count = 0;
  if (store) {
    if (query.empty()) {
      if (auto r = store->ensure_collection_table(rec.name, "1h"); !r)
        log(LogLevel::kError, fmt::format("[engine] portal collection '{}' failed: {}", rec.name, r.error()));
    } else if (auto r = store->define_portal_view(rec.name, query); r) {
      log(LogLevel::kInfo, fmt::format("[engine] portal aggregate '{}' defined", rec.name));
    } else {
      log(LogLevel::kError, fmt::format("[engine] portal aggregate '{}' failed: {}", rec.name, r.error()));
    }
    auto n = table ? store->count_table_keys(rec.name) : store->count_dataset_keys(rec.name + "/");
    if (n) {
      count = *n;
    } else {
      log(LogLevel::kError, fmt::format("[engine] RecordCount recompute for dataset {} failed ({}) — starting at 0",
                                        rec.name, n.error()));
    }
  }
  cmd.entity(e).insert(pc::RecordCount{count}, pc::PortalAggregate{query});
}

std::string doc_text_of(const core::AgentNode& rec, BoardStore* store, const LogFn& log) {
  return rec.doc_text ? *rec.doc_text : read_context_text(store, rec.id, log);
}

void spawn_agent_parts(ecs::Commands& cmd, ecs::Entity e, const core::GridSnapshot& board, const core::AgentNode& rec,
                       const BoardIndex* index) {
  AgentStart s;
  s.kind = is_cloud_text(map_entry(board.agent_runtimes, rec.id)) ? pc::AgentKind::Cloud : pc::AgentKind::Tui;
  if (const auto* m = map_entry(board.agent_models, rec.id); m && !m->empty()) s.model = *m;
  if (const auto* h = map_entry(board.agent_harnesses, rec.id); h && !h->empty()) s.harness = *h;
  s.system_prompt = rec.system_prompt;
  s.projects = rec.projects;
  // Context entries carry names only; the texts are synced by the runtime.
  auto entries = index ? context_entries_for_agent(*index, rec.id) : context_entries_for_agent(board, rec.id);
  for (auto& [id, name] : entries) s.injected.push_back({name, ""});
  insert_agent_components(cmd, e, std::move(s));
}

}  // namespace

LoopTrigger loop_trigger_for(const core::GridSnapshot& board, const core::AgentNode& rec, const LogFn& log) {
  LoopTrigger t{pc::trigger::Timer{60000, ""}, true};
  const core::WebhookSnapshot* hook = nullptr;
  if (const auto* l = record_for(board.loaders, rec.id)) {
    uint64_t interval = core::loader_interval_ms(*l);
    if (l->schedule && !pc::parse_duration_ms(*l->schedule)) {
      log(LogLevel::kWarning,
          fmt::format("[engine] loop {}: schedule '{}' is not parseable by this binary (reserved/newer grammar?) — "
                      "running at the cached interval {}ms instead",
                      rec.id, *l->schedule, l->interval_ms));
      interval = l->interval_ms;
    }
    t = {pc::trigger::Timer{interval, l->payload}, l->enabled};
  } else if (const auto* f = record_for(board.http_fetch_loaders, rec.id)) {
    t = {pc::trigger::HttpFetch{f->method, f->url, f->headers, f->body, f->interval_ms}, f->enabled};
  } else if ((hook = record_for(board.webhook_loaders, rec.id))) {
    t = {pc::trigger::Webhook{hook->path, hook->secret, hook->methods}, hook->enabled};
  }
  if (rec.webhook_path && !rec.webhook_path->empty()) {
    pc::trigger::Webhook w{*rec.webhook_path, std::nullopt, {}};
    if (const auto* old = std::get_if<pc::trigger::Webhook>(&t.config); old && hook) {
      w.secret = old->secret;
      w.methods = old->methods;
    }
    t.config = std::move(w);
  }
  return t;
}

ecs::Entity spawn_snapshot_nodes(ecs::Commands& cmd, const core::GridSnapshot& board, const core::AgentNode& rec,
                                 BoardStore* store, const LogFn& log, const BoardIndex* index) {
  const NodeKind kind = node_kind_of(rec);
  const NodeLook look = node_look(kind);
  ecs::Entity e = spawn_node_bundle(
      cmd, node_bundle(rec.id, rec.name, rec.gx, rec.gy, rec.width, rec.height, rec.template_color.value_or(look.color),
                       node_icon(rec.template_id, kind), kind));
  auto node_orientation = [&] {
    auto it = board.node_orientations.find(rec.id);
    return pc::Orientation{it == board.node_orientations.end() ? pc::Direction::Right : it->second};
  };
  switch (kind) {
    case NodeKind::Context:
      cmd.entity(e).insert(pc::DocText{doc_text_of(rec, store, log)});
      break;
    case NodeKind::Tool:
      cmd.entity(e).insert(
          pc::ToolConfig{rec.tool_id.value_or(""), rec.tool_env_var.value_or(""), rec.capability.value_or("")});
      break;
    case NodeKind::Loop: {
      LoopTrigger t = loop_trigger_for(board, rec, log);
      cmd.entity(e).insert(pc::Orientation{loader_orientation(board, rec.id)}, std::move(t.config),
                           pc::TriggerEnabled{t.enabled}, pc::TriggerFire{0, 0});
      break;
    }
    case NodeKind::PromptLoader: {
      const auto* pl = record_for(board.prompt_loaders, rec.id);
      cmd.entity(e).insert(pc::Orientation{loader_orientation(board, rec.id)},
                           pc::PromptTemplate{pl ? pl->template_text : std::string("{{payload}}")});
      break;
    }
    case NodeKind::Table:
    case NodeKind::Graph:
      spawn_data_node_parts(cmd, e, rec, kind == NodeKind::Table, store, log);
      break;
    case NodeKind::Script:
      cmd.entity(e).insert(pc::DocText{doc_text_of(rec, store, log)}, pc::ScriptResult{},
                           pc::ScriptModule{autoload_script_module(store, rec.id, log)});
      break;
    case NodeKind::Endpoint:
      cmd.entity(e).insert(EndpointAuthMode{rec.endpoint_auth.value_or("")});
      if (store && rec.portal_endpoint && !rec.portal_endpoint->empty()) {
        if (auto r = store->save_portal(rec.name, *rec.portal_endpoint); r)
          log(LogLevel::kInfo, fmt::format("[engine] endpoint '{}' registered", rec.name));
        else
          log(LogLevel::kError, fmt::format("[engine] endpoint '{}' register failed: {}", rec.name, r.error()));
      }
      break;
    case NodeKind::Belt:
    case NodeKind::Loader:
      cmd.entity(e).insert(node_orientation());
      break;
    default:
      break;
  }
  if (rec.unplaced) cmd.entity(e).insert(pc::Unplaced{rec.created_by});
  if (kind == NodeKind::Agent) spawn_agent_parts(cmd, e, board, rec, index);
  return e;
}

ecs::Entity spawn_pipe_entity(ecs::Commands& cmd, const core::PipeNode& pipe) {
  static constexpr std::string_view kGlyphs[] = {"\u25B6", "\u25C0", "\u25B2", "\u25BC"};  // Right Left Up Down
  const auto dir = static_cast<uint8_t>(pipe.dir);
  ecs::Entity e = spawn_node_bundle(cmd, node_bundle(pipe.id, "", pipe.gx, pipe.gy, 1, 1, {255, 184, 0},
                                                     std::string(kGlyphs[dir & 3]), NodeKind::Pipe));
  cmd.entity(e).insert(static_cast<pc::PipeDirTag>(dir));
  return e;
}

ecs::Entity spawn_wire_entity(ecs::Commands& cmd, const core::WireSnapshot& wire, pc::WireKind kind) {
  return cmd.spawn(pc::WireLink{wire.from, wire.to}, kind, ReplicateToAll{});
}

ecs::Entity spawn_snapshot_node(ecs::World& w, const core::GridSnapshot& board, const core::AgentNode& record,
                                const store::StoreHandle* store) {
  ecs::Commands cmd(w);
  auto adapter = board_store_of(store);
  ecs::Entity e = spawn_snapshot_nodes(cmd, board, record, adapter.get(), board_log_fn(w));
  w.flush();
  return e;
}

ecs::Entity spawn_pipe_entity(ecs::World& w, const core::PipeNode& pipe) {
  ecs::Commands cmd(w);
  ecs::Entity e = spawn_pipe_entity(cmd, pipe);
  w.flush();
  return e;
}

ecs::Entity spawn_wire_entity(ecs::World& w, const core::WireSnapshot& wire, pc::WireKind kind) {
  ecs::Commands cmd(w);
  ecs::Entity e = spawn_wire_entity(cmd, wire, kind);
  w.flush();
  return e;
}

void spawn_board(ecs::World& w, const core::GridSnapshot& board) {
  ecs::Commands cmd(w);
  const LogFn log = board_log_fn(w);
  const BoardIndex index(board);
  for (const auto& a : board.agents) spawn_snapshot_nodes(cmd, board, a, nullptr, log, &index);
  for (const auto& p : board.pipes) spawn_pipe_entity(cmd, p);
  const NodeKindIndex kinds(board.agents);
  for (const auto& wire : board.wires) spawn_wire_entity(cmd, wire, wire_kind_of(kinds, wire));
  w.flush();
}

std::optional<std::string> swarm_agent_setting(const pc::SwarmAgent& agent, std::string_view key) {
  if (auto it = agent.config.find(std::string(key)); it != agent.config.end()) return it->second;
  if (key == "email_from_name") return agent.email_from_name;
  if (key == "email_default_to") return agent.email_default_to;
  return std::nullopt;
}

core::AgentNode agent_node_from_swarm_agent(const pc::SwarmAgent& agent) {
  core::AgentNode n =
      new_agent_node(agent.id, agent.name, agent.gx, agent.gy, agent.width, agent.height, {204, 51, 51});
  n.template_id = agent.template_id;
  n.webhook_path = agent.webhook_path;
  n.graph_query = agent.graph_query;
  n.portal_endpoint = agent.portal_endpoint;
  n.tool_id = agent.tool_id;
  n.tool_env_var = agent.tool_env_var;
  n.doc_text = agent.doc_text;
  n.email_default_to = swarm_agent_setting(agent, "email_default_to");
  n.email_from_name = swarm_agent_setting(agent, "email_from_name");
  n.template_color = node_look(node_kind_of(n)).color;
  return n;
}

}  // namespace vumo::engine::board
