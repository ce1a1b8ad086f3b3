#pragma once
// Board queries for placing nodes without a user-chosen cell: where a new
// 2 x 2 node can stand near an anchor, and which ids are already taken.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::engine::board {

inline constexpr int32_t kFreeCellMaxRadius = 64;

// The first cell, in square rings of growing radius around the start (right
// of a placed anchor's top row, else (0, 0)), whose 2 x 2 footprint overlaps
// no placed node or pipe; the start itself when nothing within radius 64 is
// free. Never fails.
std::pair<int32_t, int32_t> find_free_cell(const core::GridSnapshot& snapshot,
                                           const std::optional<std::string>& anchor_id);

// Every node and pipe id, each once, in byte order.
std::set<std::string> taken_node_ids(const core::GridSnapshot& snapshot);

}  // namespace vumo::engine::board
