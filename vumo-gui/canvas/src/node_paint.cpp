#include "vumo/gui/canvas/node_paint.hpp"

#include <algorithm>
#include <cmath>

#include "vumo/gui/canvas/tiles.hpp"
#include <fmt/format.h>

namespace vumo::gui::canvas {
namespace {

using ui::FontFace;
using ui::Rgba8;
using ui::Vec2;

constexpr uint8_t kTable = 6, kContext = 2, kLoop = 4, kGraph = 11, kBelt = 12, kChest = 13, kLoader = 14, kLab = 15,
                  kEndpoint = 9;

Rgba8 scaled(Rgba8 c, float k) {
  const auto ch = [k](uint8_t v) { return static_cast<uint8_t>(std::clamp(std::round(k * v), 0.0f, 255.0f)); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}
Rgba8 grown_alpha(Rgba8 c, float a) {
  c.a = static_cast<uint8_t>(std::clamp(a * 255.0f, 0.0f, 255.0f));
  return c;
}
Rect grown(const Rect& r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }

void centred_text(ui::Painter& p, Vec2 c, Rgba8 colour, std::string_view text, float size) {
  p.text_styled({c.x - text_width(text, size) / 2, c.y - size / 2}, colour, text, FontFace::Sans, size);
}

float glyph_size(float zoom) { return std::max(std::round(std::max(20 * zoom, 10.0f) / 2) * 2, 4.0f); }

float bob(float cell, double now) { return 0.03f * cell * static_cast<float>(std::sin(3 * now)); }

// A parcel that bobs, with the ring of a right-hand package around its rest.
void right_parcel(ui::Painter& p, Vec2 rest, float cell, float zoom, double now) {
  paint_parcel(p, {rest.x, rest.y + bob(cell, now)}, cell, zoom);
  const float h = 0.21f * cell + 0.03f * cell;
  const float w = std::max(1.5f * zoom, 1.0f);
  p.rect({rest.x - h - w / 2, rest.y - h - w / 2}, {rest.x + h + w / 2, rest.y + h + w / 2}, theme::kGold,
         std::round(0.06f * cell), w);
}

void paint_ghost(ui::Painter& p, const NodeRow& row, const Rect& r, float zoom) {
  p.rect_filled(r.min, r.max, theme::kGhostFill);
  p.rect(r.min, r.max, theme::kGhostEdge, 0, 1.5f);
  centred_text(p, r.centre(), {row.color[0], row.color[1], row.color[2], 120}, row.icon, glyph_size(zoom));
}

// Pseudo-random values from the clock quantised to 1/24 s, so bolts flicker.
float jitter(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2 - 1;
}

void paint_fire_bolts(ui::Painter& p, const Rect& r, float phase, float cell, float zoom, double now) {
  const float e = std::min(4 * phase / 0.65f, 1.0f);
  const float d = std::clamp(1 - phase / 0.65f, 0.0f, 1.0f);
  uint32_t seed = static_cast<uint32_t>(static_cast<int64_t>(std::floor(now * 24)));
  const Vec2 c = r.centre();
  const float reach = 0.5f * std::max(r.max.x - r.min.x, r.max.y - r.min.y) * e;
  for (int bolt = 0; bolt < 3; ++bolt) {
    const float angle = static_cast<float>(bolt) * 2.0943951f + 0.45f * jitter(seed);
    const Vec2 dir{std::cos(angle), std::sin(angle)}, n{-dir.y, dir.x};
    std::array<Vec2, 5> pts;
    for (int i = 0; i < 5; ++i) {
      const float t = static_cast<float>(i) / 4 * reach;
      const float off = (i == 0 || i == 4) ? 0 : jitter(seed) * 0.08f * cell;
      pts[static_cast<size_t>(i)] = {c.x + dir.x * t + n.x * off, c.y + dir.y * t + n.y * off};
    }
    for (int i = 0; i < 4; ++i)
      p.line(pts[static_cast<size_t>(i)], pts[static_cast<size_t>(i) + 1], scaled(theme::kBeltGlow, 0.35f * d),
             std::max(4.5f * zoom, 1.0f));
    for (int i = 0; i < 4; ++i)
      p.line(pts[static_cast<size_t>(i)], pts[static_cast<size_t>(i) + 1], scaled(theme::kBeltSpark, d),
             std::max(1.6f * zoom, 1.0f));
  }
  p.circle_filled(c, std::max(2.0f * zoom, 1.5f), scaled(theme::kBeltSpark, d));
}

void paint_error_hatch(ui::Painter& p, const Rect& r, float phase, float cell, float zoom) {
  const float q = phase / 0.95f;
  const float k = q < 0.25f ? 4 * q : q <= 0.67f ? 1.0f : std::clamp((1 - q) / 0.33f, 0.0f, 1.0f);
  const Rect f = grown(r, 0.05f * cell * std::min(q / 0.2f, 1.0f));
  const float radius = std::round(0.06f * cell);
  const std::array<std::pair<Rgba8, float>, 2> strokes = {
      {{grown_alpha(theme::kAlarmGlow, 0.3f * k), std::max(5 * zoom, 1.0f)},
       {grown_alpha(theme::kErrorSoft, k), std::max(1.8f * zoom, 1.0f)}}};
  for (const auto& [colour, width] : strokes) {
    p.rect(f.min, f.max, colour, radius, width);
    for (float x = f.min.x + cell / 2; x < f.max.x; x += cell / 2) p.line({x, f.min.y}, {x, f.max.y}, colour, width);
    for (float y = f.min.y + cell / 2; y < f.max.y; y += cell / 2) p.line({f.min.x, y}, {f.max.x, y}, colour, width);
  }
}

void paint_items(ui::Painter& p, std::span<const NodeRow> rows, const NodeRow& row, const Mapping& map, float zoom) {
  size_t count = 0;
  for (const auto& r : rows) {
    if (r.kind != kFloorItemKind || r.gx != row.gx || r.gy != row.gy) continue;
    if (r.id < row.id) return;  // the smallest id paints the cell
    ++count;
  }
  const float cell = map.cell;
  Rect item = map.node_rect(row);
  const bool on_node = std::any_of(rows.begin(), rows.end(), [&](const NodeRow& r) {
    return r.kind != kFloorItemKind && row.gx >= r.gx && row.gx < r.gx + r.w && row.gy >= r.gy && row.gy < r.gy + r.h;
  });
  if (on_node) {
    const Vec2 c{item.min.x + 0.72f * cell, item.min.y + 0.72f * cell};
    item = {{c.x - 0.25f * cell, c.y - 0.25f * cell}, {c.x + 0.25f * cell, c.y + 0.25f * cell}};
  }
  const Vec2 c = item.centre();
  std::vector<Vec2> shadow;
  for (int i = 0; i < 16; ++i) {
    const float a = static_cast<float>(i) * 0.3926991f;
    shadow.push_back({c.x + 0.24f * cell * std::cos(a), c.y + 0.24f * cell + 0.07f * cell * std::sin(a)});
  }
  p.polygon_filled(shadow, theme::kShadow);
  paint_parcel(p, c, cell, zoom);
  if (on_node) {
    const float size = std::max(0.16f * cell, 8.0f);
    p.text_styled({c.x - text_width("▾", size) / 2, item.max.y + 0.02f * cell}, theme::kCrateSeam, "▾", FontFace::Sans,
                  size);
  }
  if (row.verdict != 2) paint_check_badge(p, c, row.verdict == 1, cell, zoom);
  if (count > 1) {
    const Vec2 b{item.min.x + 0.06f * cell + 0.11f * cell, item.max.y - 0.06f * cell - 0.11f * cell};
    p.circle_filled(b, 0.11f * cell, theme::kBadgeFill);
    p.circle(b, 0.11f * cell, theme::kSand, std::max(zoom, 0.8f));
    centred_text(p, b, theme::kBadgeText, fmt::format("×{}", count), std::max(0.14f * cell, theme::kMinTextPoints));
  }
}

void paint_belt(ui::Painter& p, const NodeRow& row, const Rect& r, float cell, float zoom, double now) {
  if (row.orientation < 4) {
    const auto tri = belt_arrow(r, row.orientation, cell);
    const std::vector<Vec2> pts(tri.begin(), tri.end());
    p.polygon_filled(pts, theme::kCoin);
    p.polygon(pts, theme::kCoinEdge, std::max(zoom, 0.8f));
  }
  if (row.record_count.value_or(0) > 0) {
    const Vec2 c = r.centre();
    paint_parcel(p, {c.x, c.y + bob(cell, now)}, cell, zoom);
    if (row.verdict != 2) paint_check_badge(p, c, row.verdict == 1, cell, zoom);
  }
}

void paint_loop_badge(ui::Painter& p, const Rect& r, float cell, float zoom) {
  const Vec2 c{r.max.x - 0.192f * cell, r.min.y + 0.192f * cell};
  p.circle_filled(c, 0.16f * cell, theme::kBeltGlow);
  p.circle(c, 0.16f * cell, theme::kCoinEdge, std::max(1.5f * zoom, 1.0f));
  centred_text(p, c, theme::kCoinMark, "!", std::max(0.256f * cell, theme::kMinTextPoints));
}

// A paused trigger: the tile under a veil, two bars and PAUSED across its
// lower edge, so it does not pass for one that runs.
void paint_paused(ui::Painter& p, const Rect& r, float cell, float zoom) {
  p.rect_filled(r.min, r.max, theme::kPausedVeil);
  // Low enough to leave the tile's name clear.
  const float size = std::max(0.16f * cell, theme::kMinTextPoints);
  const float band = size + 4 * std::max(zoom, 0.5f);
  const Vec2 a{r.min.x, r.max.y - band};
  p.rect_filled(a, r.max, theme::kPausedFill);
  const Vec2 c{(r.min.x + r.max.x) / 2, r.max.y - band / 2};
  const float bar = std::max(0.03f * cell, 1.5f), gap = bar, h = size * 0.7f;
  const float x0 = c.x - text_width(kPausedWord, size) / 2 - 2 * bar - 2 * gap;
  p.rect_filled({x0, c.y - h / 2}, {x0 + bar, c.y + h / 2}, theme::kOnPaused);
  p.rect_filled({x0 + bar + gap, c.y - h / 2}, {x0 + 2 * bar + gap, c.y + h / 2}, theme::kOnPaused);
  centred_text(p, {c.x + bar + gap, c.y}, theme::kOnPaused, kPausedWord, size);
}

void paint_lab(ui::Painter& p, const NodeRow& row, const Rect& r, const NodePaintFrame& f, NodeMemory& memory) {
  const float cell = f.map.cell, zoom = f.zoom;
  const uint64_t c = row.record_count.value_or(0);
  const double d = lab_phase(memory, row.id, c, f.now);
  float flash = d >= 0 && d <= 0.45 ? static_cast<float>((1 - d / 0.45) * (1 - d / 0.45)) : 0.0f;
  if (c == 0 && flash == 0 && (d < 0 || d > 0.95)) return;
  if (row.verdict == 1 && d <= 0.65) {
    paint_fire_bolts(p, r, static_cast<float>(d), cell, zoom, f.now);
    flash = 0;
  } else if (row.verdict == 0 && d <= 0.95) {
    paint_error_hatch(p, r, static_cast<float>(d), cell, zoom);
    flash = 0;
  }
  const Vec2 centre = r.centre();
  if ((c & 1) != 0) {
    const float g = (0.5f + 0.5f * static_cast<float>(std::sin(3 * f.now))) * 0.3f + 0.45f;
    const Rect frame = grown(r, 0.04f * cell);
    p.rect(frame.min, frame.max, scaled(theme::kHeat, g), std::round(0.08f * cell), std::max(3 * zoom, 2.0f));
    paint_parcel(p, {r.min.x + 0.28f * cell, centre.y + bob(cell, f.now)}, cell, zoom);
  }
  const Vec2 right{r.max.x - 0.28f * cell, centre.y};
  if ((c & 4) != 0) right_parcel(p, right, cell, zoom, f.now);
  if (flash > 0) {
    const Rect frame = grown(r, cell * ((1 - flash) * 0.16f + 0.02f));
    p.rect(frame.min, frame.max, scaled(theme::kFlash, flash), std::round(0.1f * cell), std::max(3.5f * zoom, 2.5f));
  }
  if ((c & 4) != 0 && row.verdict != 2) paint_check_badge(p, right, row.verdict == 1, cell, zoom);
}

void paint_carried(ui::Painter& p, const NodeRow& row, const Rect& r, float cell, float zoom, double now) {
  const uint64_t c = row.record_count.value_or(0);
  if (c == 0) return;
  const Vec2 centre = r.centre();
  if ((c & 3) == 1) paint_parcel(p, {r.min.x + 0.28f * cell, centre.y + bob(cell, now)}, cell, zoom);
  if ((c & 3) >= 2) {
    const float a = std::abs(static_cast<float>(std::sin(2.2 * now))) * 0.35f + 0.55f;
    const float h = 0.25f * cell, rad = std::round(0.06f * cell), w = std::max(1.5f * zoom, 1.0f);
    p.rect_filled({centre.x - h, centre.y - h}, {centre.x + h, centre.y + h}, scaled(theme::kCrate, a), rad);
    p.rect({centre.x - h + w / 2, centre.y - h + w / 2}, {centre.x + h - w / 2, centre.y + h - w / 2},
           theme::kCrateEdge, rad, w);
  }
  if ((c & 4) != 0) right_parcel(p, {r.max.x - 0.28f * cell, centre.y}, cell, zoom, now);
}

}  // namespace

bool node_in_view(const NodeRow& row, const NodePaintFrame& f) {
  if (!f.visible) return true;
  // Glows, badges, parcels and bolts stay within a cell of the node's cells;
  // its texts are centred on it, none longer than the name and an endpoint's
  // "/api/v1/" in the largest tile text (the emoji and the gear included).
  const float cell = f.map.cell;
  const float size = std::max(24 * cell / 64, 12.0f);
  const float across = cell + text_width(row.name, size) + 8 * 0.6f * size;
  const Rect r = f.map.node_rect(row);
  const Rect reach{{r.min.x - across, r.min.y - cell - size}, {r.max.x + across, r.max.y + cell + size}};
  return reach.overlaps(*f.visible);
}

TileState highlight_state(const NodeRow& row, const NodePaintFrame& f) {
  if (f.drop_target && *f.drop_target == row.id) return TileState::Marked;
  if (f.selected.count(row.id) != 0) return TileState::Selected;
  if (f.hovered && *f.hovered == row.id) return TileState::Hovered;
  return TileState::Normal;
}

std::optional<TileKindLook> tile_kind_look(const NodeRow& row) {
  switch (row.kind) {
    case 3:
      return TileKindLook{"TOOL", row.name};
    case kLoop:
      return TileKindLook{"LOOP", row.name};
    case 5:
      return TileKindLook{"PROMPT", row.name};
    case 7:
      return TileKindLook{"PULL", row.name};
    case 8:
      return TileKindLook{"VAULT", row.name};
    case kEndpoint:
      return TileKindLook{"GET", fmt::format("/api/v1/{}", row.name)};
    case 10:
      return TileKindLook{"SCRIPT", row.name};
    case kGraph:
      return TileKindLook{"GRAPH", row.name, true};
    case kBelt:
      return TileKindLook{"BELT", row.name};
    case kChest:
      return TileKindLook{"CHEST", row.name, true};
    case kLoader:
      return TileKindLook{"JAXO", row.name};
    case kLab:
      return TileKindLook{"LAB", row.name};
    default:
      return std::nullopt;
  }
}

std::array<Vec2, 3> belt_arrow(const Rect& n, uint8_t orientation, float cell) {
  const Vec2 c = n.centre();
  const float tip = 0.04f * cell, base = 0.28f * cell, half = 0.15f * cell;
  switch (orientation) {
    case 0:
      return {{{c.x, n.min.y + tip}, {c.x - half, n.min.y + base}, {c.x + half, n.min.y + base}}};
    case 1:
      return {{{c.x, n.max.y - tip}, {c.x - half, n.max.y - base}, {c.x + half, n.max.y - base}}};
    case 2:
      return {{{n.min.x + tip, c.y}, {n.min.x + base, c.y - half}, {n.min.x + base, c.y + half}}};
    default:
      return {{{n.max.x - tip, c.y}, {n.max.x - base, c.y - half}, {n.max.x - base, c.y + half}}};
  }
}

std::vector<std::array<Vec2, 2>> perimeter_progress(const Rect& r, float fraction) {
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  std::vector<std::array<Vec2, 2>> out;
  if (fraction <= 0) return out;
  const std::array<Vec2, 5> corners = {r.min, Vec2{r.max.x, r.min.y}, r.max, Vec2{r.min.x, r.max.y}, r.min};
  float left = fraction * 2 * ((r.max.x - r.min.x) + (r.max.y - r.min.y));
  for (size_t i = 0; i < 4 && left > 0; ++i) {
    const Vec2 a = corners[i], b = corners[i + 1];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    if (len <= left) {
      out.push_back({a, b});
    } else {
      const float t = left / len;
      out.push_back({a, Vec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}});
    }
    left -= len;
  }
  return out;
}

float trigger_progress(uint64_t next_ms, uint64_t interval_ms, int64_t epoch_ms) {
  const double remaining = epoch_ms < 0 ? static_cast<double>(next_ms)
                                        : std::max(static_cast<double>(next_ms) - static_cast<double>(epoch_ms), 0.0);
  const double fraction = interval_ms == 0 ? 0 : std::min(remaining / static_cast<double>(interval_ms), 1.0);
  return static_cast<float>(1 - fraction);
}

TriggerBorder trigger_border(uint64_t next_ms, uint64_t interval_ms, int64_t epoch_ms, float perimeter) {
  const float progress = trigger_progress(next_ms, interval_ms, epoch_ms);
  if (perimeter <= 0 || progress >= 1) return {progress >= 1 ? 1.0f : 0.0f, std::nullopt};
  const double pixels = std::floor(static_cast<double>(progress) * perimeter);
  TriggerBorder out{static_cast<float>(pixels / perimeter), std::nullopt};
  if (epoch_ms < 0 || interval_ms == 0) return out;
  // The border is `1 - remaining / interval` of the perimeter: one pixel more
  // when the remaining time has fallen to this.
  const double target = std::min(pixels + 1, static_cast<double>(perimeter));
  const double remaining = static_cast<double>(interval_ms) * (1 - target / perimeter);
  const auto at = static_cast<int64_t>(std::ceil(static_cast<double>(next_ms) - remaining));
  out.next_step_ms = std::max(at, epoch_ms + 1);
  return out;
}

float graph_flash(NodeMemory& memory, const std::string& id, uint64_t count, double now) {
  auto [it, fresh] = memory.graph.try_emplace(id, CountMemory{count, -10000});
  if (!fresh && it->second.count != count) it->second = {count, now};
  const double d = now - it->second.changed;
  if (d < 0 || d > 1.6) return 0;
  return static_cast<float>(std::clamp((1 - d / 1.6) * (std::abs(std::sin(12 * d)) * 0.45 + 0.55), 0.0, 1.0));
}

double lab_phase(NodeMemory& memory, const std::string& id, uint64_t count, double now) {
  auto [it, fresh] = memory.lab.try_emplace(id, CountMemory{count, -10000});
  if (!fresh && it->second.count != count) {
    if ((count & 4) != 0 && (it->second.count & 4) == 0) it->second.changed = now;
    it->second.count = count;
  }
  return now - it->second.changed;
}

void paint_parcel(ui::Painter& p, Vec2 c, float cell, float zoom) {
  const float h = 0.21f * cell, rad = std::round(0.06f * cell), w = std::max(1.5f * zoom, 1.0f);
  p.rect_filled({c.x - h, c.y - h}, {c.x + h, c.y + h}, theme::kCrate, rad);
  p.rect({c.x - h + w / 2, c.y - h + w / 2}, {c.x + h - w / 2, c.y + h - w / 2}, theme::kCrateEdge, rad, w);
  p.line({c.x, c.y - h}, {c.x, c.y + h}, theme::kCrateSeam, std::max(1.2f * zoom, 1.0f));
}

void paint_check_badge(ui::Painter& p, Vec2 parcel, bool approve, float cell, float zoom) {
  const Vec2 c{parcel.x + 0.17f * cell, parcel.y - 0.17f * cell};
  p.circle_filled(c, 0.1f * cell, approve ? theme::kApproveFill : theme::kRejectFill);
  p.circle(c, 0.1f * cell, theme::kVerdictEdge, std::max(1.2f * zoom, 0.8f));
  centred_text(p, c, approve ? theme::kOnApprove : theme::kOnReject, approve ? "✓" : "✗", std::max(0.15f * cell, 8.0f));
}

std::optional<int64_t> paint_nodes(ui::Painter& p, std::span<const NodeRow> rows, const NodePaintFrame& f,
                                   NodeMemory& memory) {
  const float cell = f.map.cell, zoom = f.zoom;
  std::optional<int64_t> next_change;
  for (const auto& row : rows) {
    if (row.is_pipe && !row.ghost) continue;
    if (!node_in_view(row, f)) {
      // Out of view the flash memories still follow the counts, so a node
      // scrolled in shows what it would have shown.
      if (row.ghost) continue;
      if (row.kind == kGraph) graph_flash(memory, row.id, row.record_count.value_or(0), f.now);
      if (row.kind == kLab) lab_phase(memory, row.id, row.record_count.value_or(0), f.now);
      continue;
    }
    const Rect r = f.map.node_rect(row);
    if (row.ghost) {
      paint_ghost(p, row, r, zoom);
      continue;
    }
    const TileState state = highlight_state(row, f);
    const GridRect g{row.gx, row.gy, row.w, row.h};
    const uint64_t count = row.record_count.value_or(0);
    if (row.kind == kFloorItemKind) {
      paint_items(p, rows, row, f.map, zoom);
    } else if (row.kind == kTable) {
      draw_dataset_tile(p, g, row.name, count, f.map.origin, cell, state, f.colours);
    } else if (row.kind == kContext) {
      draw_context_tile(p, g, row.name, state, f.map.origin, cell, f.colours);
    } else if (auto look = tile_kind_look(row)) {
      const float flash = row.kind == kGraph ? graph_flash(memory, row.id, count, f.now) : 0.0f;
      draw_template_tile(p, g, look->text, row.color, f.map.origin, cell, flash, row.icon, look->label,
                         look->show_count, count, state, f.colours);
      if (row.kind == kBelt || row.kind == kLoader) paint_belt(p, row, r, cell, zoom, f.now);
      if (row.kind == kLoop && count > 0) paint_loop_badge(p, r, cell, zoom);
      if (row.kind == kLab) paint_lab(p, row, r, f, memory);
    } else {
      AgentTileInfo info;
      if (row.usage_badge) info.cost = row.cost_usd;
      if (auto it = f.session_elapsed.find(row.id); it != f.session_elapsed.end()) info.elapsed = it->second;
      if (auto it = f.failed_starts.find(row.id); it != f.failed_starts.end()) info.failed_start = it->second;
      draw_agent_tile(p, g, row.name, row.status <= 4 ? row.status : 0, f.map.origin, cell, static_cast<float>(f.now),
                      row.color, state, info, row.delivery_error, f.colours);
      if (row.is_agent) paint_carried(p, row, r, cell, zoom, f.now);
    }
    if (row.paused) {
      paint_paused(p, r, cell, zoom);
      continue;  // no countdown while it waits
    }
    if (row.trigger) {
      const float perimeter = 2 * ((r.max.x - r.min.x) + (r.max.y - r.min.y));
      const auto border = trigger_border(row.trigger->first, row.trigger->second, f.epoch_ms, perimeter);
      if (border.next_step_ms) next_change = std::min(next_change.value_or(*border.next_step_ms), *border.next_step_ms);
      for (const auto& [a, b] : perimeter_progress(r, border.fraction))
        p.line(a, b, theme::kYellow, std::max(2 * zoom, 1.5f));
    }
  }
  return next_change;
}

void paint_marquee(ui::Painter& p, const Mapping& map, std::array<float, 2> from, std::array<float, 2> to) {
  const Vec2 a{map.origin.x + std::min(from[0], to[0]) * map.cell, map.origin.y + std::min(from[1], to[1]) * map.cell};
  const Vec2 b{map.origin.x + std::max(from[0], to[0]) * map.cell, map.origin.y + std::max(from[1], to[1]) * map.cell};
  p.rect_filled(a, b, theme::kMarquee);
  p.rect(a, b, theme::kLavender, 0, 1.5f);
}

}  // namespace vumo::gui::canvas
