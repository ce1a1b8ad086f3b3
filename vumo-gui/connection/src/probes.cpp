#include "vumo/gui/connection/probes.hpp"

#include <cstdio>

#include "vumo/ecs/app.hpp"

namespace vumo::gui::connection {
namespace {

namespace pc = protocol;

bool joins(const pc::WireLink& w, std::string_view a, std::string_view b) {
  return (w.from_id == a && w.to_id == b) || (w.from_id == b && w.to_id == a);
}

}  // namespace

bool has_node_at(ecs::World& world, std::string_view id, int32_t x) {
  for (auto [e, node, pos] : world.view<const pc::NodeId, const pc::GridPos>()) {
    if (node.value == id && pos.x == x && pos.y == 3) return true;
  }
  return false;
}

bool has_wire_between(ecs::World& world, std::string_view a, std::string_view b, pc::WireKind kind) {
  for (auto [e, wire, k] : world.view<const pc::WireLink, const pc::WireKind>()) {
    if (k == kind && joins(wire, a, b)) return true;
  }
  return false;
}

bool chain_board_complete(ecs::World& world) {
  if (!has_node_at(world, "agent-a", 2) || !has_node_at(world, "agent-b", 10)) return false;
  bool charlie = false;
  for (auto [e, node, name, pos] : world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos>()) {
    if (node.value == "chain-c" && name.value == "CHARLIE" && pos == pc::GridPos{6, 7}) charlie = true;
  }
  if (!charlie) return false;
  for (auto [e, wire] : world.view<const pc::WireLink>()) {
    if (joins(wire, "agent-a", "chain-c")) return true;
  }
  return false;
}

void headless_chain_verify_exercise(ecs::World& world) {
  if (!chain_board_complete(world)) return;
  std::fputs("[NET] CHAIN-VERIFY OK\n", stdout);
  std::fflush(stdout);
  world.send_event(ecs::AppExit{0});
}

}  // namespace vumo::gui::connection
