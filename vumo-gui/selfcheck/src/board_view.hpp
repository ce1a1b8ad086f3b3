#pragma once
// Reads of the replicated board shared by the drivers.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::selfcheck {

namespace pc = protocol;

// The entity whose NodeId is `id` and which carries C, the first found.
template <class C>
const C* component_of(ecs::World& world, std::string_view id) {
  for (auto [e, nid, c] : world.view<const pc::NodeId, const C>()) {
    if (nid.value == id) return &c;
  }
  return nullptr;
}

inline bool has_node(ecs::World& world, std::string_view id) {
  for (auto [e, nid] : world.view<const pc::NodeId>()) {
    if (nid.value == id) return true;
  }
  return false;
}

// Some entity with NodeId `id` and GridPos (x, y).
inline bool stands_at(ecs::World& world, std::string_view id, int32_t x, int32_t y) {
  for (auto [e, nid, pos] : world.view<const pc::NodeId, const pc::GridPos>()) {
    if (nid.value == id && pos.x == x && pos.y == y) return true;
  }
  return false;
}

inline bool wire_from_to(ecs::World& world, std::string_view from, std::string_view to) {
  for (auto [e, w] : world.view<const pc::WireLink>()) {
    if (w.from_id == from && w.to_id == to) return true;
  }
  return false;
}

inline bool wire_between(ecs::World& world, std::string_view a, std::string_view b) {
  return wire_from_to(world, a, b) || wire_from_to(world, b, a);
}

// The smallest NodeId (byte-wise) among the entities carrying C; the first
// found among equals.
template <class... C>
std::optional<std::string> smallest_id(ecs::World& world) {
  std::optional<std::string> best;
  for (auto row : world.view<const pc::NodeId, const C...>()) {
    const std::string& id = std::get<1>(row).value;
    if (!best || id < *best) best = id;
  }
  return best;
}

}  // namespace vumo::gui::selfcheck
