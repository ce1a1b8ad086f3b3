#include "vumo/gui/canvas/tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace vumo::gui::canvas {
namespace {

using ui::FontFace;
using ui::Rgba8;
using ui::Vec2;

Rgba8 rgb(protocol::Rgb c) { return {c[0], c[1], c[2], 255}; }
Rgba8 with_alpha(Rgba8 c, uint8_t a) {
  c.a = a;
  return c;
}

constexpr Rgba8 kMarked = theme::kInfoSoft;
constexpr protocol::Rgb kStockAgentColour = theme::rgb(theme::kAgent);

struct Outline {
  float width;
  Rgba8 colour;
};
Outline outline_of(TileState state, Rgba8 normal, Rgba8 hovered, Rgba8 selected) {
  switch (state) {
    case TileState::Hovered:
      return {1.5f, hovered};
    case TileState::Selected:
      return {2.0f, selected};
    case TileState::Marked:
      return {3.0f, kMarked};
    default:
      return {1.0f, normal};
  }
}

struct AgentStatusLook {
  std::string_view word;
  Rgba8 background, colour;
  std::optional<Rgba8> glow;
  Rgba8 word_colour;  // the state's word, readable on its ground
};
AgentStatusLook status_look(uint8_t status, const BoardColours& colours) {
  switch (status) {
    case 0:
      return {"IDLE", colours.tile_bg, theme::kIdleLight, std::nullopt, theme::kTextMuted};
    case 1:
      return {"ACTIVE", theme::kActiveTile, colours.status_active, colours.status_active, colours.status_active};
    case 2:
      return {"WAITING", theme::kWaitingTile, colours.status_waiting, colours.status_waiting, colours.status_waiting};
    case 3:
      return {"DEAD", theme::kDeadTile, colours.status_dead, theme::kDeadGlow, theme::kStatusDeadText};
    default:
      return {"UNHOSTED", theme::kUnhostedTile, theme::kUnhostedLight, std::nullopt, theme::kSlate};
  }
}

float glow_intensity(uint8_t status, float t) {
  switch (status) {
    case 1:
      return 0.35f + 0.65f * std::abs(std::sin(4 * t));
    case 2:
      return 0.45f;
    case 3:
      return 0.4f;
    default:
      return 0;
  }
}

// An outline drawn just outside the rectangle's edge.
void outline(ui::Painter& p, const TileBox& b, float grow, Outline o) {
  const float g = grow + o.width / 2;
  p.rect({b.x0 - g, b.y0 - g}, {b.x1 + g, b.y1 + g}, o.colour, 0, o.width);
}

void glow(ui::Painter& p, const TileBox& b, Rgba8 colour, float a) {
  const float m = std::max(b.s, 0.5f);
  const float w = std::max(2 * b.s, 1.0f);
  const auto alpha = [](float v) { return static_cast<uint8_t>(std::min(std::trunc(v * 255), 255.0f)); };
  outline(p, b, 2 * m, {w, with_alpha(colour, alpha(a * 0.55f))});
  outline(p, b, 6 * m, {w, with_alpha(colour, alpha(a * 0.3f))});
}

void text_at(ui::Painter& p, Vec2 at, Rgba8 colour, std::string_view text, FontFace face, float size) {
  p.text_styled(at, colour, text, face, size);
}
void text_centred(ui::Painter& p, Vec2 c, Rgba8 colour, std::string_view text, FontFace face, float size) {
  text_at(p, {c.x - text_width(text, size) / 2, c.y - size / 2}, colour, text, face, size);
}
void text_top_right(ui::Painter& p, Vec2 at, Rgba8 colour, std::string_view text, float size) {
  text_at(p, {at.x - text_width(text, size), at.y}, colour, text, FontFace::Mono, size);
}
void text_bottom_right(ui::Painter& p, Vec2 at, Rgba8 colour, std::string_view text, float size) {
  text_at(p, {at.x - text_width(text, size), at.y - size}, colour, text, FontFace::Mono, size);
}
void text_left_middle(ui::Painter& p, Vec2 at, Rgba8 colour, std::string_view text, FontFace face, float size) {
  text_at(p, {at.x, at.y - size / 2}, colour, text, face, size);
}

// The shared shape of the context, dataset and template tiles.
struct PlainTile {
  Rgba8 accent, badge_colour, icon_colour;
  Outline outline;
  std::string_view badge, icon;
  std::optional<uint64_t> count;
  float activity = 0;
};

void draw_plain_tile(ui::Painter& p, const TileBox& b, std::string_view name, TileState state, const PlainTile& t,
                     const BoardColours& colours) {
  p.rect_filled({b.x0, b.y0}, {b.x1, b.y1}, colours.tile_bg);
  if (t.activity > 0.001f) glow(p, b, t.accent, t.activity);
  outline(p, b, 0, t.outline);
  const float bar = b.y0 + std::max(3 * b.s, 2.0f);
  p.rect_filled({b.x0, b.y0}, {b.x1, bar}, t.accent);
  const float inset = std::max(6 * b.s, 2.0f);
  // A one-cell tile has no room for the kind's badge beside its icon; the icon says the kind.
  if (b.x1 - b.x0 > 80 * b.s)
    text_top_right(p, {b.x1 - inset, bar + inset}, t.badge_colour, t.badge, tile_text_size(7, 5, b.s));
  const TileLabels labels = plain_tile_labels(b, name, t.icon);
  text_at(p, labels.name, theme::kTileName, labels.name_text, FontFace::Mono, labels.name_size);
  if (labels.icon_size > 0) text_at(p, labels.icon, t.icon_colour, t.icon, FontFace::Sans, labels.icon_size);
  if (t.count)
    text_bottom_right(p, {b.x1 - inset, b.y1 - std::max(5 * b.s, 2.0f)}, t.accent, fmt::format("◆ {}", *t.count),
                      tile_text_size(9, 5, b.s));
  if (state == TileState::Selected) {
    const float g = 4 * b.s;
    p.rect_filled({b.x0 - g, b.y0 - g}, {b.x1 + g, b.y1 + g}, with_alpha(t.accent, 12));
  }
}

Rgba8 dark_tint(Rgba8 c) {
  return {static_cast<uint8_t>(c.r / 8 + 24), static_cast<uint8_t>(c.g / 8 + 24), static_cast<uint8_t>(c.b / 8 + 24),
          255};
}
Rgba8 lighten(Rgba8 c, float k) {
  const auto ch = [k](uint8_t v) { return static_cast<uint8_t>(std::min(std::round(v + (255 - v) * k), 255.0f)); };
  return {ch(c.r), ch(c.g), ch(c.b), 255};
}

}  // namespace

