#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {

namespace {

// A rectangle goes into every bucket within its margin and this much more,
// and a segment's buckets reach this far beside it, so float rounding of the
// queries' own arithmetic cannot carry a point or a crossing out of the
// buckets that hold it.
constexpr float kSlack = 0.25f;
// Beyond this the slack is no longer sure to cover the rounding (a float's
// step there is 1/128).
constexpr float kLargestCoordinate = 1e5f;
constexpr float kMinCell = 2.0f;
constexpr size_t kMaxBuckets = size_t{1} << 20;

bool small(float f) { return std::fabs(f) <= kLargestCoordinate; }  // false for NaN

bool usable(const WaveRect& r) { return small(r.x) && small(r.y) && small(r.x + r.w) && small(r.y + r.h); }

}  // namespace

ObstacleGrid::ObstacleGrid(std::vector<WaveRect> rects, float margin)
    : rects_(std::move(rects)), reach_(std::max(margin, 0.0f) + kSlack) {
  all_.resize(rects_.size());
  std::iota(all_.begin(), all_.end(), 0u);
  seen_.assign(rects_.size(), 0);
  corners_.resize(rects_.size());
  if (rects_.empty() || !std::all_of(rects_.begin(), rects_.end(), usable)) return;
  float lo_x = std::numeric_limits<float>::max(), lo_y = lo_x;
  float hi_x = std::numeric_limits<float>::lowest(), hi_y = hi_x;
  for (const auto& r : rects_) {
    lo_x = std::min({lo_x, r.x, r.x + r.w});
    lo_y = std::min({lo_y, r.y, r.y + r.h});
    hi_x = std::max({hi_x, r.x, r.x + r.w});
    hi_y = std::max({hi_y, r.y, r.y + r.h});
  }
  x0_ = lo_x - reach_;
  y0_ = lo_y - reach_;
  x1_ = hi_x + reach_;
  y1_ = hi_y + reach_;
  cell_ = kMinCell;
  auto fit = [&] {
    columns_ = static_cast<int32_t>((x1_ - x0_) / cell_) + 1;
    rows_ = static_cast<int32_t>((y1_ - y0_) / cell_) + 1;
  };
  for (fit(); static_cast<size_t>(columns_) * static_cast<size_t>(rows_) > kMaxBuckets; fit()) cell_ *= 2;
  per_cell_ = 1.0f / cell_;

  starts_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_) + 1, 0);
  auto each_bucket = [&](const WaveRect& r, auto&& f) {
    const int32_t c0 = column(std::min(r.x, r.x + r.w) - reach_), c1 = column(std::max(r.x, r.x + r.w) + reach_);
    const int32_t r0 = row(std::min(r.y, r.y + r.h) - reach_), r1 = row(std::max(r.y, r.y + r.h) + reach_);
    for (int32_t j = r0; j <= r1; ++j)
      for (int32_t i = c0; i <= c1; ++i)
        f(static_cast<size_t>(j) * static_cast<size_t>(columns_) + static_cast<size_t>(i));
  };
  for (const auto& r : rects_) each_bucket(r, [&](size_t b) { ++starts_[b + 1]; });
  std::partial_sum(starts_.begin(), starts_.end(), starts_.begin());
  items_.resize(starts_.back());
  std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (uint32_t k = 0; k < rects_.size(); ++k) each_bucket(rects_[k], [&](size_t b) { items_[next[b]++] = k; });
  linear_ = false;
}

bool ObstacleGrid::within(Point p) const { return p.x >= x0_ && p.x <= x1_ && p.y >= y0_ && p.y <= y1_; }

// Buckets are picked the same way when filled and when asked, and the slack
// covers how far that way may round: a product is as good as a quotient.
int32_t ObstacleGrid::column(float x) const {
  return std::min(static_cast<int32_t>((std::clamp(x, x0_, x1_) - x0_) * per_cell_), columns_ - 1);
}

int32_t ObstacleGrid::row(float y) const {
  return std::min(static_cast<int32_t>((std::clamp(y, y0_, y1_) - y0_) * per_cell_), rows_ - 1);
}

