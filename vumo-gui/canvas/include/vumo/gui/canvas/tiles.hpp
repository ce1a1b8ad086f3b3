#pragma once
// The four tile painters the canvas calls once per visible node: the agent
// tile, the context tile, the dataset tile and the template tile for every
// other kind drawn as a tile. They keep no state and read no input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/canvas/board_look.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/protocol/component_fields.hpp"

namespace vumo::gui::canvas {

enum class TileState : uint8_t { Normal = 0, Hovered = 1, Selected = 2, Marked = 3 };

struct GridRect {
  int32_t gx = 0, gy = 0, w = 1, h = 1;
};

struct AgentTileInfo {
  std::optional<double> cost;
  std::optional<uint64_t> elapsed;  // whole seconds
  // A start here left nothing running: the tile says so, with why, in place
  // of the engine's status.
  std::optional<std::string> failed_start{};
};
// The state word of a tile whose start failed.
inline constexpr std::string_view kNotStartedWord = "NOT STARTED";

// The tile geometry every painter shares.
struct TileBox {
  float s, cx, cy, x0, y0, x1, y1;
};
TileBox tile_box(const GridRect& r, ui::Vec2 origin, float cell);

// A text's width at `size` points, estimated from its character count, to
// place anchors other than the top-left corner without the font at hand.
float text_width(std::string_view text, float size);

// Where a context, dataset or template tile puts its icon and name (top-left
// corners of their texts): the name centred with the icon at the left when
// the two do not meet; else the name beside the icon when it fits the tile;
// else the icon above and the name below, the name shortened with ".." to the
// tile's width. Without an icon (or at scales of 0.25 and under, where none
// is drawn) the name is centred.
struct TileLabels {
  ui::Vec2 icon, name;
  float icon_size = 0, name_size = 0;
  std::string name_text;
};
TileLabels plain_tile_labels(const TileBox& b, std::string_view name, std::string_view icon);

// max(2 × nearest(max(k × s, m) / 2), 4): even sizes, at least 4 points.
float tile_text_size(float k, float m, float s);
// The first four characters and ".." for names of 7 bytes or more on tiles
// smaller than 0.3 of the standard scale.
std::string tile_name(std::string_view name, float s);
// "42s", "3m 7s", "2h 5m".
std::string format_elapsed(uint64_t seconds);
// "$0.5000", "$12.35"; "$--" for negative, non-finite or ≥ 1,000,000.
std::string format_cost(double usd);

// An agent in the stock agent red is drawn in `colours.agent`; any other
// colour the node was given stays.
void draw_agent_tile(ui::Painter& p, const GridRect& r, std::string_view name, uint8_t status, ui::Vec2 origin,
                     float cell, float time, protocol::Rgb colour, TileState state, const AgentTileInfo& info,
                     bool warning, const BoardColours& colours = {});
void draw_context_tile(ui::Painter& p, const GridRect& r, std::string_view name, TileState state, ui::Vec2 origin,
                       float cell, const BoardColours& colours = {});
void draw_dataset_tile(ui::Painter& p, const GridRect& r, std::string_view name, uint64_t count, ui::Vec2 origin,
                       float cell, TileState state, const BoardColours& colours = {});
void draw_template_tile(ui::Painter& p, const GridRect& r, std::string_view name, protocol::Rgb colour, ui::Vec2 origin,
                        float cell, float activity, std::string_view icon, std::string_view badge, bool show_count,
                        uint64_t count, TileState state, const BoardColours& colours = {});

}  // namespace vumo::gui::canvas
