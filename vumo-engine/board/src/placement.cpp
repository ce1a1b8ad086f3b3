#include "vumo/engine/board/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vumo/base/utf8.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/context_files.hpp"
#include "vumo/engine/board/free_cell.hpp"
#include "vumo/engine/board/graph_queries.hpp"

namespace vumo::engine::board {

using core::NodeKind;
namespace pc = protocol;

NodeLook node_look(NodeKind kind) {
  switch (kind) {
    case NodeKind::Agent:
      return {"\u2699", {204, 51, 51}};
    case NodeKind::Pipe:
      return {"\u25B6", {255, 184, 0}};
    case NodeKind::Context:
      return {"\U0001F4C4", {74, 158, 255}};
    case NodeKind::Tool:
      return {"\U0001F527", {255, 184, 0}};
    case NodeKind::Loop:
      return {"\U0001F501", {0, 204, 204}};
    case NodeKind::PromptLoader:
      return {"\U0001F4DD", {255, 184, 0}};
    case NodeKind::Table:
      return {"\U0001F5C3", {0, 229, 143}};
    case NodeKind::Puller:
      return {"\u2934", {224, 92, 176}};
    case NodeKind::Vault:
      return {"\U0001F512", {74, 85, 96}};
    case NodeKind::Script:
      return {"\U0001F4DC", {0, 184, 169}};
    case NodeKind::Endpoint:
      return {"\U0001F310", {255, 122, 51}};
    case NodeKind::Graph:
      return {"\U0001F578", {157, 78, 221}};
    case NodeKind::Belt:
      return {"\u2261", {125, 140, 163}};
    case NodeKind::Chest:
      return {"\U0001F4E6", {139, 94, 60}};
    case NodeKind::Loader:
      return {"\u2949", {224, 78, 57}};
    case NodeKind::Lab:
      return {"\U0001F52C", {212, 175, 55}};
  }
  return {"\u2699", {204, 51, 51}};
}

std::string node_icon(const std::optional<std::string>& template_id, NodeKind kind) {
  static const core::TemplateCatalogue builtins = core::builtin_node_templates();
  if (template_id) {
    if (auto retired = core::retired_prompt_loader_template(*template_id)) return retired->icon;
    auto it = builtins.find(*template_id);
    if (it != builtins.end() && !it->second.icon.empty()) return it->second.icon;
  }
  return std::string(node_look(kind).icon);
}

pc::NodeKindTag node_kind_tag(NodeKind kind) {
  auto tag = pc::protocol_node_kind_from_catalogue(static_cast<uint8_t>(kind));
  return pc::NodeKindTag{tag.value_or(pc::ProtocolNodeKind::Agent)};
}

NodeBundle node_bundle(std::string id, std::string name, int32_t gx, int32_t gy, int32_t width, int32_t height,
                       core::Rgb color, std::string icon, NodeKind kind) {
  return NodeBundle{pc::NodeId{std::move(id)},   pc::NodeName{std::move(name)},         pc::GridPos{gx, gy},
                    pc::GridSize{width, height}, pc::NodeStyle{color, std::move(icon)}, node_kind_tag(kind)};
}

ecs::Entity spawn_node_bundle(ecs::Commands& cmd, NodeBundle b) {
  return cmd.spawn(std::move(b.id), std::move(b.name), b.pos, b.size, std::move(b.style), b.kind, ReplicateToAll{});
}

ecs::Entity spawn_node_bundle(ecs::World& w, NodeBundle b) {
  return w.spawn(std::move(b.id), std::move(b.name), b.pos, b.size, std::move(b.style), b.kind, ReplicateToAll{});
}

core::AgentNode new_agent_node(std::string id, std::string name, int32_t gx, int32_t gy, int32_t width, int32_t height,
                               core::Rgb color) {
  core::AgentNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.gx = gx;
  n.gy = gy;
  n.width = width;
  n.height = height;
  n.template_color = color;
  return n;
}

std::string slugify_name(std::string_view name) {
  std::string out;
  bool pending_dash = false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) out.push_back('-');
    pending_dash = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (out.size() > 48) out.resize(48);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "node" : out;
}

std::string unique_agent_slug(std::string_view name, const core::TextMap& agent_slugs, std::string_view own_id) {
  const std::string base = slugify_name(name);
  std::set<std::string_view> taken;
  for (const auto& [id, slug] : agent_slugs)
    if (id != own_id) taken.insert(slug);
  if (!taken.count(base)) return base;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!taken.count(candidate)) return candidate;
  }
}