std::span<const uint32_t> ObstacleGrid::near_point(Point p) const {
  if (linear_) return all_;
  if (!within(p)) return {};
  const size_t b = static_cast<size_t>(row(p.y)) * static_cast<size_t>(columns_) + static_cast<size_t>(column(p.x));
  return std::span<const uint32_t>(items_).subspan(starts_[b], starts_[b + 1] - starts_[b]);
}

bool ObstacleGrid::start_scan(Point a, Point b, SegmentScan& scan) const {
  scan.everything = linear_ || !small(a.x) || !small(a.y) || !small(b.x) || !small(b.y);
  if (scan.everything) return false;
  // The part of the segment within the grid (the slack wider): none, and
  // no rectangle is crossed. Most segments miss it by their bounds alone.
  if (std::max(a.x, b.x) < x0_ || std::min(a.x, b.x) > x1_ || std::max(a.y, b.y) < y0_ || std::min(a.y, b.y) > y1_)
    return false;
  // Products with the inverse, not quotients: this only picks buckets, and
  // the slack covers the difference.
  float t_lo = 0, t_hi = 1;
  const auto clip = [&](float o, float d, float lo, float hi) {
    if (d == 0.0f) return o >= lo && o <= hi;
    const float per = 1.0f / d;
    float t0 = (lo - o) * per, t1 = (hi - o) * per;
    if (t0 > t1) std::swap(t0, t1);
    t_lo = std::max(t_lo, t0);
    t_hi = std::min(t_hi, t1);
    return t_lo <= t_hi;
  };
  if (!clip(a.x, b.x - a.x, x0_ - kSlack, x1_ + kSlack) || !clip(a.y, b.y - a.y, y0_ - kSlack, y1_ + kSlack))
    return false;
  if (++query_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    query_ = 1;
  }
  scan.a = a;
  scan.b = b;
  scan.t_lo = t_lo;
  scan.t_hi = t_hi;
  scan.per_y = b.y != a.y ? 1.0f / (b.y - a.y) : 0.0f;
  const float ya = a.y + t_lo * (b.y - a.y), yb = a.y + t_hi * (b.y - a.y);
  const int32_t low = row(std::min(ya, yb) - kSlack), high = row(std::max(ya, yb) + kSlack);
  scan.step = a.y <= b.y ? 1 : -1;
  scan.row = scan.step > 0 ? low : high;
  scan.last = scan.step > 0 ? high : low;
  return true;
}

// The buckets of the next row that the segment, the slack wider on every
// side, passes through, and the segment parameter where it enters that band.
bool ObstacleGrid::next_row(SegmentScan& scan, RowSpan& out) const {
  for (; scan.row != scan.last + scan.step; scan.row += scan.step) {
    const int32_t j = scan.row;
    const Point a = scan.a, b = scan.b;
    const float dx = b.x - a.x;
    float t0 = scan.t_lo, t1 = scan.t_hi;
    if (scan.per_y != 0.0f) {
      const float band_lo = y0_ + static_cast<float>(j) * cell_ - kSlack;
      const float band_hi = y0_ + static_cast<float>(j + 1) * cell_ + kSlack;
      float u0 = (band_lo - a.y) * scan.per_y, u1 = (band_hi - a.y) * scan.per_y;
      if (u0 > u1) std::swap(u0, u1);
      t0 = std::max(t0, u0);
      t1 = std::min(t1, u1);
      if (t0 > t1) continue;
    }
    const float xa = a.x + t0 * dx, xb = a.x + t1 * dx;
    const float lo = std::min(xa, xb) - kSlack, hi = std::max(xa, xb) + kSlack;
    const float t_from = t0;
    const size_t base = static_cast<size_t>(j) * static_cast<size_t>(columns_);
    out = RowSpan{base + static_cast<size_t>(column(lo)), base + static_cast<size_t>(column(hi)), t_from};
    scan.row += scan.step;
    return true;
  }
  return false;
}

}  // namespace vumo::engine::waves