float text_width(std::string_view text, float size) {
  size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return static_cast<float>(chars) * size * 0.6f;
}

TileBox tile_box(const GridRect& r, Vec2 origin, float cell) {
  TileBox b{};
  b.s = cell / 64.0f;
  b.cx = origin.x + cell * (static_cast<float>(r.gx) + static_cast<float>(r.w) / 2);
  b.cy = origin.y + cell * (static_cast<float>(r.gy) + static_cast<float>(r.h) / 2);
  const float hw = (cell * static_cast<float>(r.w) - 6) / 2, hh = (cell * static_cast<float>(r.h) - 6) / 2;
  b.x0 = b.cx - hw;
  b.x1 = b.cx + hw;
  b.y0 = b.cy - hh;
  b.y1 = b.cy + hh;
  return b;
}

TileLabels plain_tile_labels(const TileBox& b, std::string_view name, std::string_view icon) {
  TileLabels out;
  out.name_text = tile_name(name, b.s);
  out.name_size = tile_text_size(10, 5, b.s);
  const float name_w = text_width(out.name_text, out.name_size);
  out.name = {b.cx - name_w / 2, b.cy - out.name_size / 2};
  if (icon.empty() || !(b.s > 0.25f)) return out;
  out.icon_size = tile_text_size(16, 8, b.s);
  // Icons are pictographs: reckon each a square as wide as it is tall.
  const float icon_w = out.icon_size * static_cast<float>(std::max<size_t>(text_width(icon, 1) / 0.6f, 1));
  const float gap = std::max(3 * b.s, 2.0f), left = b.x0 + 12 * b.s;
  out.icon = {left, b.cy - out.icon_size / 2};
  if (out.name.x >= left + icon_w + gap) return out;
  const float inset = std::max(6 * b.s, 2.0f);
  if (left + icon_w + gap + name_w <= b.x1 - inset) {
    out.name.x = left + icon_w + gap;
    return out;
  }
  const float room = b.x1 - b.x0 - 2 * inset;
  const auto fits = static_cast<size_t>(std::max(room / (out.name_size * 0.6f), 3.0f));
  if (text_width(out.name_text, 1) / 0.6f > static_cast<float>(fits)) {
    size_t end = 0, chars = 0;
    while (end < out.name_text.size() && chars + 2 < fits) {
      ++end;
      while (end < out.name_text.size() && (static_cast<unsigned char>(out.name_text[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    out.name_text = out.name_text.substr(0, end) + "..";
  }
  const float stack_gap = std::max(2 * b.s, 1.0f);
  const float stack = out.icon_size + stack_gap + out.name_size;
  const float top = b.cy - stack / 2 + std::max(1.5f * b.s, 1.0f);  // below the accent bar's share
  out.icon = {std::max(b.x0 + inset, b.cx - icon_w / 2 - (b.x1 - b.x0) * 0.18f), top};
  out.name = {b.cx - text_width(out.name_text, out.name_size) / 2, top + out.icon_size + stack_gap};
  return out;
}

// At a scale of 1 no tile text is under the theme's floor; zoomed out it shrinks with the tile.
float tile_text_size(float k, float m, float s) {
  return std::max(2 * std::round(std::max(std::max(k, theme::kMinTextPoints) * s, m) / 2), 4.0f);
}

std::string tile_name(std::string_view name, float s) {
  if (!(s < 0.3f) || name.size() < 7) return std::string(name);
  size_t end = 0, chars = 0;
  while (end < name.size() && chars < 4) {
    ++end;
    while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return std::string(name.substr(0, end)) + "..";
}

std::string format_elapsed(uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m", seconds / 3600, seconds % 3600 / 60);
}

std::string format_cost(double usd) {
  if (!std::isfinite(usd) || usd < 0 || usd >= 1'000'000) return "$--";
  return usd < 1.0 ? fmt::format("${:.4f}", usd) : fmt::format("${:.2f}", usd);
}

void draw_context_tile(ui::Painter& p, const GridRect& r, std::string_view name, TileState state, Vec2 origin,
                       float cell, const BoardColours& colours) {
  draw_plain_tile(p, tile_box(r, origin, cell), name, state,
                  {theme::kInfo, theme::kContextBadge, theme::kInfo,
                   outline_of(state, theme::kContextEdge, theme::kContextEdgeHover, theme::kSelectedEdge), "CTX", "📄",
                   std::nullopt, 0},
                  colours);
}

void draw_dataset_tile(ui::Painter& p, const GridRect& r, std::string_view name, uint64_t count, Vec2 origin,
                       float cell, TileState state, const BoardColours& colours) {
  draw_plain_tile(p, tile_box(r, origin, cell), name, state,
                  {theme::kOkBright, theme::kDatasetBadge, theme::kOkBright,
                   outline_of(state, theme::kDatasetEdge, theme::kDatasetEdgeHover, theme::kSelectedEdge), "DSET",
                   "🗃", count, 0},
                  colours);
}

void draw_template_tile(ui::Painter& p, const GridRect& r, std::string_view name, protocol::Rgb colour, Vec2 origin,
                        float cell, float activity, std::string_view icon, std::string_view badge, bool show_count,
                        uint64_t count, TileState state, const BoardColours& colours) {
  const Rgba8 c = rgb(colour);
  const Rgba8 dark = dark_tint(c);
  const Rgba8 badge_colour{static_cast<uint8_t>(c.r / 2 + 34), static_cast<uint8_t>(c.g / 2 + 34),
                           static_cast<uint8_t>(c.b / 2 + 34), 255};
  draw_plain_tile(p, tile_box(r, origin, cell), name, state,
                  {c, badge_colour, c, outline_of(state, dark, lighten(dark, 0.45f), theme::kSelectedEdge), badge, icon,
                   show_count ? std::optional<uint64_t>(count) : std::nullopt, activity},
                  colours);
}

void draw_agent_tile(ui::Painter& p, const GridRect& r, std::string_view name, uint8_t status, Vec2 origin, float cell,
                     float time, protocol::Rgb colour, TileState state, const AgentTileInfo& info, bool warning,
                     const BoardColours& colours) {
  const TileBox b = tile_box(r, origin, cell);
  AgentStatusLook look = status_look(status, colours);
  if (info.failed_start) look = {kNotStartedWord, theme::kDeadTile, theme::kDanger, std::nullopt, theme::kDanger};
  const Rgba8 c = colour == kStockAgentColour ? colours.agent : rgb(colour);
  p.rect_filled({b.x0, b.y0}, {b.x1, b.y1}, look.background);
  if (look.glow) glow(p, b, *look.glow, glow_intensity(status, time));
  outline(p, b, 0, outline_of(state, theme::kAgentEdge, theme::kAgentEdgeHover, colours.selection));
  const float bar = b.y0 + std::max(4 * b.s, 2.0f);
  const auto raise = [status](uint8_t v) { return static_cast<uint8_t>(status == 1 ? std::min(v + 51, 255) : v); };
  p.rect_filled({b.x0, b.y0}, {b.x1, bar}, {raise(c.r), raise(c.g), raise(c.b), 255});
  const float a = std::max(8 * b.s, 2.0f), side = std::max(8 * b.s, 3.0f);
  const Vec2 light{b.x0 + a, bar + a};
  p.rect_filled(light, {light.x + side, light.y + side}, look.colour);
  text_centred(p, {b.cx, b.cy + a}, theme::kTileName, tile_name(name, b.s), FontFace::Mono, tile_text_size(12, 5, b.s));
  if (b.s > 0.25f) {
    const float right = light.x + side + 4 * b.s;
    text_left_middle(p, {right, light.y + side / 2}, look.word_colour, look.word, FontFace::Mono,
                     tile_text_size(9, 5, b.s));
    if (info.elapsed)
      text_at(p, {right, light.y + side + 4 * b.s}, theme::kTextMuted, format_elapsed(*info.elapsed), FontFace::Mono,
              tile_text_size(7, 5, b.s));
    if (info.cost)
      text_bottom_right(p, {b.x1 - 6 * b.s, b.y1 - 6 * b.s}, theme::kCost, format_cost(*info.cost),
                        tile_text_size(7.5f, 5, b.s));
    text_centred(p, {b.cx, b.cy - 14 * b.s}, c, "⚙", FontFace::Sans, tile_text_size(22, 8, b.s));
    if (info.failed_start)
      text_centred(p, {b.cx, b.cy + a + 20 * b.s}, theme::kDanger, tile_name(*info.failed_start, b.s), FontFace::Mono,
                   tile_text_size(8, 5, b.s));
  }
  if (warning || info.failed_start) {
    const float w = std::max(2.5f * b.s, 2.0f);
    outline(p, b, 0, {w, theme::kDanger});
    const float in = std::max(7 * b.s, 3.0f);
    const float size = tile_text_size(12, 7, b.s);
    text_at(p, {b.x0 + in, b.y1 - in - size}, theme::kDanger, "⚠", FontFace::Sans, size);
  }
}

}  // namespace vumo::gui::canvas
