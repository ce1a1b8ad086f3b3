#include "vumo/gui/common/board_entries.hpp"

#include "vumo/protocol/components.hpp"

namespace vumo::gui::common {
namespace {

const CanvasNodeEntry* find_end(std::span<const CanvasNodeEntry> nodes, std::string_view name) {
  for (const auto& n : nodes) {
    if (!n.excluded && n.name == name) return &n;
  }
  return nullptr;
}

std::array<float, 2> centre(const CanvasNodeEntry& n) {
  return {static_cast<float>(n.x) + static_cast<float>(n.width) * 0.5f,
          static_cast<float>(n.y) + static_cast<float>(n.height) * 0.5f};
}

}  // namespace

std::optional<ModelOption> model_option_from_json(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  ModelOption out{id->get<std::string>(), {}};
  auto label = element.find("label");
  out.label = (label != element.end() && label->is_string()) ? label->get<std::string>() : out.id;
  auto def = element.find("default");
  if (def != element.end() && def->is_boolean() && def->get<bool>()) out.label += " \u00b7 default";
  return out;
}

Rgba8 wire_colour(uint8_t kind) {
  static constexpr std::array<Rgba8, 3> kColours = {Rgba8{184, 115, 51, 255}, Rgba8{0, 229, 143, 255},
                                                    Rgba8{74, 158, 255, 255}};
  return kColours[kind < kColours.size() ? kind : kColours.size() - 1];
}

std::optional<WireSegment> wire_segment(std::span<const CanvasNodeEntry> nodes, const CanvasWireEntry& wire) {
  const auto* from = find_end(nodes, wire.from);
  if (from == nullptr) return std::nullopt;
  const auto* to = find_end(nodes, wire.to);
  if (to == nullptr) return std::nullopt;
  return WireSegment{centre(*from), centre(*to), wire_colour(wire.kind)};
}

bool pipe_entry_outside_filter(const NameFilter& filter, const CanvasNodeEntry& entry) {
  if (!entry.pipe || entry.excluded) return false;
  return !filter.on || filter.names.empty() || !filter.names.contains(entry.name);
}

bool flow_entry_in_set(const std::set<std::string, std::less<>>& names, const CanvasNodeEntry& entry) {
  return !entry.excluded && entry.flow && !names.empty() && names.contains(entry.name);
}

bool belt_named(std::string_view name, ecs::World& world) {
  for (auto [e, node_name] : world.view<const protocol::NodeName>()) {
    if (node_name.value != name) continue;
    const auto* kind = world.get<protocol::NodeKindTag>(e);
    if (kind != nullptr && kind->value == protocol::ProtocolNodeKind::Belt) return true;
  }
  return false;
}

std::optional<std::string> node_name_for_id(ecs::World& world, std::string_view id) {
  for (auto [e, node_id, node_name] : world.view<const protocol::NodeId, const protocol::NodeName>()) {
    if (node_id.value == id) return node_name.value;
  }
  return std::nullopt;
}

std::string_view mic_permission_text(MicPermission status) {
  switch (status) {
    case MicPermission::NotDetermined: return "NotDetermined";
    case MicPermission::Restricted: return "Restricted";
    case MicPermission::Denied: return "Denied";
    case MicPermission::Authorized: return "Authorized";
  }
  return "NotDetermined";
}

}  // namespace vumo::gui::common
