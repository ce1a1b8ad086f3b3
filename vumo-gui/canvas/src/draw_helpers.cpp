#include "vumo/gui/canvas/draw_helpers.hpp"

#include <algorithm>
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
  const auto taken = [&](int32_t x, int32_t y) { return pipe_cells.count({x, y}) != 0 || occupied.count({x, y}) != 0; };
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
                                        : theme::kInfoSoft;
    const float width = c.mark == 1 ? 1.5f : c.mark == 2 ? 2.0f : 3.0f;
    p.rect({centre.x - h, centre.y - h}, {centre.x + h, centre.y + h}, outline, 0, width);
  }
}

Rect minimap_rect(const Rect& canvas, const std::optional<Rect>& keep_clear) {
  Rect box{{canvas.max.x - kMinimapInset - kMinimapWidth, canvas.min.y + kMinimapInset},
           {canvas.max.x - kMinimapInset, canvas.min.y + kMinimapInset + kMinimapHeight}};
  if (keep_clear && box.min.x < keep_clear->max.x && keep_clear->min.x < box.max.x && box.min.y < keep_clear->max.y &&
      keep_clear->min.y < box.max.y) {
    const float down = keep_clear->max.y + kMinimapInset - box.min.y;
    box.min.y += down;
    box.max.y += down;
  }
  return box;
}

void draw_minimap(ui::Painter& p, const Rect& canvas, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                  Vec2 origin, float cell, const std::optional<Rect>& keep_clear) {
  if (rows.empty() || !(cell > 0)) return;
  const Rect box = minimap_rect(canvas, keep_clear);
  p.rect_filled(box.min, box.max, theme::kCanvasVeil, 0);
  p.rect(box.min, box.max, theme::kMinimapEdge, 0, 1);
  // The visible part of the board and every node, in cells, with room
  // around them; a small board still shows at a readable scale.
  const Rect view{{(canvas.min.x - origin.x) / cell, (canvas.min.y - origin.y) / cell},
                  {(canvas.max.x - origin.x) / cell, (canvas.max.y - origin.y) / cell}};
  Rect world = view;
  for (const auto& r : rows) {
    world.min.x = std::min(world.min.x, static_cast<float>(r.gx));
    world.min.y = std::min(world.min.y, static_cast<float>(r.gy));
    world.max.x = std::max(world.max.x, static_cast<float>(r.gx + r.w));
    world.max.y = std::max(world.max.y, static_cast<float>(r.gy + r.h));
  }
  constexpr float kRoom = 4, kLeast = 30, kMargin = 4;
  const Vec2 mid{(world.min.x + world.max.x) / 2, (world.min.y + world.max.y) / 2};
  const float span_x = std::max(world.max.x - world.min.x + 2 * kRoom, kLeast);
  const float span_y = std::max(world.max.y - world.min.y + 2 * kRoom, kLeast);
  const float k = std::min((kMinimapWidth - 2 * kMargin) / span_x, (kMinimapHeight - 2 * kMargin) / span_y);
  const Vec2 centre{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2};
  const auto at = [&](float gx, float gy) { return Vec2{centre.x + (gx - mid.x) * k, centre.y + (gy - mid.y) * k}; };
  const auto middle = [&](const NodeRow& r) {
    return at(static_cast<float>(r.gx) + static_cast<float>(r.w) / 2,
              static_cast<float>(r.gy) + static_cast<float>(r.h) / 2);
  };
  for (const auto& w : wires) {
    const NodeRow *a = nullptr, *b = nullptr;
    for (const auto& r : rows) {
      if (a == nullptr && r.id == w.from_id) a = &r;
      if (b == nullptr && r.id == w.to_id) b = &r;
    }
    if (a != nullptr && b != nullptr) p.line(middle(*a), middle(*b), common::wire_colour(w.kind), 1);
  }
  for (const auto& r : rows) {
    const Vec2 a = at(static_cast<float>(r.gx), static_cast<float>(r.gy));
    const Vec2 b = at(static_cast<float>(r.gx + r.w), static_cast<float>(r.gy + r.h));
    p.rect_filled(a, {std::max(b.x, a.x + 1), std::max(b.y, a.y + 1)}, {r.color[0], r.color[1], r.color[2], 255});
  }
  const auto inside = [&](Vec2 v) {
    return Vec2{std::clamp(v.x, box.min.x + 1, box.max.x - 1), std::clamp(v.y, box.min.y + 1, box.max.y - 1)};
  };
  p.rect(inside(at(view.min.x, view.min.y)), inside(at(view.max.x, view.max.y)), theme::kMinimapView, 0, 1);
  p.text_styled({box.min.x + 4, box.min.y + 2}, theme::kTextMuted, "MAP", ui::FontFace::Mono, theme::kMinTextPoints);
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
