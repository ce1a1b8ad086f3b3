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

// The frame holds 8 ms with about 3,600 bugs and 3 pilots (Release; every
// bug moves and is replicated to every client each send), so waves stop
// growing there: vumo_bug_waves_bench reports the figure to set this from.
inline constexpr uint32_t kMaxWaveBugs = 3'500;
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

// One step of a bug from p towards t at `speed` for `dt` seconds: straight
// when the way is clear, else by the cheapest reachable corner 0.5 outside
// the first node in the way; out of a node it stands in by the straight
// line; sliding along a node's edge, or staying, when the step would enter one.
Point steer_bug(std::span<const WaveRect> obstacles, Point p, Point t, float speed, float dt);

// Index of the nearest target to p (squared distance, earlier on ties);
// none for an empty list.
std::optional<size_t> nearest_target(std::span<const Target> targets, Point p);

// (pilot client id, bug id) for every bug whose nearest pilot is within
// `radius` (inclusive), in bug order.
std::vector<std::pair<uint64_t, uint32_t>> bug_contacts(std::span<const Target> bugs, std::span<const Target> pilots,
                                                        float radius);

}  // namespace vumo::engine::waves
