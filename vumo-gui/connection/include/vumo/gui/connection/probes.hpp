#pragma once
// A read-only probe of the replicated board for the headless self-checks: a
// wire of a given kind between two nodes. It sends nothing.

#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::connection {

// Some wire joins `a` and `b` (either direction) and carries exactly `kind`;
// a wire without a kind never matches.
bool has_wire_between(ecs::World& world, std::string_view a, std::string_view b, protocol::WireKind kind);

}  // namespace vumo::gui::connection
