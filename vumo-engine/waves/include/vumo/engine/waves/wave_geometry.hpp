#pragma once
// The pure geometry of the bug-wave game: how many bugs a wave brings and
// where they appear, the instant shot ray, the bugs' steering around nodes
// and their bites. Board coordinates are f32 cells (x right, y down).
//
//   auto spots = wave_spawn_points(wave_bug_count(w, pilots), obstacles, w, cx, cy, 9.0f);
//   auto hit = ray_hit_bug(bugs, obstacles, ox, oy, dir, kShotRange);
//   auto next = steer_bug(obstacles, {bx, by}, {px, py}, kBugSpeed, dt);
//
// Promises: every function is deterministic in its arguments (the spawn
// jitter comes from the wave number), allocates only its result and never
// fails; NaN positions give NaN or unmoved results, never a crash.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vumo::engine::waves {

// A node as a float rectangle from (x, y) over w x h cells.
struct WaveRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// A shot's or a bite's target: a bug (id) or an avatar (client id).
struct Target {
  uint64_t id = 0;
  float x = 0;
  float y = 0;
};

// Wave 30 is the first to reach it. The frame holds 8 ms with about this
// many bugs and 3 pilots (Release; clients are sent the bugs near their
// cameras only): vumo_bug_waves_bench reports the figure to set this from.
inline constexpr uint32_t kMaxWaveBugs = 100'000;
inline constexpr float kSpawnRadius = 9.0f;
inline constexpr float kShotRange = 12.0f;
inline constexpr float kBugRadius = 0.4f;
inline constexpr float kAvatarTargetRadius = 0.3f;
inline constexpr float kBugSpeed = 2.2f;
inline constexpr float kBiteRadius = 0.6f;

// min(kMaxWaveBugs, ceil(6 x 1.4^(wave-1)) + 4 x (pilots-1)), all saturating:
// 6, 9, 12, 17, 24 ... for one pilot.
uint32_t wave_bug_count(uint32_t wave, uint32_t pilots);

// The (n+1)-th output of a SplitMix64 generator seeded with `seed`, as its
// top 24 bits scaled into [0, 1).
float splitmix_unit(uint64_t seed, uint64_t n);

// Exactly `count` spawn positions: on rings of `radius` (growing by 1 per
// full ring) around (cx, cy) when there are no obstacles, else on rings
// around the obstacles' bounding box grown by 8, pushed out of any node
// grown by 2 (at most 12 unit pushes).
std::vector<Point> wave_spawn_points(uint32_t count, std::span<const WaveRect> obstacles, uint64_t seed, float cx,
                                     float cy, float radius);

// Where a ray from `origin` along angle `dir` is stopped by the first node it
// enters (a node the origin lies in does not stop it), capped at `range`.
float ray_wall_limit(std::span<const WaveRect> walls, Point origin, float dir, float range);

// The nearest target whose circle of `radius` the ray meets within the wall
// limit (earlier in the list on equal distances); `skip` is left out.
std::optional<uint64_t> ray_hit(std::span<const Target> targets, std::span<const WaveRect> walls, Point origin,
                                float dir, float range, float radius, std::optional<uint64_t> skip = std::nullopt);
// Bugs are circles of 0.4.
std::optional<uint64_t> ray_hit_bug(std::span<const Target> bugs, std::span<const WaveRect> walls, Point origin,
                                    float dir, float range);
// Avatars are circles of 0.3; the shooter's own entry is never hit.
std::optional<uint64_t> ray_hit_avatar(uint64_t shooter, std::span<const Target> avatars,
                                       std::span<const WaveRect> walls, Point origin, float dir, float range);

// True when p lies inside r grown by m on every side (bounds count as inside).
bool inside_grown(const WaveRect& r, float m, Point p);

// Where the line o + t*d enters and leaves [lo, hi] along one axis; false
// when it runs parallel (|d| < eps) outside the span.
bool axis_span(float o, float d, float lo, float hi, float eps, float& enter, float& exit);

// The node obstacles with a grid of buckets over them, built once a frame
// for the many bugs that steer through it: a query looks only at the
// rectangles whose buckets it touches, so a bug far from every node tests
// none. Every answer is the one the whole list gives. Queries reuse scratch
// space of the grid: one thread at a time.
class ObstacleGrid {
 public:
  ObstacleGrid() = default;
  // `margin`: the most any query grows the rectangles by.
  ObstacleGrid(std::vector<WaveRect> rects, float margin);

