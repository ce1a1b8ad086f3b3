#pragma once
// Read-only probes of the replicated board for the headless self-checks:
// the board the chain check builds, and a wire of a given kind between two
// nodes. They send nothing.

#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::connection {

// Some node has id `id` at grid (x, 3).
bool has_node_at(ecs::World& world, std::string_view id, int32_t x);

// Some wire joins `a` and `b` (either direction) and carries exactly `kind`;
// a wire without a kind never matches.
bool has_wire_between(ecs::World& world, std::string_view a, std::string_view b, protocol::WireKind kind);

// "agent-a" at (2, 3), "agent-b" at (10, 3), "chain-c" named "CHARLIE" at
// (6, 7), and a wire of any kind between "agent-a" and "chain-c".
bool chain_board_complete(ecs::World& world);

// Update: once the chain board is complete, "[NET] CHAIN-VERIFY OK" and a
// successful exit.
void headless_chain_verify_exercise(ecs::World& world);

}  // namespace vumo::gui::connection
