#include "vumo/gui/connection/probes.hpp"

namespace vumo::gui::connection {
namespace {

namespace pc = protocol;

bool joins(const pc::WireLink& w, std::string_view a, std::string_view b) {
  return (w.from_id == a && w.to_id == b) || (w.from_id == b && w.to_id == a);
}

}  // namespace

bool has_wire_between(ecs::World& world, std::string_view a, std::string_view b, pc::WireKind kind) {
  for (auto [e, wire, k] : world.view<const pc::WireLink, const pc::WireKind>()) {
    if (k == kind && joins(wire, a, b)) return true;
  }
  return false;
}

}  // namespace vumo::gui::connection
