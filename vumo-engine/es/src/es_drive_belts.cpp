// Belts on the board: a belt tile that goes drops its cargo as litter and a
// belt placed over litter adopts it, litter shows as floor-item entities,
// packages advance tile to tile by facing, and FULL belts are reported.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "es_drive_internal.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/engine/board/board_resources.hpp"

namespace vumo::engine::es {

namespace pc = protocol;

uint64_t belt_capacity(const std::string& belt_id, const std::vector<core::es::GridTile>& tiles) {
  return std::max<uint64_t>(core::es::straight_run_ids(belt_id, tiles).size(), 8);
}

void step_belts_removed_placed(FrameCtx& f) {
  // No belt now and none last frame: none was removed or placed.
  if (f.s.census_kinds[static_cast<size_t>(EsTileKind::Belt)] == 0 && f.s.belt_cells.empty()) return;
  std::unordered_map<std::string, CellXY> current;
  for (const auto& t : f.census)
    if (t.kind == EsTileKind::Belt) current.emplace(t.id, CellXY{t.x, t.y});
  if (f.s.engine) {
    auto& engine = *f.s.engine;
    const std::string gap30(30, ' ');
    for (const auto& [id, cell] : f.s.belt_cells) {
      if (current.count(id) != 0 || core::es::belt_available_count(engine, id) == 0) continue;
      auto n = core::es::delete_belt(engine, id, {core::es::GridCell{cell.x, cell.y}});
      if (!n) {
        drive_log(
            f.w, LogLevel::kWarning,
            fmt::format(
                "ES belt {}: tile removed but the floor drop{}FAILED: {} — cargo remains in the fold, unaddressed", id,
                gap30, core::es::display_es_error(n.error())));
        continue;
      }
      drive_log(f.w, LogLevel::kInfo,
                fmt::format("ES belt {}: tile removed with {} package(s){}aboard — cargo dropped to the FLOOR at ({}, "
                            "{}), intact",
                            id, *n, gap30, cell.x, cell.y));
    }
    const std::string gap26(26, ' ');
    for (const auto& [id, cell] : current) {
      if (f.s.belt_cells.count(id) != 0 || core::es::belt_available_count(engine, id) != 0) continue;
      auto n = core::es::floor_adopt(engine, id, core::es::GridCell{cell.x, cell.y}, 1);
      if (!n) {
        drive_log(f.w, LogLevel::kWarning,
                  fmt::format("ES belt {}: adoption FAILED: {} — litter stays{}grounded, liftable", id,
                              core::es::display_es_error(n.error()), gap26));
      } else if (*n > 0) {
        drive_log(f.w, LogLevel::kInfo,
                  fmt::format("ES belt {}: placed over litter — {} package(s){}POPPED BACK on top at ({}, {})", id, *n,
                              gap26, cell.x, cell.y));
      }
    }
  }
  f.s.belt_cells = std::move(current);
}

std::vector<core::es::CutMove> v2_cut_moves(const core::es::EsEngine& engine, const std::vector<EsTile>& census) {
  std::vector<core::es::CutMove> moves;
  const auto grid = grid_tiles(census);
  auto cell_of = [&census](const std::string& id, CellXY fallback) {
    for (const auto& t : census)
      if (t.id == id) return CellXY{t.x, t.y};
    return fallback;
  };
  for (const auto& belt : census) {
    if (belt.kind != EsTileKind::Belt) continue;
    const auto contents = core::es::belt_contents(engine, belt.id);
    if (contents.empty()) continue;
    core::es::GridCell ref{0, 0};
    for (const auto& t : census) {
      if (t.kind == EsTileKind::Loader && std::abs(t.x - belt.x) + std::abs(t.y - belt.y) == 1) {
        ref = core::es::GridCell{t.x, t.y};
        break;
      }
    }
    auto chain = core::es::chain_away_from_cell(belt.id, ref, grid);
    if (chain.empty()) chain.push_back(belt.id);
    const size_t n = chain.size();
    const CellXY own{belt.x, belt.y};
    for (size_t k = 0; k < contents.size(); ++k) {
      core::es::CutMove m;
      m.from_belt = belt.id;
      m.item_id = contents[k].envelope.item_id;
      if (k < n) {
        m.to_belt = chain[n - 1 - k];
        const CellXY c = cell_of(chain[n - 1 - k], own);
        m.cell = core::es::GridCell{c.x, c.y};
      } else {
        const CellXY c = cell_of(chain[n - 1 - ((k - n) % n)], own);
        m.cell = core::es::GridCell{c.x, c.y};
      }
      moves.push_back(std::move(m));
    }
  }
  std::unordered_set<std::string> ids;
  for (const auto& t : census) ids.insert(t.id);
  for (const auto& [belt_id, contents] : core::es::all_belt_contents(engine)) {
    if (ids.count(belt_id) != 0) continue;
    for (const auto& entry : contents) {
      core::es::CutMove m;
      m.from_belt = belt_id;
      m.item_id = entry.envelope.item_id;
      moves.push_back(std::move(m));
    }
  }
  return moves;
}

void step_v2_cut(FrameCtx& f) {
  if (!f.s.engine || core::es::v2_cut_done(*f.s.engine)) return;
  auto moves = v2_cut_moves(*f.s.engine, f.census);
  const auto onto = std::count_if(moves.begin(), moves.end(), [](const core::es::CutMove& m) { return m.to_belt; });
  const auto floor = static_cast<long>(moves.size()) - onto;
  if (auto r = core::es::belt_v2_cut(*f.s.engine, std::move(moves)); !r) {
    drive_log(f.w, LogLevel::kWarning, fmt::format("v2 cut refused/failed: {}", core::es::display_es_error(r.error())));
    return;
  }
  drive_log(f.w, LogLevel::kInfo,
            fmt::format("THE V2 CUT: {} package(s) redistributed onto tiles,{}{} to the floor — runs are no longer "
                        "objects",
                        onto, std::string(22, ' '), floor));
}

void step_floor_entities(FrameCtx& f) {
  std::vector<core::es::FloorItem> items;
  if (f.s.engine) items = core::es::floor_items(*f.s.engine);
  std::unordered_set<std::string> current;
  for (const auto& item : items) current.insert(item.envelope.item_id);
  for (auto it = f.s.floor_entities.begin(); it != f.s.floor_entities.end();) {
    if (current.count(it->first) != 0) {
      ++it;
      continue;
    }
    f.w.despawn(it->second);
    it = f.s.floor_entities.erase(it);
  }
  for (const auto& item : items) {
    const std::string& id = item.envelope.item_id;
    if (f.s.floor_entities.count(id) != 0) continue;
    ecs::Entity e =
        f.w.spawn(pc::NodeId{id}, pc::NodeName{fmt::format("floor {}", id)}, pc::NodeStyle{pc::Rgb{201, 168, 107}, "📦"},
                  pc::GridPos{item.cell.x, item.cell.y}, pc::GridSize{1, 1},
                  pc::NodeKindTag{pc::ProtocolNodeKind::FloorItem}, board::ReplicateToAll{});
    f.s.floor_entities.emplace(id, e);
  }
}

namespace {

// The first census tile covering the cell ahead of `b`.
const EsTile* tile_ahead(const FrameCtx& f, const EsTile& b, CellXY& target) {
  const CellXY d = step_of(facing_of(f.w, b.entity));
  target = CellXY{b.x + d.x, b.y + d.y};
  const auto i = f.cells.first_covering(target.x, target.y);
  return i ? &f.census[*i] : nullptr;
}

bool faces_back(const FrameCtx& f, const EsTile& t, const EsTile& b) {
  const CellXY d = step_of(facing_of(f.w, t.entity));
  return t.x + d.x == b.x && t.y + d.y == b.y;
}

}  // namespace

void step_belt_advance(FrameCtx& f) {
  if (!f.s.engine) return;
  auto& engine = *f.s.engine;
  const auto belts = tiles_of_kind(f, EsTileKind::Belt);
  std::unordered_set<std::string> received;
  const size_t passes = std::max<size_t>(belts.size(), 1);
  for (size_t pass = 0; pass < passes; ++pass) {
    bool moved = false;
    for (const EsTile* b : belts) {
      if (received.count(b->id) != 0 || core::es::belt_available_count(engine, b->id) == 0) continue;
      CellXY target;
      const EsTile* t = tile_ahead(f, *b, target);
      if (t == nullptr || t->kind != EsTileKind::Belt) continue;
      if (core::es::belt_available_count(engine, t->id) != 0 || faces_back(f, *t, *b)) continue;
      auto r = core::es::belt_advance(engine, b->id, t->id, 1);
      if (!r) {
        drive_log(f.w, LogLevel::kWarning,
                  fmt::format("ES belt {}: advance FAILED: {}", b->id, core::es::display_es_error(r.error())));
        continue;
      }
      if (*r) {
        received.insert(t->id);
        moved = true;
      }
    }
    if (!moved) break;
  }
  std::unordered_map<std::string, uint8_t> notes;
  const std::string gap(26, ' ');
  for (const EsTile* b : belts) {
    CellXY target;
    const EsTile* t = tile_ahead(f, *b, target);
    const bool holding = core::es::belt_available_count(engine, b->id) > 0;
    uint8_t note = 0;
    if (t == nullptr) {
      note = holding ? 1 : 0;
    } else if (t->kind == EsTileKind::Belt && faces_back(f, *t, *b)) {
      note = holding ? 2 : 0;
    }
    notes.emplace(b->id, note);
    auto old = f.s.belt_notes.find(b->id);
    if (old != f.s.belt_notes.end() && old->second == note) continue;
    if (note == 2) {
      drive_log(f.w, LogLevel::kWarning,
                fmt::format("ES belt {}: JAM — facing a belt that faces back;{}nothing can move until one of them is "
                            "rotated",
                            b->id, gap));
    } else if (note == 1) {
      drive_log(f.w, LogLevel::kInfo,
                fmt::format("ES belt {}: END OF LINE — holding, awaiting a taker{}(healthy terminus, not a jam)", b->id,
                            gap));
    }
  }
  f.s.belt_notes = std::move(notes);
}

void step_belt_fullness(FrameCtx& f) {
  if (!f.s.engine || !census_has(f, EsTileKind::Belt)) return;
  auto& engine = *f.s.engine;
  for (const auto& t : f.census) {
    if (t.kind != EsTileKind::Belt) continue;
    const uint64_t depth = core::es::belt_available_count(engine, t.id);
    // Every capacity is at least 8: only a deeper belt needs its run measured.
    const bool room = depth < 8 || core::es::belt_has_room(engine, t.id, belt_capacity(t.id, f.grid));
    const bool was_full = f.s.full_belts.count(t.id) != 0;
    if (was_full && room) {
      f.s.full_belts.erase(t.id);
      drive_log(f.w, LogLevel::kInfo,
                fmt::format("ES belt {}: no longer full (depth={}) — ticks onto it resume", t.id, depth));
    } else if (!was_full && !room) {
      f.s.full_belts.insert(t.id);
      drive_log(f.w, LogLevel::kWarning,
                fmt::format("ES belt {}: FULL (depth={}) — every tick onto it is now SILENTLY REFUSED (AL1 journals "
                            "nothing for a refused tick). The head package is not being consumed: nothing downstream "
                            "is pulling from this belt.",
                            t.id, depth));
    }
  }
}

}  // namespace vumo::engine::es
