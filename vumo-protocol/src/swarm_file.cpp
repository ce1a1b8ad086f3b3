#include "vumo/protocol/swarm_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "vumo/base/utf8.hpp"

namespace vumo::protocol {

using base::Err;
using base::Result;

namespace {

bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool overlaps64(int64_t ax, int64_t ay, int64_t aw, int64_t ah, const GridRect& b) {
  return ax < int64_t{b.x} + b.w && int64_t{b.x} < ax + aw && ay < int64_t{b.y} + b.h && int64_t{b.y} < ay + ah;
}

// The anchors of the search square around (ax, ay) that put some agent on an
// occupied cell. Each agent and rectangle rule out one rectangle of anchors;
// those are summed into a grid of counts over the square, so finding the
// anchor costs agents times rectangles plus the square, never their product
// (a large file on a full board would otherwise hold the frame for minutes).
class BlockedAnchors {
 public:
  static constexpr int64_t kSide = 2 * int64_t{kSwarmStampSearchRadius} + 1;

  // Anchors outside [lo, hi] on either axis put some agent off the grid and
  // count as blocked too, so the search looks at one cell per candidate.
  BlockedAnchors(const SwarmFile& file, int64_t ax, int64_t ay, const std::vector<GridRect>& occupied,
                 std::pair<int64_t, int64_t> lo, std::pair<int64_t, int64_t> hi)
      : x0_(ax - kSwarmStampSearchRadius), y0_(ay - kSwarmStampSearchRadius) {
    // Differences with one spare row and column for the far edges.
    std::vector<int32_t> diff(static_cast<size_t>((kSide + 1) * (kSide + 1)), 0);
    auto at = [&](int64_t x, int64_t y) -> int32_t& { return diff[static_cast<size_t>(y * (kSide + 1) + x)]; };
    for (const auto& a : file.agents) {
      for (const auto& r : occupied) {
        // An anchor c puts the agent on the rectangle when
        // r.x < c + gx + width and c + gx < r.x + r.w, and the same for y.
        const int64_t lx = std::max(int64_t{r.x} - a.gx - a.width + 1, x0_) - x0_;
        const int64_t hx = std::min(int64_t{r.x} + r.w - a.gx - 1, x0_ + kSide - 1) - x0_;
        const int64_t ly = std::max(int64_t{r.y} - a.gy - a.height + 1, y0_) - y0_;
        const int64_t hy = std::min(int64_t{r.y} + r.h - a.gy - 1, y0_ + kSide - 1) - y0_;
        if (lx > hx || ly > hy) continue;
        ++at(lx, ly);
        --at(hx + 1, ly);
        --at(lx, hy + 1);
        ++at(hx + 1, hy + 1);
      }
    }
    blocked_.assign(static_cast<size_t>(kSide * kSide), 0);
    std::vector<int32_t> column(static_cast<size_t>(kSide), 0);  // running sums down each column
    for (int64_t y = 0; y < kSide; ++y) {
      int32_t row = 0;
      const bool row_in = y0_ + y >= lo.second && y0_ + y <= hi.second;
      for (int64_t x = 0; x < kSide; ++x) {
        row += at(x, y);
        column[static_cast<size_t>(x)] += row;
        const bool in = row_in && x0_ + x >= lo.first && x0_ + x <= hi.first;
        blocked_[static_cast<size_t>(y * kSide + x)] = !in || column[static_cast<size_t>(x)] != 0;
      }
    }
  }

  // (cx, cy) lies in the square.
  bool blocked(int64_t cx, int64_t cy) const { return blocked_[static_cast<size_t>((cy - y0_) * kSide + (cx - x0_))]; }

 private:
  int64_t x0_;
  int64_t y0_;
  std::vector<uint8_t> blocked_;
};

// Ring order: radius 0, 1, ...; within a ring rows top to bottom; the top and
// bottom rows left to right, the rows between only their two ends. An anchor
// fits when every agent lands inside the 32-bit grid and clear of every
// occupied rectangle.
std::optional<std::pair<int64_t, int64_t>> find_anchor(const SwarmFile& file, int32_t ax, int32_t ay,
                                                       const std::vector<GridRect>& occupied) {
  // Only a file with agents is searched for.
  int64_t min_gx = file.agents.front().gx, max_gx = min_gx;
  int64_t min_gy = file.agents.front().gy, max_gy = min_gy;
  for (const auto& a : file.agents) {
    min_gx = std::min<int64_t>(min_gx, a.gx);
    max_gx = std::max<int64_t>(max_gx, a.gx);
    min_gy = std::min<int64_t>(min_gy, a.gy);
    max_gy = std::max<int64_t>(max_gy, a.gy);
  }
  // The anchors that keep the anchor itself and every agent inside the grid.
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const std::pair<int64_t, int64_t> lo{std::max(kMin, kMin - min_gx), std::max(kMin, kMin - min_gy)};
  const std::pair<int64_t, int64_t> hi{std::min(kMax, kMax - max_gx), std::min(kMax, kMax - max_gy)};
  const BlockedAnchors blocked(file, ax, ay, occupied, lo, hi);
  for (int64_t r = 0; r <= kSwarmStampSearchRadius; ++r) {
    for (int64_t dy = -r; dy <= r; ++dy) {
      const bool full_row = dy == -r || dy == r;
      const int64_t step = full_row ? 1 : (r == 0 ? 1 : 2 * r);
      for (int64_t dx = -r; dx <= r; dx += step) {
        const int64_t cx = int64_t{ax} + dx;
        const int64_t cy = int64_t{ay} + dy;
        if (!blocked.blocked(cx, cy)) return std::pair{cx, cy};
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
    if (!seen.count(w.to)) return Err("swarm file: wire '{}' -> '{}' references unknown node '{}'", w.from, w.to, w.to);
  }
  return base::Ok();
}

Result<StampPlan> stamp_swarm_file(const SwarmFile& file, int32_t ax, int32_t ay, const std::vector<GridRect>& occupied,
                                   const std::set<std::string>& existing_ids, const StampIdGenerator& next_id) {
  VUMO_TRY(validate_swarm_file(file));

  StampPlan plan;
  plan.anchor = {ax, ay};
  if (!occupied.empty() && !file.agents.empty()) {
    auto found = find_anchor(file, ax, ay, occupied);
    if (!found) return Err("stamp: no free space within {} cells of ({},{})", kSwarmStampSearchRadius, ax, ay);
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
    if (!fits_i32(x) || !fits_i32(y)) return Err("stamp: agent '{}' would leave the grid at ({},{})", a.id, x, y);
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
