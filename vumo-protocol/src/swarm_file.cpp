#include "vumo/protocol/swarm_file.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "vumo/base/utf8.hpp"

namespace vumo::protocol {

using base::Err;
using base::Result;

namespace {

bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool overlaps64(int64_t ax, int64_t ay, int64_t aw, int64_t ah, const GridRect& b) {
  return ax < int64_t{b.x} + b.w && int64_t{b.x} < ax + aw && ay < int64_t{b.y} + b.h &&
         int64_t{b.y} < ay + ah;
}

// A candidate anchor fits when every agent lands inside the 32-bit grid and
// clear of every occupied rectangle.
bool anchor_fits(const SwarmFile& file, int64_t cx, int64_t cy, const std::vector<GridRect>& occupied) {
  for (const auto& a : file.agents) {
    const int64_t x = cx + a.gx;
    const int64_t y = cy + a.gy;
    if (!fits_i32(x) || !fits_i32(y)) return false;
    for (const auto& r : occupied)
      if (overlaps64(x, y, a.width, a.height, r)) return false;
  }
  return true;
}

// Ring order: radius 0, 1, ...; within a ring rows top to bottom; the top and
// bottom rows left to right, the rows between only their two ends.
std::optional<std::pair<int64_t, int64_t>> find_anchor(const SwarmFile& file, int32_t ax, int32_t ay,
                                                       const std::vector<GridRect>& occupied) {
  for (int64_t r = 0; r <= kSwarmStampSearchRadius; ++r) {
    for (int64_t dy = -r; dy <= r; ++dy) {
      const bool full_row = dy == -r || dy == r;
      const int64_t step = full_row ? 1 : (r == 0 ? 1 : 2 * r);
      for (int64_t dx = -r; dx <= r; dx += step) {
        const int64_t cx = int64_t{ax} + dx;
        const int64_t cy = int64_t{ay} + dy;
        if (!fits_i32(cx) || !fits_i32(cy)) continue;
        if (anchor_fits(file, cx, cy, occupied)) return std::pair{cx, cy};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool grid_rects_overlap(const GridRect& a, const GridRect& b) { return overlaps64(a.x, a.y, a.w, a.h, b); }

Result<void> validate_swarm_file(const SwarmFile& file) {
  std::set<std::string_view> seen;
  for (const auto& a : file.agents) {
    if (base::utf8_trim(a.id).empty()) return Err("swarm file: an agent has a blank id");
    if (!seen.insert(a.id).second) return Err("swarm file: duplicate agent id '{}'", a.id);
  }
  for (const auto& w : file.wires) {
    if (w.from == w.to) return Err("swarm file: self-wire on '{}'", w.from);
    if (!seen.count(w.from))
      return Err("swarm file: wire '{}' -> '{}' references unknown node '{}'", w.from, w.to, w.from);
    if (!seen.count(w.to))
      return Err("swarm file: wire '{}' -> '{}' references unknown node '{}'", w.from, w.to, w.to);
  }
  return base::Ok();
}

Result<StampPlan> stamp_swarm_file(const SwarmFile& file, int32_t ax, int32_t ay,
                                   const std::vector<GridRect>& occupied,
                                   const std::set<std::string>& existing_ids,
                                   const StampIdGenerator& next_id) {
  VUMO_TRY(validate_swarm_file(file));

  StampPlan plan;
  plan.anchor = {ax, ay};
  if (!occupied.empty() && !file.agents.empty()) {
    auto found = find_anchor(file, ax, ay, occupied);
    if (!found)
      return Err("stamp: no free space within {} cells of ({},{})", kSwarmStampSearchRadius, ax, ay);
    plan.anchor = {static_cast<int32_t>(found->first), static_cast<int32_t>(found->second)};
  }

  std::set<std::string> own_ids;
  for (const auto& a : file.agents) own_ids.insert(a.id);
  std::set<std::string> minted;
  for (const auto& a : file.agents) {
    std::string fresh;
    bool ok = false;
    for (int attempt = 0; attempt <= kSwarmStampIdRetries; ++attempt) {
      auto id = next_id();
      if (!id) return std::move(id).take_error();
      fresh = std::move(*id);
      if (!existing_ids.count(fresh) && !minted.count(fresh) && !own_ids.count(fresh)) {
        ok = true;
        break;
      }
    }
    if (!ok) return Err("stamp: could not mint a fresh id for '{}' ({} collisions)", a.id, kSwarmStampIdRetries);
    minted.insert(fresh);
    plan.id_map[a.id] = fresh;
  }

  for (const auto& a : file.agents) {
    const int64_t x = int64_t{plan.anchor.first} + a.gx;
    const int64_t y = int64_t{plan.anchor.second} + a.gy;
    if (!fits_i32(x) || !fits_i32(y))
      return Err("stamp: agent '{}' would leave the grid at ({},{})", a.id, x, y);
    SwarmAgent placed = a;
    placed.id = plan.id_map.at(a.id);
    placed.gx = static_cast<int32_t>(x);
    placed.gy = static_cast<int32_t>(y);
    plan.agents.push_back(std::move(placed));
  }
  for (const auto& w : file.wires)
    plan.wires.push_back(SwarmWire{plan.id_map.at(w.from), plan.id_map.at(w.to), w.value});
  return plan;
}

StampIdGenerator recorded_id_generator(std::vector<std::string> ids) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, size_t>>(std::move(ids), 0);
  return [state]() -> Result<std::string> {
    if (state->second >= state->first.size()) return Err("stamp replay: ran out of recorded node ids");
    return state->first[state->second++];
  };
}

std::string room_path_prefix(const RoomKey& key) { return fmt::format("rooms/{}/{}/", key.room, key.principal); }
std::string room_scope_prefix(const RoomKey& key) { return fmt::format("rooms/{}/", key.room); }

}  // namespace vumo::protocol
