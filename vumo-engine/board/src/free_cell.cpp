#include "vumo/engine/board/free_cell.hpp"

#include <vector>

namespace vumo::engine::board {

namespace {

// 64-bit arithmetic: cells near the ends of the 32-bit range must not wrap.
bool footprint_free(int64_t x, int64_t y, const std::vector<protocol::GridRect>& rects) {
  for (const auto& r : rects) {
    if (x + 2 > r.x && x < int64_t{r.x} + r.w && y + 2 > r.y && y < int64_t{r.y} + r.h) return false;
  }
  return true;
}

int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

std::pair<int32_t, int32_t> find_free_cell(const core::GridSnapshot& snapshot,
                                           const std::optional<std::string>& anchor_id) {
  int64_t sx = 0, sy = 0;
  if (anchor_id) {
    for (const auto& a : snapshot.agents) {
      if (a.id != *anchor_id) continue;
      if (!a.unplaced) {
        sx = int64_t{a.gx} + a.width;
        sy = a.gy;
      }
      break;
    }
  }
  const auto start = std::make_pair(clamp32(sx), clamp32(sy));
  const auto rects = core::occupied_rects(snapshot);
  if (rects.empty()) return start;
  for (int64_t r = 0; r <= kFreeCellMaxRadius; ++r) {
    for (int64_t dy = -r; dy <= r; ++dy) {
      const bool full_row = dy == -r || dy == r;
      for (int64_t dx = -r; dx <= r; dx += (full_row || r == 0) ? 1 : 2 * r) {
        const int64_t x = sx + dx, y = sy + dy;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
        if (footprint_free(x, y, rects)) return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
      }
    }
  }
  return start;
}

std::set<std::string> taken_node_ids(const core::GridSnapshot& snapshot) {
  std::set<std::string> ids;
  for (const auto& a : snapshot.agents) ids.insert(a.id);
  for (const auto& p : snapshot.pipes) ids.insert(p.id);
  return ids;
}

}  // namespace vumo::engine::board
