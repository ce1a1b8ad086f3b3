#include "vumo/engine/es/es_drive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "es_drive_internal.hpp"
#include "es_drive_narration.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"
#include "vumo/core/es/es_advance.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/engine/board/board_resources.hpp"

namespace vumo::engine::es {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;

void drive_log(ecs::World& w, LogLevel level, const std::string& text) {
  board::board_log(w, level, "[engine] " + text);
}

EsTileKind es_tile_kind(Kind tag) {
  switch (tag) {
    case Kind::Agent:
      return EsTileKind::Agent;
    case Kind::Loop:
      return EsTileKind::Loop;
    case Kind::Table:
      return EsTileKind::Table;
    case Kind::Belt:
      return EsTileKind::Belt;
    case Kind::Chest:
      return EsTileKind::Chest;
    case Kind::Loader:
      return EsTileKind::Loader;
    case Kind::Lab:
      return EsTileKind::Lab;
    default:
      return EsTileKind::Other;
  }
}

std::vector<EsTile> tile_census(ecs::World& w) {
  std::vector<EsTile> out;
  out.reserve(w.entity_count());  // growing would move every id of a big board several times
  for (auto [e, id, tag, pos] : w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos>()) {
    if (w.has<pc::Unplaced>(e)) continue;
    EsTile t{id.value, pos.x, pos.y, 1, 1, es_tile_kind(tag.value), e};
    if (const auto* size = w.get<pc::GridSize>(e)) {
      t.width = size->width;
      t.height = size->height;
    }
    out.push_back(std::move(t));
  }
  return out;
}

static core::es::TileRole role_of(EsTileKind k) {
  switch (k) {
    case EsTileKind::Belt:
      return core::es::TileRole::Belt;
    case EsTileKind::Agent:
      return core::es::TileRole::Agent;
    case EsTileKind::Chest:
      return core::es::TileRole::Chest;
    case EsTileKind::Table:
      return core::es::TileRole::Table;
    case EsTileKind::Lab:
      return core::es::TileRole::Lab;
    default:
      return core::es::TileRole::Other;
  }
}

std::vector<core::es::GridTile> grid_tiles(const std::vector<EsTile>& census) {
  std::vector<core::es::GridTile> out;
  out.reserve(census.size());
  for (const auto& t : census) out.push_back(core::es::GridTile{t.id, t.x, t.y, t.width, t.height, role_of(t.kind)});
  return out;
}

core::Direction facing_of(ecs::World& w, ecs::Entity e) {
  if (const auto* o = w.get<pc::Orientation>(e)) return static_cast<core::Direction>(static_cast<uint8_t>(o->value));
  return core::Direction::Right;
}

CellXY step_of(core::Direction d) {
  static constexpr int32_t kDx[] = {0, 0, -1, 1};
  static constexpr int32_t kDy[] = {-1, 1, 0, 0};
  const auto i = static_cast<size_t>(d) & 3;
  return CellXY{kDx[i], kDy[i]};
}

uint64_t clock_delta(uint64_t& remainder) {
  remainder += 1000;
  const uint64_t delta = remainder / 64;
  remainder %= 64;
  return delta;
}

bool status_line_changed(DriveState& s, const std::string& key, std::string_view line) {
  auto it = s.status_lines.find(key);
  if (it != s.status_lines.end() && it->second == line) return false;
  s.status_lines[key] = std::string(line);
  return true;
}

void count_census_kinds(DriveState& s, const std::vector<EsTile>& census) {
  s.census_kinds = {};
  for (const EsTile& t : census) ++s.census_kinds[static_cast<size_t>(t.kind)];
}

std::vector<const EsTile*> tiles_of_kind(const FrameCtx& f, EsTileKind kind) {
  std::vector<const EsTile*> out;
  if (!census_has(f, kind)) return out;
  for (const auto& t : f.census)
    if (t.kind == kind) out.push_back(&t);
  std::stable_sort(out.begin(), out.end(), [](const EsTile* a, const EsTile* b) { return a->id < b->id; });
  return out;
}

namespace {

uint64_t cell_key(int64_t x, int64_t y) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}

}  // namespace

CellIndex::CellIndex(const std::vector<core::es::GridTile>& grid) : grid_(&grid) {}

void CellIndex::build() const {
  built_ = true;
  if (grid_ == nullptr) return;
  const auto& grid = *grid_;
  cells_.reserve(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) {
    const auto& t = grid[i];
    const int64_t w = std::max(t.width, 1);
    const int64_t h = std::max(t.height, 1);
    if (w * h > 64) {
      large_.push_back(i);
      continue;
    }
    for (int64_t dx = 0; dx < w; ++dx)
      for (int64_t dy = 0; dy < h; ++dy) cells_.emplace(cell_key(int64_t{t.x} + dx, int64_t{t.y} + dy), i);
  }
}

