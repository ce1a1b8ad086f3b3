#include "vumo/gui/files/board_records.hpp"

#include <fmt/format.h>

#include "vumo/gui/files/canvas_snapshot.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/protocol/duration.hpp"

namespace vumo::gui::files {
namespace {

namespace pc = protocol;

std::optional<std::string> nonempty(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

template <class C>
std::optional<std::string> nonempty_text(const ecs::World& world, ecs::Entity e) {
  const auto* c = world.get<C>(e);
  return c != nullptr ? nonempty(c->value) : std::nullopt;
}

void add_settings(const ecs::World& world, ecs::Entity e, core::AgentNode& a) {
  if (const auto* c = world.get<pc::SystemPrompt>(e)) a.system_prompt = c->value;
  if (const auto* c = world.get<pc::Projects>(e)) a.projects = c->value;
  a.doc_text = nonempty_text<pc::DocText>(world, e);
  a.graph_query = nonempty_text<pc::PortalAggregate>(world, e);
  if (const auto* tool = world.get<pc::ToolConfig>(e)) {
    a.tool_id = nonempty(tool->tool_id);
    a.tool_env_var = nonempty(tool->env_var);
    a.capability = nonempty(tool->capability);
  }
  if (const auto* trigger = world.get<pc::TriggerConfig>(e))
    if (const auto* hook = std::get_if<pc::trigger::Webhook>(trigger)) a.webhook_path = nonempty(hook->path);
}

// The node's trigger as its loader entry; masked values stay behind and are named.
void add_loader(const ecs::World& world, ecs::Entity e, const core::AgentNode& node, PublishedBoard& out) {
  const auto* trigger = world.get<pc::TriggerConfig>(e);
  if (trigger == nullptr) return;
  const auto* facing = world.get<pc::Orientation>(e);
  const pc::Direction orientation = facing != nullptr ? facing->value : pc::Direction::Right;
  const auto* on = world.get<pc::TriggerEnabled>(e);
  const bool enabled = on == nullptr || on->value;
  if (const auto* t = std::get_if<pc::trigger::Timer>(trigger)) {
    out.snapshot.loaders.push_back(core::LoaderSnapshot{node.id, t->interval_ms, t->payload, orientation, enabled,
                                                        pc::format_duration_ms(t->interval_ms)});
  } else if (const auto* f = std::get_if<pc::trigger::HttpFetch>(trigger)) {
    core::HttpHeaders headers;
    for (const auto& [name, value] : f->headers) {
      if (value == kMaskedValue)
        out.set_again.push_back(fmt::format("header {} of {}", name, node.name));
      else
        headers.emplace_back(name, value);
    }
    out.snapshot.http_fetch_loaders.push_back(core::HttpFetchSnapshot{node.id, f->method, f->url, std::move(headers),
                                                                      f->body, f->interval_ms, orientation, enabled});
  } else if (const auto* w = std::get_if<pc::trigger::Webhook>(trigger)) {
    // No webhook secret leaves the machine; the one the engine keeps is
    // shown to a client only masked.
    if (w->secret) out.set_again.push_back("webhook secret of " + node.name);
    out.snapshot.webhook_loaders.push_back(
        core::WebhookSnapshot{node.id, w->path, std::nullopt, w->methods, orientation, enabled});
  }
}

void add_prompt_loader(const ecs::World& world, ecs::Entity e, const core::AgentNode& node, PublishedBoard& out) {
  const auto* templ = world.get<pc::PromptTemplate>(e);
  if (templ == nullptr || templ->value.empty()) return;
  const auto* facing = world.get<pc::Orientation>(e);
  out.snapshot.prompt_loaders.push_back(
      core::PromptLoaderSnapshot{node.id, templ->value, facing != nullptr ? facing->value : pc::Direction::Right});
}

}  // namespace

std::vector<ecs::Entity> board_node_entities(ecs::World& world) {
  std::vector<ecs::Entity> out;
  for (auto [e, id, name, pos, size] :
       world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos, const pc::GridSize>())
    out.push_back(e);
  return out;
}

std::vector<ecs::Entity> board_wire_entities(ecs::World& world) {
  std::vector<ecs::Entity> out;
  for (auto [e, link] : world.view<const pc::WireLink>()) out.push_back(e);
  return out;
}

std::map<std::string, std::string> board_doc_texts(ecs::World& world) {
  std::map<std::string, std::string> out;
  for (auto [e, id, doc] : world.view<const pc::NodeId, const pc::DocText>()) out[id.value] = doc.value;
  return out;
}

std::vector<core::WireSnapshot> wire_records(const ecs::World& world, std::span<const ecs::Entity> wires) {
  std::vector<core::WireSnapshot> out;
  out.reserve(wires.size());
  for (const ecs::Entity e : wires)
    if (const auto* link = world.get<pc::WireLink>(e))
      out.push_back(core::WireSnapshot{link->from_id, link->to_id, std::nullopt, std::nullopt});
  return out;
}

std::optional<core::AgentNode> agent_node(const ecs::World& world, ecs::Entity e, NodeDetail detail) {
  const auto* id = world.get<pc::NodeId>(e);
  const auto* name = world.get<pc::NodeName>(e);
  const auto* pos = world.get<pc::GridPos>(e);
  const auto* size = world.get<pc::GridSize>(e);
  if (id == nullptr || name == nullptr || pos == nullptr || size == nullptr) return std::nullopt;
  core::AgentNode a;
  a.id = id->value;
  a.name = name->value;
  a.gx = pos->x;
  a.gy = pos->y;
  a.width = size->width;
  a.height = size->height;
  const auto* kind = world.get<pc::NodeKindTag>(e);
  if (auto t = template_id_for_kind(kind != nullptr ? std::optional(kind->value) : std::nullopt))
    a.template_id = std::string(*t);
  if (detail == NodeDetail::Layout)
    a.unplaced = world.has<pc::Unplaced>(e);
  else
    add_settings(world, e, a);
  return a;
}

PublishedBoard build_published_board(const ecs::World& world, std::span<const ecs::Entity> nodes,
                                     std::span<const ecs::Entity> wires) {
  PublishedBoard out;  // the empty board, as "agents = []" reads
  for (const ecs::Entity e : nodes) {
    auto node = agent_node(world, e, NodeDetail::Published);
    if (!node) continue;
    add_loader(world, e, *node, out);
    add_prompt_loader(world, e, *node, out);
    out.snapshot.agents.push_back(std::move(*node));
  }
  out.snapshot.wires = wire_records(world, wires);
  return out;
}

}  // namespace vumo::gui::files
