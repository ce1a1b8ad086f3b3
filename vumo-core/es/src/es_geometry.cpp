#include "vumo/core/es/es_geometry.hpp"

#include <algorithm>

#include <fmt/format.h>
#include "es_small_helpers.hpp"

namespace vumo::core::es {

namespace {

constexpr int kDx[] = {0, 0, -1, 1};
constexpr int kDy[] = {-1, 1, 0, 0};

// Cells are walked in 64 bits so a step off the edge of the 32-bit grid
// lands on no tile instead of wrapping.
bool covers(const GridTile& t, int64_t cx, int64_t cy) {
  const int64_t w = std::max<int32_t>(t.width, 1);
  const int64_t h = std::max<int32_t>(t.height, 1);
  return t.x <= cx && cx < t.x + w && t.y <= cy && cy < t.y + h;
}

template <class Pred>
const GridTile* first_covering(const std::vector<GridTile>& tiles, int64_t cx, int64_t cy, Pred keep) {
  for (const GridTile& t : tiles) {
    if (covers(t, cx, cy) && keep(t)) return &t;
  }
  return nullptr;
}

const GridTile* find_belt_tile(const std::vector<GridTile>& tiles, const std::string& id) {
  auto it = std::find_if(tiles.begin(), tiles.end(),
                         [&](const GridTile& t) { return t.role == TileRole::Belt && t.id == id; });
  return it == tiles.end() ? nullptr : &*it;
}

// Belt tiles met stepping from `start`, each taken once.
std::vector<std::string> belt_walk(const GridTile& start, int dx, int dy, const std::vector<GridTile>& tiles) {
  std::vector<std::string> out;
  int64_t cx = start.x;
  int64_t cy = start.y;
  for (;;) {
    cx += dx;
    cy += dy;
    const GridTile* next = first_covering(tiles, cx, cy, [&](const GridTile& t) {
      return t.role == TileRole::Belt && t.id != start.id && std::find(out.begin(), out.end(), t.id) == out.end();
    });
    if (next == nullptr) return out;
    out.push_back(next->id);
  }
}

std::vector<std::string> line_through(const GridTile& tile, int dx, int dy, const std::vector<GridTile>& tiles) {
  std::vector<std::string> line = belt_walk(tile, -dx, -dy, tiles);
  std::reverse(line.begin(), line.end());
  line.push_back(tile.id);
  const std::vector<std::string> forward = belt_walk(tile, dx, dy, tiles);
  line.insert(line.end(), forward.begin(), forward.end());
  return line;
}

int sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

bool stands_below(const GridTile& loader, const GridTile& machine) {
  return static_cast<int64_t>(loader.y) >= static_cast<int64_t>(machine.y) + machine.height;
}

bool has_available(const Folded& f, const std::string& belt_id) {
  const BeltState* belt = find_in(f.belts, belt_id);
  return belt != nullptr && std::any_of(belt->entries.begin(), belt->entries.end(), [](const BeltEntry& e) {
           return std::holds_alternative<EntryAvailable>(e.state);
         });
}

size_t chest_items(const Folded& f, const std::string& chest_id) {
  const ChestState* chest = find_in(f.chests, chest_id);
  return chest == nullptr ? 0 : chest->inventory.size();
}

// Whether the machine behind has something for this loader: an agent's
// errors go down, everything else sideways; a lab's rejects go down.
bool machine_offers(const Folded& f, const GridTile& machine, const GridTile& loader) {
  const bool below = stands_below(loader, machine);
  if (machine.role == TileRole::Agent) {
    const AgentFold* agent = find_in(f.agents, machine.id);
    if (agent == nullptr || !agent->output) return false;
    return (agent->output->kind == Kind::Error) == below;
  }
  const LabFold* lab = find_in(f.labs, machine.id);
  if (lab == nullptr || !lab->tray) return false;
  const bool rejected = lab->tray->eval && lab->tray->eval->disposition == EvalDisposition::Reject;
  return rejected == below;
}

std::optional<LoaderStatus> input_status(const Folded& f, const GridTile& loader, const GridTile& behind) {
  switch (behind.role) {
    case TileRole::Belt:
      if (has_available(f, behind.id)) return std::nullopt;
      return StatusInputEmpty{"belt"};
    case TileRole::Chest:
      if (chest_items(f, behind.id) > 0) return std::nullopt;
      return StatusInputEmpty{"chest"};
    case TileRole::Table:
      return StatusInputEmpty{"table"};
    case TileRole::Agent:
    case TileRole::Lab:
      if (machine_offers(f, behind, loader)) return std::nullopt;
      return StatusInputEmpty{behind.role == TileRole::Agent ? "agent" : "lab"};
    case TileRole::Other:
      break;
  }
  return StatusNoInputSide{};
}

std::optional<LoaderStatus> output_status(const Folded& f, const std::optional<GridTile>& ahead) {
  if (!ahead) return StatusNoOutputSide{};
  switch (ahead->role) {
    case TileRole::Agent:
    case TileRole::Lab:
      return StatusWaitingForMachine{};
    case TileRole::Belt:
      if (has_available(f, ahead->id)) return StatusOutputFull{"belt"};
      return std::nullopt;
    case TileRole::Chest: {
      const int64_t area = std::max<int64_t>(static_cast<int64_t>(ahead->width) * ahead->height, 1);
      if (static_cast<int64_t>(chest_items(f, ahead->id)) >= area * 8) return StatusOutputFull{"chest"};
      return std::nullopt;
    }
    case TileRole::Table:
      return std::nullopt;
    case TileRole::Other:
      break;
  }
  return StatusNoOutputSide{};
}

}  // namespace

bool cell_in_node_rect(const GridTile& tile, int32_t cx, int32_t cy) { return covers(tile, cx, cy); }

Neighbours adjacent_node_in_direction(const GridTile& tile, Direction d, const std::vector<GridTile>& tiles) {
  const int i = static_cast<int>(d);
  auto other = [&](const GridTile& t) { return t.id != tile.id; };
  Neighbours out;
  if (const GridTile* b = first_covering(tiles, int64_t{tile.x} - kDx[i], int64_t{tile.y} - kDy[i], other))
    out.behind = *b;
  if (const GridTile* a = first_covering(tiles, int64_t{tile.x} + kDx[i], int64_t{tile.y} + kDy[i], other))
    out.ahead = *a;
  return out;
}

std::vector<std::string> chain_away_from_cell(const std::string& id, GridCell reference,
                                              const std::vector<GridTile>& tiles) {
  const GridTile* start = find_belt_tile(tiles, id);
  if (start == nullptr) return {};
  std::vector<std::string> out{id};
  if (start->x == reference.x && start->y == reference.y) return out;
  const int dx = start->x == reference.x ? 0 : sign(int64_t{start->x} - reference.x);
  const int dy = start->x == reference.x ? sign(int64_t{start->y} - reference.y) : 0;
  int64_t cx = start->x;
  int64_t cy = start->y;
  while (out.size() <= tiles.size()) {
    cx += dx;
    cy += dy;
    const GridTile* next = first_covering(
        tiles, cx, cy, [&](const GridTile& t) { return t.role == TileRole::Belt && t.id != out.back(); });
    if (next == nullptr) break;
    out.push_back(next->id);
  }
  return out;
}

std::vector<std::string> straight_run_ids(const std::string& id, const std::vector<GridTile>& tiles) {
  const GridTile* tile = find_belt_tile(tiles, id);
  if (tile == nullptr) return {};
  std::vector<std::string> horizontal = line_through(*tile, 1, 0, tiles);
  std::vector<std::string> vertical = line_through(*tile, 0, 1, tiles);
  return vertical.size() > horizontal.size() ? vertical : horizontal;
}

std::optional<LoaderStatus> loader_status(const Folded& folded, const GridTile& loader, std::optional<Direction> facing,
                                          const std::vector<GridTile>& tiles) {
  const Neighbours n = adjacent_node_in_direction(loader, facing.value_or(Direction::Right), tiles);
  if (!n.behind) return std::nullopt;
  const LoaderFold* fold = find_in(folded.loaders, loader.id);
  const bool holding = fold != nullptr && fold->holding.has_value();
  return holding ? output_status(folded, n.ahead) : input_status(folded, loader, *n.behind);
}

std::string loader_status_line(const LoaderStatus& status) {
  struct Line {
    std::string operator()(const StatusInputEmpty& s) const {
      return fmt::format("hand EMPTY and its input {} has nothing to give", s.kind);
    }
    std::string operator()(const StatusOutputFull& s) const {
      return fmt::format(
          "HOLDING a package and its output {} cannot accept it (full) — the loader keeps holding; nothing is put "
          "back",
          s.kind);
    }
    std::string operator()(const StatusNoOutputSide&) const {
      return "HOLDING a package with NO output side placed — attach a Belt, Agent or Chest to its output edge";
    }
    std::string operator()(const StatusNoInputSide&) const {
      return "has no input side placed — this tile is not part of anything";
    }
    std::string operator()(const StatusWaitingForMachine&) const {
      return "HOLDING for the machine ahead — an agent takes its own input when its slot is empty, so this jaxo "
             "waits with the package rather than pushing it (not a fault)";
    }
  };
  return std::visit(Line{}, status);
}

}  // namespace vumo::core::es