void insert_agent_components(ecs::Commands& cmd, ecs::Entity e, AgentStart s) {
  cmd.entity(e).insert(s.kind, pc::AgentStatus::Idle, pc::AgentTranscript{}, pc::AgentStreamingReply{},
                       pc::AgentUsage{}, pc::AgentDeliveryError{}, pc::AgentModel{std::move(s.model)},
                       pc::AgentHarness{std::move(s.harness)}, pc::SystemPrompt{std::move(s.system_prompt)},
                       pc::Projects{std::move(s.projects)}, pc::InjectedContext{std::move(s.injected)},
                       pc::PromptDraft{});
}

void add_agent_components(ecs::World& w, ecs::Entity e, const std::string& system_prompt,
                          const std::vector<std::string>& projects) {
  ecs::Commands cmd(w);
  AgentStart start;
  start.system_prompt = system_prompt;
  start.projects = projects;
  insert_agent_components(cmd, e, std::move(start));
  w.flush();
}

namespace {

struct FixedKind {
  std::string_view op;  // the refusal's command word
  NodeKind kind;
  int32_t width;
  int32_t height;
  std::string_view template_id;
};

constexpr FixedKind kGraph{"PlaceGraph", NodeKind::Graph, 2, 2, "builtin-graph"};
constexpr FixedKind kTable{"PlaceTable", NodeKind::Table, 2, 2, "builtin-table"};
constexpr FixedKind kScript{"PlaceScript", NodeKind::Script, 2, 2, "builtin-script"};
constexpr FixedKind kContext{"PlaceContext", NodeKind::Context, 2, 1, "builtin-context"};
constexpr FixedKind kEndpoint{"PlaceEndpoint", NodeKind::Endpoint, 2, 1, "builtin-endpoint"};

// Checks the id and queues the bundle; the caller adds the kind's parts and
// then pushes the record returned here.
base::Result<std::pair<ecs::Entity, core::AgentNode>> begin_fixed(ecs::Commands& cmd, const core::GridSnapshot& snap,
                                                                  const FixedKind& k, const std::string& id,
                                                                  const std::string& name, int32_t gx, int32_t gy) {
  if (snapshot_has_node(snap, id)) return base::Err("{} {}: id already exists", k.op, id);
  const NodeLook look = node_look(k.kind);
  ecs::Entity e = spawn_node_bundle(cmd, node_bundle(id, name, gx, gy, k.width, k.height, look.color,
                                                     node_icon(std::string(k.template_id), k.kind), k.kind));
  core::AgentNode rec = new_agent_node(id, name, gx, gy, k.width, k.height, look.color);
  rec.template_id = std::string(k.template_id);
  return std::make_pair(e, std::move(rec));
}

std::string trimmed(std::string_view s) { return std::string(base::utf8_trim(s)); }

}  // namespace

base::Result<void> place_graph_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                    const std::string& id, const std::string& name,
                                    const std::optional<std::string>& aggregate, int32_t gx, int32_t gy,
                                    const LogFn& log) {
  auto begun = begin_fixed(cmd, snap, kGraph, id, name, gx, gy);
  if (!begun) return std::move(begun).take_error();
  auto& [e, rec] = *begun;
  const std::string agg = aggregate ? trimmed(*aggregate) : std::string();
  cmd.entity(e).insert(pc::RecordCount{0}, pc::PortalAggregate{agg});
  if (!agg.empty() && store) {
    if (auto r = store->define_portal_view(name, agg); !r)
      log(LogLevel::kError, fmt::format("[engine] placed graph '{}' aggregate failed: {}", name, r.error()));
  }
  if (!agg.empty()) rec.graph_query = agg;
  snap.agents.push_back(std::move(rec));
  return base::Ok();
}

base::Result<void> place_table_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                    const std::string& id, const std::string& name, int32_t gx, int32_t gy,
                                    const LogFn& log) {
  auto begun = begin_fixed(cmd, snap, kTable, id, name, gx, gy);
  if (!begun) return std::move(begun).take_error();
  auto& [e, rec] = *begun;
  cmd.entity(e).insert(pc::RecordCount{0}, pc::PortalAggregate{});
  if (store) {
    if (auto r = store->ensure_collection_table(name, "1h"); !r)
      log(LogLevel::kError, fmt::format("[engine] placed table '{}' collection failed: {}", name, r.error()));
  }
  snap.agents.push_back(std::move(rec));
  return base::Ok();
}