std::optional<size_t> CellIndex::first_covering(int32_t x, int32_t y) const {
  if (!built_) build();
  std::optional<size_t> best;
  if (auto it = cells_.find(cell_key(x, y)); it != cells_.end()) best = it->second;
  for (size_t i : large_) {
    if (best && i > *best) break;
    if (core::es::cell_in_node_rect((*grid_)[i], x, y)) return i;
  }
  return best;
}

namespace {

// Step 3: a changed published topology opens the fold when it is not open yet.
void refresh_topology(ecs::World& w, DriveState& s, const board::Chain& chain) {
  const auto* published = w.get_resource<PublishedTopology>();
  DriveState::TopologyCopy copy;
  if (published != nullptr) copy = {published->atoms, published->diagnostics};
  if (s.topology_seen && *s.topology_seen == copy) return;
  if (!s.engine) {
    auto opened = core::es::open_world_fold_from(
        chain.link(), load_saved_fold(w),
        w.get_resource<EngineLog>() != nullptr ? w.get_resource<EngineLog>()->as_log("engine") : base::Log());
    if (!opened) {
      drive_log(w, LogLevel::kError,
                fmt::format("ES world fold FAILED to open: {}", core::es::display_es_error(opened.error())));
    } else {
      const core::es::FoldOpening how = opened->opening;
      core::es::EsEngine engine = std::move(opened->engine);
      if (how.refused) note_saved_fold_refused(w, saved_fold_location(w).value_or("?"), *how.refused);
      core::es::set_loop_emission_flag(engine, true);
      core::es::set_skip_loader_step(engine, true);
      if (auto n = core::es::chain_integrity_break_seq(engine)) {
        const std::string gap(30, ' ');
        std::string line = fmt::format(
            "ES chain INTEGRITY BREAK at seq {}: prev_hash{}mismatch — possible tampering; the corpus "
            "folded{}PRE-BREAK "
            "state only (records at/after the break{}are refused by construction)",
            *n, gap, gap, gap);
        drive_log(w, LogLevel::kError, line);
        if (auto* warnings = w.get_resource<board::PendingChainWarnings>()) warnings->texts.push_back(line);
      }
      if (how.from_seq) {
        drive_log(w, LogLevel::kInfo,
                  fmt::format("ES world fold OPEN from the checkpoint at seq {} — {} line(s) folded", *how.from_seq,
                              how.records_folded));
      }
      drive_log(w, LogLevel::kInfo,
                "ES world fold OPEN — one fold over the chain, keyed by node id; tiles act because they are placed, "
                "not because a walk succeeded");
      s.engine.emplace(std::move(engine));
      save_fold_with_checkpoints(w);
    }
  }
  s.topology_seen = std::move(copy);
  ++s.topology_changes;
}

// Only cells changed since the census, and no entity got or lost one: each
// moved tile takes its new cell where it stands, in the census and its grid.
// False when the census cannot be brought up to date that way.
bool move_census_tiles(ecs::World& w, DriveState& s) {
  const ecs::Tick since = s.census_tick - 1;
  auto* cells = w.find_storage<pc::GridPos>();
  if (cells == nullptr || cells->removed_since(since) || cells->size() != s.census_cells) return false;
  const auto& entities = cells->entities();
  for (size_t i = 0; i < entities.size(); ++i) {
    if (!cells->ticks_at_slot(i).is_changed(since)) continue;
    const ecs::Entity e = entities[i];
    const uint32_t at = e.index < s.census_at.size() ? s.census_at[e.index] : 0;
    if (at == 0) continue;  // not a tile: unplaced, or without an id or a kind
    EsTile& tile = s.census[at - 1];
    if (tile.entity != e) return false;
    const pc::GridPos& pos = cells->at_slot(i);
    tile.x = pos.x;
    tile.y = pos.y;
    if (!s.grid.empty()) {
      s.grid[at - 1].x = pos.x;
      s.grid[at - 1].y = pos.y;
    }
  }
  s.census_tick = w.change_tick();
  ++s.censuses_taken;
  return true;
}

// Step 5: the census of the last frame stands while no component it is read
// from changed since it was taken (writes later in that frame included).
void refresh_census(ecs::World& w, DriveState& s) {
  if (s.censuses_taken != 0 &&
      !w.touched_since<pc::NodeId, pc::NodeKindTag, pc::GridSize, pc::Unplaced>(s.census_tick - 1)) {
    if (!w.touched_since<pc::GridPos>(s.census_tick - 1) || move_census_tiles(w, s)) return;
  }
  s.census = tile_census(w);
  s.census_tick = w.change_tick();
  ++s.censuses_taken;
  s.census_at.clear();
  count_census_kinds(s, s.census);
  for (size_t i = 0; i < s.census.size(); ++i) {
    const uint32_t index = s.census[i].entity.index;
    if (index >= s.census_at.size()) s.census_at.resize(index + 1, 0);
    s.census_at[index] = static_cast<uint32_t>(i + 1);
  }
  const auto* cells = w.find_storage<pc::GridPos>();
  s.census_cells = cells ? cells->size() : 0;
  // Only belts and loaders look at the grid and its cell index: a board of
  // other tiles is spared a second copy of every id.
  s.grid.clear();
  if (std::any_of(s.census.begin(), s.census.end(),
                  [](const EsTile& t) { return t.kind == EsTileKind::Belt || t.kind == EsTileKind::Loader; }))
    s.grid = grid_tiles(s.census);
}

// Step 15: the engine clock moves 1000 ms per 64 frames. The narration
// window opens just before the engine advances.
NarrationWindow advance_clock(ecs::World& w, DriveState& s, const board::Chain& chain) {
  const NarrationWindow window = open_narration_window(chain);
  const uint64_t delta = clock_delta(s.clock_remainder);
  if (delta == 0 || !s.engine) return window;
  if (auto r = core::es::es_engine_advance(*s.engine, delta); !r) {
    drive_log(w, LogLevel::kError,
              fmt::format("ES world: advance FAILED: {} — records intact", core::es::display_es_error(r.error())));
  }
  return window;
}

// Without a chain nothing is fired: timer attempts would pile up in
// TriggerFired for the life of the process, and API callers would wait out
// their time-out, so both are let go each frame.
void drop_undriven_fires(ecs::World& w) {
  if (auto* fired = w.get_resource<runtime::wires::TriggerFired>()) fired->entries.clear();
  if (auto* rx = w.get_resource<runtime::api::ApiLoopFireRx>()) {
    for (auto& req : rx->rx.drain()) {
      req.reply.send(
          {runtime::api::ApiLoopFireReply::NotFired{"FIRED but the world fold is not open — the fire was DROPPED"}});
    }
  }
}

}  // namespace

