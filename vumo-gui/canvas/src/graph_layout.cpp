#include "vumo/gui/canvas/graph_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace vumo::gui::canvas {
namespace {

constexpr float kGoldenAngle = 2.3999631f;
constexpr float kInitialTemperature = 120.0f;
constexpr float kDragTemperature = 25.0f;
constexpr float kCooling = 0.97f;
constexpr float kNear = 0.01f;
// A reload's new nodes find their places from this warmth, the known ones
// pinned.
constexpr float kReloadTemperature = 40.0f;
constexpr int kSeparatePasses = 60;
// Spots tried round a node that pushing could not free.
constexpr int kSpotTries = 4000;
// The settle before a fit: about this many node-pair visits at most.
constexpr double kSettleBudget = 4e7;

bool is_pinned(const std::vector<bool>& pinned, size_t i) { return i < pinned.size() && pinned[i]; }

float nearest_other(const std::vector<WorldPos>& pos, size_t self, WorldPos at) {
  float best = std::numeric_limits<float>::max();
  for (size_t j = 0; j < pos.size(); ++j)
    if (j != self) best = std::min(best, std::hypot(pos[j].x - at.x, pos[j].y - at.y));
  return best;
}

// The first point of a widening spiral round `from` at least `gap` from
// every node but `self`.
WorldPos free_spot(const std::vector<WorldPos>& pos, size_t self, WorldPos from, float gap) {
  for (int t = 0; t < kSpotTries; ++t) {
    const float r = gap * 0.5f * std::sqrt(static_cast<float>(t));
    const float theta = static_cast<float>(t) * kGoldenAngle;
    const WorldPos at{from.x + r * std::cos(theta), from.y + r * std::sin(theta)};
    if (nearest_other(pos, self, at) >= gap) return at;
  }
  return from;
}

}  // namespace

void separate_nodes(GraphPositions& positions, size_t count, float gap, std::optional<uint32_t> fixed,
                    const std::vector<bool>& pinned) {
  if (count < 2) return;
  std::vector<WorldPos> pos(count);
  std::vector<bool> still(count);
  for (uint32_t i = 0; i < count; ++i) {
    pos[i] = positions[i];
    still[i] = is_pinned(pinned, i) || (fixed && *fixed == i);
  }
  for (int pass = 0; pass < kSeparatePasses; ++pass) {
    bool moved = false;
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = i + 1; j < count; ++j) {
        if (still[i] && still[j]) continue;
        float dx = pos[j].x - pos[i].x, dy = pos[j].y - pos[i].y;
        float dist = std::sqrt(dx * dx + dy * dy);
        if (!std::isfinite(dist) || dist >= gap) continue;
        if (dist < kNear) {
          // On one point: parted along a direction of their own, the same on every run.
          const float angle = static_cast<float>(i * 7 + j) * kGoldenAngle;
          dx = std::cos(angle);
          dy = std::sin(angle);
          dist = 1.0f;
        } else {
          dx /= dist;
          dy /= dist;
        }
        // A little past the gap, so rounding does not leave the pair a hair short.
        const float push = gap - dist + 0.01f;
        const float share_i = still[i] ? 0.0f : (still[j] ? 1.0f : 0.5f);
        const float share_j = 1.0f - share_i;
        pos[i].x -= dx * push * share_i;
        pos[i].y -= dy * push * share_i;
        pos[j].x += dx * push * share_j;
        pos[j].y += dy * push * share_j;
        moved = true;
      }
    }
    if (!moved) break;
  }
  // A node held between nodes that stay (pinned, or parted already) is
  // pushed to and fro: it goes to the nearest free spot instead.
  for (size_t i = 0; i < count; ++i) {
    if (still[i] || !std::isfinite(pos[i].x) || !std::isfinite(pos[i].y)) continue;
    if (nearest_other(pos, i, pos[i]) < gap - 0.001f) pos[i] = free_spot(pos, i, pos[i], gap + 0.01f);
  }
  for (uint32_t i = 0; i < count; ++i) positions[i] = pos[i];
}

GraphPositions ForceLayout::init(const GraphModel& graph) {
  temperature = kInitialTemperature;
  settled = false;
  pinned.clear();
  const float n = static_cast<float>(std::max<size_t>(graph.nodes.size(), 1));
  const float big_r = 18.0f * std::sqrt(n) + 40.0f;
  GraphPositions out;
  for (uint32_t c = 0; c < graph.nodes.size(); ++c) {
    const float theta = static_cast<float>(c) * kGoldenAngle;
    const float r = big_r * std::sqrt((static_cast<float>(c) + 0.5f) / n);
    out[c] = WorldPos{r * std::cos(theta), r * std::sin(theta)};
  }
  return out;
}