base::Result<void> place_script_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                     const std::string& id, const std::string& name, int32_t gx, int32_t gy,
                                     const LogFn& log) {
  auto begun = begin_fixed(cmd, snap, kScript, id, name, gx, gy);
  if (!begun) return std::move(begun).take_error();
  auto& [e, rec] = *begun;
  cmd.entity(e).insert(pc::DocText{}, pc::ScriptResult{}, pc::ScriptModule{autoload_script_module(store, id, log)});
  snap.agents.push_back(std::move(rec));
  return base::Ok();
}

base::Result<void> place_context_node(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& id,
                                      const std::string& name, int32_t gx, int32_t gy) {
  auto begun = begin_fixed(cmd, snap, kContext, id, name, gx, gy);
  if (!begun) return std::move(begun).take_error();
  auto& [e, rec] = *begun;
  cmd.entity(e).insert(pc::DocText{});
  snap.agents.push_back(std::move(rec));
  return base::Ok();
}

base::Result<void> place_endpoint_node(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& id,
                                       const std::string& name, int32_t gx, int32_t gy) {
  auto begun = begin_fixed(cmd, snap, kEndpoint, id, name, gx, gy);
  if (!begun) return std::move(begun).take_error();
  snap.agents.push_back(std::move(begun->second));
  return base::Ok();
}

namespace {

base::Result<PlacedAgent> place_agent(ecs::Commands& cmd, core::GridSnapshot& snap, pc::AgentKind kind, std::string id,
                                      const std::string& name, const std::string& system_prompt,
                                      const std::vector<std::string>& projects,
                                      const std::optional<std::string>& spawned_by, const std::optional<Cell>& cell) {
  if (snapshot_has_node(snap, id)) return base::Err("place: id {} already exists", id);
  const auto [gx, gy] = cell ? *cell : find_free_cell(snap, spawned_by);
  const NodeLook look = node_look(NodeKind::Agent);
  ecs::Entity e =
      spawn_node_bundle(cmd, node_bundle(id, name, gx, gy, 2, 2, look.color, std::string(look.icon), NodeKind::Agent));
  AgentStart start;
  start.kind = kind;
  start.system_prompt = system_prompt;
  start.projects = projects;
  insert_agent_components(cmd, e, std::move(start));
  cmd.entity(e).insert(SpawnedBy{spawned_by.value_or("root")});

  core::AgentNode rec = new_agent_node(id, name, gx, gy, 2, 2, look.color);
  rec.system_prompt = system_prompt;
  rec.projects = projects;
  snap.agents.push_back(std::move(rec));
  snap.agent_runtimes[id] = kind == pc::AgentKind::Cloud ? "cloud" : "tui";
  std::string slug = unique_agent_slug(name, snap.agent_slugs, id);
  snap.agent_slugs[id] = slug;
  return PlacedAgent{std::move(id), std::move(slug), gx, gy};
}

}  // namespace

base::Result<PlacedAgent> place_tui_agent(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& name,
                                          const std::string& system_prompt, const std::vector<std::string>& projects,
                                          const std::optional<std::string>& spawned_by,
                                          const std::optional<Cell>& cell) {
  return place_agent(cmd, snap, pc::AgentKind::Tui, core::new_ulid(), name, system_prompt, projects, spawned_by, cell);
}

base::Result<PlacedAgent> place_cloud_agent(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& name,
                                            const std::string& system_prompt,
                                            const std::optional<std::string>& spawned_by,
                                            const std::optional<Cell>& cell) {
  return place_agent(cmd, snap, pc::AgentKind::Cloud, core::new_ulid(), name, system_prompt, {}, spawned_by, cell);
}

base::Result<PlacedAgent> restore_placed_agent(ecs::Commands& cmd, core::GridSnapshot& snap, pc::AgentKind kind,
                                               const std::string& id, const std::string& name,
                                               const std::string& system_prompt,
                                               const std::vector<std::string>& projects,
                                               const std::optional<std::string>& spawned_by, Cell cell) {
  return place_agent(cmd, snap, kind, id, name, system_prompt, projects, spawned_by, cell);
}

base::Result<void> place_data_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                   std::string_view kind, const std::string& id, const std::string& name,
                                   const std::optional<std::string>& query, int32_t gx, int32_t gy, const LogFn& log) {
  if (kind == "context") return place_context_node(cmd, snap, id, name, gx, gy);
  if (kind == "table") return place_table_node(cmd, snap, store, id, name, gx, gy, log);
  if (kind == "script") return place_script_node(cmd, snap, store, id, name, gx, gy, log);
  if (kind == "graph") return place_graph_node(cmd, snap, store, id, name, query, gx, gy, log);
  if (kind == "endpoint") return place_endpoint_node(cmd, snap, id, name, gx, gy);
  return base::Err("unknown placement kind '{}'", kind);
}

}  // namespace vumo::engine::board