  std::span<const WaveRect> rects() const { return rects_; }
  // The rectangles that, grown by at most the margin, may hold p.
  std::span<const uint32_t> near_point(Point p) const;
  // Calls visit(i) once for every rectangle i that, grown by at most the
  // margin, the segment a->b may cross, walking the grid's rows from a's
  // end. Before each row it asks done(t), t being a segment parameter that
  // every rectangle not yet visited enters at or after; true ends the walk.
  // What steering works out about a rectangle's corners that holds for
  // every bug it blocks, kept from the first such bug for the rest: the
  // corners, which lie in no rectangle, which see each other past it, and
  // for the last few targets the way on from each corner to the target.
  struct Corners {
    struct Onward {
      uint64_t target = 0;          // the target's bits
      std::array<float, 4> cost{};  // by corner, once worked out
      std::array<bool, 4> known{};
    };
    std::array<Point, 4> at;
    std::array<bool, 4> free{};
    std::array<std::array<bool, 4>, 4> sees{};  // at[i] -> at[j] passes the rectangle
    std::array<Onward, 4> onward;
    uint8_t onward_used = 0, onward_next = 0;
  };
  template <class WorkOut>
  Corners& corners(uint32_t i, WorkOut&& work_out) const {
    if (!corners_[i]) corners_[i] = work_out();
    return *corners_[i];
  }

  template <class Visit, class Done>
  void walk_segment(Point a, Point b, Visit&& visit, Done&& done) const {
    SegmentScan scan;
    if (!start_scan(a, b, scan)) {
      if (scan.everything)
        for (uint32_t i : all_) visit(i);
      return;
    }
    for (RowSpan row; next_row(scan, row);) {
      if (done(row.t_from)) return;
      for (size_t bucket = row.first; bucket <= row.last; ++bucket) {
        for (uint32_t k = starts_[bucket]; k < starts_[bucket + 1]; ++k) {
          const uint32_t i = items_[k];
          if (seen_[i] == query_) continue;
          seen_[i] = query_;
          visit(i);
        }
      }
    }
  }

 private:
  struct SegmentScan {
    Point a, b;
    float t_lo = 0, t_hi = 1;  // the part of the segment within the grid
    float per_y = 0;           // 1 / (b.y - a.y), 0 for a level segment
    int32_t row = 0, last = 0, step = 1;
    bool everything = false;  // no buckets to walk: every rectangle is a candidate
  };
  struct RowSpan {
    size_t first = 0, last = 0;  // buckets
    float t_from = 0;
  };
  bool start_scan(Point a, Point b, SegmentScan& scan) const;
  bool next_row(SegmentScan& scan, RowSpan& out) const;
  bool within(Point p) const;
  int32_t column(float x) const;
  int32_t row(float y) const;

  std::vector<WaveRect> rects_;
  std::vector<uint32_t> all_;  // every index, when the grid is not used
  bool linear_ = true;         // coordinates too large (or too spread) for buckets
  float reach_ = 0;            // how far beyond a rectangle its buckets go
  float x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, cell_ = 1, per_cell_ = 1;
  int32_t columns_ = 0, rows_ = 0;
  std::vector<uint32_t> starts_;  // bucket b holds items_[starts_[b], starts_[b + 1])
  std::vector<uint32_t> items_;
  mutable std::vector<uint32_t> seen_;  // per rectangle: the walk that last visited it
  mutable uint32_t query_ = 0;
  mutable std::vector<std::optional<Corners>> corners_;
};

// One step of a bug from p towards t at `speed` for `dt` seconds: straight
// when the way is clear, else by the cheapest reachable corner 0.5 outside
// the first node in the way; out of a node it stands in by the straight
// line; sliding along a node's edge, or staying, when the step would enter one.
Point steer_bug(std::span<const WaveRect> obstacles, Point p, Point t, float speed, float dt);
// The same step through a grid of the same obstacles (margin
// kSteerMargin), with the same result.
inline constexpr float kSteerMargin = 0.35f;
Point steer_bug(const ObstacleGrid& obstacles, Point p, Point t, float speed, float dt);

// Index of the nearest target to p (squared distance, earlier on ties);
// none for an empty list. Inline: every bug asks it every frame.
inline std::optional<size_t> nearest_target(std::span<const Target> targets, Point p) {
  std::optional<size_t> best;
  float best_d = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    const float dx = targets[i].x - p.x, dy = targets[i].y - p.y;
    const float d = dx * dx + dy * dy;
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// (pilot client id, bug id) for every bug whose nearest pilot is within
// `radius` (inclusive), in bug order.
std::vector<std::pair<uint64_t, uint32_t>> bug_contacts(std::span<const Target> bugs, std::span<const Target> pilots,
                                                        float radius);

}  // namespace vumo::engine::waves