GraphPositions ForceLayout::carry_over(const GraphModel& old, const GraphPositions& old_positions,
                                       const GraphModel& fresh) {
  struct Known {
    WorldPos at;
    bool pinned;
  };
  std::unordered_map<std::string, Known> known;
  for (uint32_t i = 0; i < old.nodes.size(); ++i)
    if (auto it = old_positions.find(i); it != old_positions.end())
      known.emplace(old.nodes[i].id, Known{it->second, is_pinned(pinned, i)});
  const size_t count = fresh.nodes.size();
  std::vector<bool> keep(count), was_pinned(count);
  GraphPositions out;
  WorldPos lo{0, 0}, hi{0, 0};
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = known.find(fresh.nodes[i].id);
    if (it == known.end()) continue;
    const WorldPos at = it->second.at;
    out[i] = at;
    keep[i] = true;
    was_pinned[i] = it->second.pinned;
    lo = any ? WorldPos{std::min(lo.x, at.x), std::min(lo.y, at.y)} : at;
    hi = any ? WorldPos{std::max(hi.x, at.x), std::max(hi.y, at.y)} : at;
    any = true;
  }
  if (!any) return init(fresh);

  // A new node: round the known nodes it is wired to, else on a ring
  // outside them all.
  std::vector<std::vector<uint32_t>> neighbours(count);
  for (const auto& e : fresh.edges) {
    if (e.source >= count || e.target >= count || e.source == e.target) continue;
    neighbours[e.source].push_back(e.target);
    neighbours[e.target].push_back(e.source);
  }
  const WorldPos middle{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
  const float ring = std::hypot(hi.x - lo.x, hi.y - lo.y) / 2 + k;
  bool fresh_nodes = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (keep[i]) continue;
    fresh_nodes = true;
    const float theta = static_cast<float>(i) * kGoldenAngle;
    WorldPos sum{0, 0};
    int n = 0;
    for (uint32_t j : neighbours[i]) {
      if (!keep[j]) continue;
      sum.x += out[j].x;
      sum.y += out[j].y;
      ++n;
    }
    if (n > 0) {
      out[i] = {sum.x / static_cast<float>(n) + k * std::cos(theta),
                sum.y / static_cast<float>(n) + k * std::sin(theta)};
    } else {
      out[i] = {middle.x + ring * std::cos(theta), middle.y + ring * std::sin(theta)};
    }
  }
  if (!fresh_nodes) {
    // The same nodes: the layout goes on as it was, at rest or still moving.
    pinned = was_pinned;
    return out;
  }
  pinned = keep;
  separate_nodes(out, count, kNodeGap, std::nullopt, pinned);
  temperature = kReloadTemperature;
  settled = false;
  return out;
}

void ForceLayout::settle(const GraphModel& graph, GraphPositions& positions, int max_steps) {
  const double n = static_cast<double>(std::max<size_t>(graph.nodes.size(), 1));
  const int budget = static_cast<int>(std::min<double>(max_steps, kSettleBudget / (n * n)));
  for (int i = 0; i < budget && !settled && graph.nodes.size() >= 2; ++i) step(graph, positions, false, 0);
  separate_nodes(positions, graph.nodes.size(), kNodeGap, std::nullopt, pinned);
}

void ForceLayout::step(const GraphModel& graph, GraphPositions& positions, bool dragging, uint32_t dragged_node) {
  const size_t count = graph.nodes.size();
  if (count < 2) return;
  if (dragging) {
    settled = false;
    temperature = std::max(temperature, kDragTemperature);
    pinned.clear();
  } else if (settled) {
    return;
  }
  std::vector<WorldPos> pos(count), disp(count);
  for (uint32_t i = 0; i < count; ++i) pos[i] = positions[i];

  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      float dx = pos[i].x - pos[j].x, dy = pos[i].y - pos[j].y;
      float dist = std::sqrt(dx * dx + dy * dy);
      if (dist < kNear) {
        // Two nodes on one point: pushed apart the same way on every run.
        dx = static_cast<float>(i + 1) * kNear;
        dy = kNear;
        dist = std::sqrt(dx * dx + dy * dy);
      }
      const float f = repulsion / (dist * dist);
      const float fx = dx / dist * f, fy = dy / dist * f;
      disp[i].x += fx;
      disp[i].y += fy;
      disp[j].x -= fx;
      disp[j].y -= fy;
    }
  }
  for (const auto& e : graph.edges) {
    if (e.source == e.target) continue;
    const float dx = pos[e.source].x - pos[e.target].x, dy = pos[e.source].y - pos[e.target].y;
    const float dist = std::max(std::sqrt(dx * dx + dy * dy), kNear);
    const float f = dist * dist / k;
    const float fx = dx / dist * f, fy = dy / dist * f;
    disp[e.source].x -= fx;
    disp[e.source].y -= fy;
    disp[e.target].x += fx;
    disp[e.target].y += fy;
  }
  WorldPos centroid;
  for (const auto& p : pos) {
    centroid.x += p.x;
    centroid.y += p.y;
  }
  centroid.x /= static_cast<float>(count);
  centroid.y /= static_cast<float>(count);
  for (size_t i = 0; i < count; ++i) {
    disp[i].x += (centroid.x - pos[i].x) * gravity;
    disp[i].y += (centroid.y - pos[i].y) * gravity;
  }
  float moved = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if ((dragging && i == dragged_node) || is_pinned(pinned, i)) continue;
    float vx = disp[i].x * step_scale, vy = disp[i].y * step_scale;
    const float len = std::sqrt(vx * vx + vy * vy);
    if (len > temperature) {
      vx = vx / len * temperature;
      vy = vy / len * temperature;
    }
    if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
    positions[i] = WorldPos{pos[i].x + vx, pos[i].y + vy};
    moved += std::sqrt(vx * vx + vy * vy);
  }
  temperature *= kCooling;
  if (temperature < 1.0f && moved / static_cast<float>(count) < 0.05f) {
    settled = true;
    separate_nodes(positions, count, kNodeGap, dragging ? std::optional(dragged_node) : std::nullopt, pinned);
  }
}

}  // namespace vumo::gui::canvas