void es_drive_frame(ecs::World& w, const DriveLinks& links) {
  // The verdict lines for clients exist with the drive, so no verdict of its
  // first frame is lost before the visuals first run.
  w.init_resource<VerdictLines>();
  auto& s = w.init_resource<DriveState>();
  // 1. first frame
  if (!s.entered) {
    s.entered = true;
    drive_log(w, LogLevel::kInfo, "ES drive: system entered (first tick)");
  }
  // 2. chain handle
  const auto* chain = w.get_resource<board::Chain>();
  if (chain == nullptr || !chain->journaled()) {
    if (!s.no_chain_warned) {
      s.no_chain_warned = true;
      drive_log(w, LogLevel::kWarning,
                "ES DRIVE DISABLED: NO CHAIN HANDLE — the engine has no resolvable events.jsonl, so ES recognizes and "
                "renders (gold chest) while NOTHING IS DRIVEN. This is the branch to check first when the atom looks "
                "complete and the log is silent.");
    }
    drop_undriven_fires(w);
    return;
  }
  const board::Chain chain_copy = *chain;  // shares the log; the world may move resources below
  // 3. topology refresh and world fold
  refresh_topology(w, s, chain_copy);
  FrameCtx f{w, s, {}, {}, CellIndex()};
  // 4. loop pause states
  step_pause_states(f);
  // 5. tile census, lent to the frame and given back at its end
  refresh_census(w, s);
  f.census = std::move(s.census);
  f.grid = std::move(s.grid);
  if (!f.grid.empty()) f.cells = CellIndex(f.grid);
  // 6.-8. belts removed or placed, the v2 cut, litter as entities
  step_belts_removed_placed(f);
  step_v2_cut(f);
  step_floor_entities(f);
  // 9. loaders
  step_loaders(f);
  // 10. belt advance and notes
  step_belt_advance(f);
  // 11. agents: pull, inject, prompt
  step_agents(f);
  // 12. lab subjects for scripts, script and operator verdicts
  step_verdicts(f, links);
  // 13. lab pulls
  step_lab_pulls(f);
  // 14. agent turn edges, consume
  step_turn_edges(f, links);
  // 15. engine clock
  const NarrationWindow window = advance_clock(w, s, chain_copy);
  // 16. belt fullness
  step_belt_fullness(f);
  // 17.-19. script fires, API fires, trigger fires
  PendingApiFires pending;
  step_script_fires(f, links);
  step_api_fires(f, links, pending);
  step_trigger_fires(f, pending);
  // 20. narration of the window, 21. chest seals
  step_narration(f, chain_copy, window);
  step_chest_seals(f);
  s.census = std::move(f.census);
  s.grid = std::move(f.grid);
}

}  // namespace vumo::engine::es
