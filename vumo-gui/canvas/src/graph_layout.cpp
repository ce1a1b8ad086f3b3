#include "vumo/gui/canvas/graph_layout.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vumo::gui::canvas {
namespace {

constexpr float kGoldenAngle = 2.3999631f;
constexpr float kInitialTemperature = 120.0f;
constexpr float kDragTemperature = 25.0f;
constexpr float kCooling = 0.97f;
constexpr float kNear = 0.01f;

}  // namespace

GraphPositions ForceLayout::init(const GraphModel& graph) {
  temperature = kInitialTemperature;
  settled = false;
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

void ForceLayout::step(const GraphModel& graph, GraphPositions& positions, bool dragging, uint32_t dragged_node) {
  const size_t count = graph.nodes.size();
  if (count < 2) return;
  if (dragging) {
    settled = false;
    temperature = std::max(temperature, kDragTemperature);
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
    if (dragging && i == dragged_node) continue;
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
  if (temperature < 1.0f && moved / static_cast<float>(count) < 0.05f) settled = true;
}

}  // namespace vumo::gui::canvas
