#pragma once
// Grid geometry of the ES layer: which tiles stand behind and ahead of a
// loader, the lines that belt tiles form, and why a loader is idle. Pure
// functions over the tiles the caller hands in; nothing is journaled.
//
//   auto [behind, ahead] = adjacent_node_in_direction(loader, Direction::Right, tiles);
//   std::vector<std::string> line = straight_run_ids("belt-3", tiles);
//   if (auto s = loader_status(folded, loader, Direction::Right, tiles)) show(loader_status_line(*s));
//
// Promises:
//   - A tile covers x <= cx < x + max(width, 1), likewise for y (y grows down).
//   - Neighbours come from the tile's top-left cell; the earlier tile in the
//     list wins a cell, and a tile is never its own neighbour.
//   - Walks follow belt tiles only and always end (each tile is taken once,
//     or at most one more id than there are tiles).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/core/es/folded.hpp"
#include "vumo/protocol/direction.hpp"

namespace vumo::core::es {

enum class TileRole : uint8_t { Belt, Agent, Chest, Table, Lab, Other };

struct GridTile {
  std::string id;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 1;  // below 1 counts as 1
  int32_t height = 1;
  TileRole role = TileRole::Other;
};

// The board's own direction, so the drive hands a tile's Orientation in as it is.
using Direction = protocol::Direction;

struct StatusInputEmpty {
  std::string kind;  // "belt", "agent", "lab", "chest", "table"
  bool operator==(const StatusInputEmpty&) const = default;
};
struct StatusOutputFull {
  std::string kind;
  bool operator==(const StatusOutputFull&) const = default;
};
struct StatusNoOutputSide {
  bool operator==(const StatusNoOutputSide&) const = default;
};
struct StatusNoInputSide {
  bool operator==(const StatusNoInputSide&) const = default;
};
struct StatusWaitingForMachine {
  bool operator==(const StatusWaitingForMachine&) const = default;
};
using LoaderStatus =
    std::variant<StatusInputEmpty, StatusOutputFull, StatusNoOutputSide, StatusNoInputSide, StatusWaitingForMachine>;

bool cell_in_node_rect(const GridTile& tile, int32_t cx, int32_t cy);

struct Neighbours {
  std::optional<GridTile> behind;
  std::optional<GridTile> ahead;
};
Neighbours adjacent_node_in_direction(const GridTile& tile, Direction d, const std::vector<GridTile>& tiles);

// The belt line that starts at tile `id` and runs away from the cell.
std::vector<std::string> chain_away_from_cell(const std::string& id, GridCell reference,
                                              const std::vector<GridTile>& tiles);
// The longest straight line of belt tiles through tile `id` (horizontal on a tie).
std::vector<std::string> straight_run_ids(const std::string& id, const std::vector<GridTile>& tiles);

// Why the loader is idle, by its hand and its neighbours; none when it can
// act or has nothing behind it. A loader without a facing faces Right.
std::optional<LoaderStatus> loader_status(const Folded& folded, const GridTile& loader, std::optional<Direction> facing,
                                          const std::vector<GridTile>& tiles);
std::string loader_status_line(const LoaderStatus& status);

}  // namespace vumo::core::es
