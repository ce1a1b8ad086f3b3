#include "vumo/gui/canvas/draw_helpers.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "vumo/gui/common/board_entries.hpp"

namespace vumo::gui::canvas {

using ui::Rgba8;
using ui::Vec2;

void draw_grid(ui::Painter& p, const Rect& v, Vec2 origin, float cell, Rgba8 grid, Rgba8 axis) {
  if (!(cell > 0)) return;
  for (float x = origin.x + cell * std::floor((v.min.x - origin.x) / cell); x <= v.max.x; x += cell)
    p.line({x, v.min.y}, {x, v.max.y}, grid, 1);
  for (float y = origin.y + cell * std::floor((v.min.y - origin.y) / cell); y <= v.max.y; y += cell)
    p.line({v.min.x, y}, {v.max.x, y}, grid, 1);
  if (origin.x >= v.min.x && origin.x <= v.max.x) p.line({origin.x, v.min.y}, {origin.x, v.max.y}, axis, 1);
  if (origin.y >= v.min.y && origin.y <= v.max.y) p.line({v.min.x, origin.y}, {v.max.x, origin.y}, axis, 1);
}

void draw_pipe_network(ui::Painter& p, std::span<const PipeCell> pipes, const CellSet& occupied, Vec2 origin,
                       float cell, const BoardColours& colours) {
  const Rgba8 joined = colours.pipe_connected, lone = colours.pipe_dim;
  CellSet pipe_cells;
  for (const auto& c : pipes) pipe_cells.insert({c.gx, c.gy});
  const auto taken = [&](int32_t x, int32_t y) {
    return pipe_cells.count({x, y}) != 0 || occupied.count({x, y}) != 0;
  };
  const float w = std::max(cell * 3 / 64, 1.5f), r = std::max(cell * 2.5f / 64, 1.5f);
  static constexpr std::array<std::array<int32_t, 2>, 4> kSides = {{{0, -1}, {0, 1}, {-1, 0}, {1, 0}}};
  for (const auto& c : pipes) {
    const Vec2 centre{origin.x + cell * (static_cast<float>(c.gx) + 0.5f),
                      origin.y + cell * (static_cast<float>(c.gy) + 0.5f)};
    bool any = false;
    for (const auto& [dx, dy] : kSides) {
      if (!taken(c.gx + dx, c.gy + dy)) continue;
      any = true;
      p.line(centre, {centre.x + static_cast<float>(dx) * cell / 2, centre.y + static_cast<float>(dy) * cell / 2},
             joined, w);
    }
    const Rgba8 colour = any ? joined : lone;
    p.circle_filled(centre, r, colour);
    if (c.mark == 0) continue;
    const float h = (cell - 2) / 2;
    const auto toward = [](uint8_t v) { return static_cast<uint8_t>(std::lround(v + (238 - v) * 0.45)); };
    const Rgba8 outline = c.mark == 1   ? Rgba8{toward(colour.r), toward(colour.g), 115, 255}
                          : c.mark == 2 ? colours.selection
                                        : Rgba8{102, 168, 255, 255};
    const float width = c.mark == 1 ? 1.5f : c.mark == 2 ? 2.0f : 3.0f;
    p.rect({centre.x - h, centre.y - h}, {centre.x + h, centre.y + h}, outline, 0, width);
  }
}

void draw_minimap(ui::Painter& p, const Rect& canvas, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                  Vec2 origin, float cell) {
  constexpr float kW = 200, kH = 130, kInset = 12;
  const Rect box{{canvas.max.x - kW - kInset, canvas.max.y - kH - kInset}, {canvas.max.x - kInset, canvas.max.y - kInset}};
  p.rect_filled(box.min, box.max, {10, 12, 18, 220}, 4);
  p.rect(box.min, box.max, {51, 55, 66, 255}, 4, 1);
  if (rows.empty() || !(cell > 0)) return;
  // The board's extent in cells, the visible part included.
  float x0 = (canvas.min.x - origin.x) / cell, y0 = (canvas.min.y - origin.y) / cell;
  float x1 = (canvas.max.x - origin.x) / cell, y1 = (canvas.max.y - origin.y) / cell;
  const Rect view{{x0, y0}, {x1, y1}};
  for (const auto& r : rows) {
    x0 = std::min(x0, static_cast<float>(r.gx));
    y0 = std::min(y0, static_cast<float>(r.gy));
    x1 = std::max(x1, static_cast<float>(r.gx + r.w));
    y1 = std::max(y1, static_cast<float>(r.gy + r.h));
  }
  const float k = std::min((kW - 8) / std::max(x1 - x0, 1.0f), (kH - 8) / std::max(y1 - y0, 1.0f));
  const auto at = [&](float gx, float gy) { return Vec2{box.min.x + 4 + (gx - x0) * k, box.min.y + 4 + (gy - y0) * k}; };
  const auto centre = [&](const NodeRow& r) {
    return at(static_cast<float>(r.gx) + static_cast<float>(r.w) / 2, static_cast<float>(r.gy) + static_cast<float>(r.h) / 2);
  };
  for (const auto& w : wires) {
    const NodeRow *a = nullptr, *b = nullptr;
    for (const auto& r : rows) {
      if (a == nullptr && r.id == w.from_id) a = &r;
      if (b == nullptr && r.id == w.to_id) b = &r;
    }
    if (a != nullptr && b != nullptr) p.line(centre(*a), centre(*b), common::wire_colour(w.kind), 1);
  }
  for (const auto& r : rows) {
    const Vec2 a = at(static_cast<float>(r.gx), static_cast<float>(r.gy));
    const Vec2 b = at(static_cast<float>(r.gx + r.w), static_cast<float>(r.gy + r.h));
    p.rect_filled(a, {std::max(b.x, a.x + 1), std::max(b.y, a.y + 1)}, {r.color[0], r.color[1], r.color[2], 255});
  }
  p.rect(at(view.min.x, view.min.y), at(view.max.x, view.max.y), {238, 238, 255, 160}, 0, 1);
}

std::optional<std::string> describe_modifier_desync(const ModifierMismatch& previous, const ModifierMismatch& now,
                                                    const ModifierStates& toolkit, const ModifierStates& os) {
  if (now == previous) return std::nullopt;
  if (!now.shift && !now.cmd && !now.alt)
    return "[input] modifier desync cleared: imgui and the OS agree on shift, cmd and alt";
  std::vector<std::string> parts;
  const auto part = [&](bool on, const char* name, bool ours, bool theirs) {
    if (on) parts.push_back(fmt::format("imgui {}={}, os {}={}", name, ours, name, theirs));
  };
  part(now.shift, "shift", toolkit.shift, os.shift);
  part(now.cmd, "cmd", toolkit.cmd, os.cmd);
  part(now.alt, "alt", toolkit.alt, os.alt);
  std::string line = "[input] modifier desync healed: ";
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
  return line;
}

ReconciledModifiers reconcile_modifiers(ModifierMismatch& memory, const ModifierStates& toolkit,
                                        const ModifierStates& os) {
  const ModifierMismatch now{toolkit.shift != os.shift, toolkit.cmd != os.cmd, toolkit.alt != os.alt};
  ReconciledModifiers out{os, describe_modifier_desync(memory, now, toolkit, os)};
  memory = now;
  return out;
}

}  // namespace vumo::gui::canvas
