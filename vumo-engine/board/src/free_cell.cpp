#include "vumo/engine/board/free_cell.hpp"

#include <unordered_map>
#include <vector>

namespace vumo::engine::board {

namespace {

// 64-bit arithmetic: cells near the ends of the 32-bit range must not wrap.
bool overlaps(int64_t x, int64_t y, const protocol::GridRect& r) {
  return x + 2 > r.x && x < int64_t{r.x} + r.w && y + 2 > r.y && y < int64_t{r.y} + r.h;
}

// The rects by the 16 x 16 blocks of footprint corners they can overlap, so
// a footprint is checked against the rects near it only, not the board's
// every node: a rect at (x, y) of w x h overlaps the footprints whose corner
// lies in [x - 1, x + w - 1] x [y - 1, y + h - 1]. A rect over more than 64
// blocks is checked for every footprint.
class RectBlocks {
 public:
  explicit RectBlocks(const std::vector<protocol::GridRect>& rects) : rects_(rects) {
    for (size_t i = 0; i < rects.size(); ++i) {
      const auto& r = rects[i];
      if (r.w < 0 || r.h < 0) continue;  // overlaps no footprint
      const int64_t bx0 = block(int64_t{r.x} - 1), bx1 = block(int64_t{r.x} + r.w - 1);
      const int64_t by0 = block(int64_t{r.y} - 1), by1 = block(int64_t{r.y} + r.h - 1);
      if ((bx1 - bx0 + 1) * (by1 - by0 + 1) > 64) {
        large_.push_back(i);
        continue;
      }
      for (int64_t bx = bx0; bx <= bx1; ++bx)
        for (int64_t by = by0; by <= by1; ++by) blocks_[key(bx, by)].push_back(i);
    }
  }

  bool footprint_free(int64_t x, int64_t y) const {
    for (size_t i : large_)
      if (overlaps(x, y, rects_[i])) return false;
    auto it = blocks_.find(key(block(x), block(y)));
    if (it == blocks_.end()) return true;
    for (size_t i : it->second)
      if (overlaps(x, y, rects_[i])) return false;
    return true;
  }

 private:
  static int64_t block(int64_t v) { return v >> 4; }  // rounds down, negative values too
  static uint64_t key(int64_t bx, int64_t by) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(bx)) << 32) | static_cast<uint32_t>(by);
  }

  const std::vector<protocol::GridRect>& rects_;
  std::unordered_map<uint64_t, std::vector<size_t>> blocks_;
  std::vector<size_t> large_;
};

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
  const RectBlocks blocks(rects);
  for (int64_t r = 0; r <= kFreeCellMaxRadius; ++r) {
    for (int64_t dy = -r; dy <= r; ++dy) {
      const bool full_row = dy == -r || dy == r;
      for (int64_t dx = -r; dx <= r; dx += (full_row || r == 0) ? 1 : 2 * r) {
        const int64_t x = sx + dx, y = sy + dy;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
        if (blocks.footprint_free(x, y)) return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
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
