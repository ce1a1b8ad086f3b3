#include "vumo/gui/chrome/bottom_chrome.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/keys.hpp"
#include "vumo/gui/chrome/chrome.hpp"
#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::chrome {
namespace {

namespace pc = protocol;

constexpr float kTrayPanelHeight = kCardHeight + 6;
constexpr float kPaletteHeight = panels::kPaletteBarHeight;

bool is_pick(const canvas::UiState& ui, const TrayItem& item) {
  return ui.materialize && ui.materialize->id == item.id;
}

void draw_card(const TrayItem& item, size_t index, canvas::UiState& ui, const TrayState& state,
               TrayClock::time_point now, bool& pulsing, ui::Painter* paint) {
  const ui::Vec2 min = ui::cursor_pos();
  const ui::Vec2 max{min.x + kCardWidth, min.y + kCardHeight};
  const ui::RegionInput in = ui::interact_region(fmt::format("tray-card-{}", index), min, max);
  const bool picked = is_pick(ui, item);
  const auto seen = state.first_seen.find(item.id);
  const TrayClock::duration age = seen != state.first_seen.end() ? now - seen->second : kTrayPulse;
  const CardOutline outline = tray_card_outline(item, picked, age);
  pulsing |= outline.pulsing;
  const ui::Rgba8 fill = picked ? theme::kTilePicked : in.hovered ? theme::kTileHover : theme::kTile;
  paint_with(paint, [&](ui::Painter& pt) {
    pt.rect_filled(min, max, fill);
    pt.rect(min, max, outline.colour, 0, outline.width);
    pt.text_styled({min.x + 6, min.y + 6}, item.color, tray_card_title(item), ui::FontFace::Mono,
                   theme::kMinTextPoints);
    const std::string by = "by " + item.by;
    const ui::Vec2 by_size = ui::text_size(ui::FontFace::Mono, 7, by);
    pt.text_styled({min.x + 6, max.y - 6 - by_size.y}, theme::kTextMuted, by, ui::FontFace::Mono,
                   theme::kMinTextPoints);
  });
  if (in.clicked) click_tray_card(item, ui);
}

}  // namespace

std::vector<TrayItem> tray_items(ecs::World& world) {
  std::vector<TrayItem> items;
  for (auto [e, id, name, style, size, unplaced] :
       world
           .view<const pc::NodeId, const pc::NodeName, const pc::NodeStyle, const pc::GridSize, const pc::Unplaced>()) {
    TrayItem item;
    if (const auto* count = world.get<pc::RecordCount>(e)) item.record_count = count->value;
    item.id = id.value;
    item.name = name.value;
    item.by = unplaced.value.empty() ? "?" : unplaced.value;
    item.glyph = style.icon;
    item.width = size.width;
    item.height = size.height;
    item.color = {style.color[0], style.color[1], style.color[2], 255};
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const TrayItem& a, const TrayItem& b) { return a.id < b.id; });
  return items;
}

void tray_housekeeping(TrayState& state, std::span<const TrayItem> items, canvas::UiState& ui,
                       TrayClock::time_point now) {
  auto listed = [&](const std::string& id) {
    return std::any_of(items.begin(), items.end(), [&](const TrayItem& i) { return i.id == id; });
  };
  std::erase_if(state.first_seen, [&](const auto& kv) { return !listed(kv.first); });
  for (const auto& item : items) state.first_seen.try_emplace(item.id, now);
  if (ui.materialize && !listed(ui.materialize->id)) ui.materialize.reset();
}

std::string tray_card_title(const TrayItem& item) {
  std::string title = fmt::format("{} {}", item.glyph, item.name);
  if (item.record_count) title += fmt::format("  \u25C6 {}", *item.record_count);
  return title;
}

CardOutline tray_card_outline(const TrayItem& item, bool picked, TrayClock::duration age) {
  const double t = std::chrono::duration<double>(age).count();
  if (t >= 0 && t < std::chrono::duration<double>(kTrayPulse).count()) {
    const double a = (1 - t / 2.5) * (std::abs(std::sin(6 * t)) * 0.45 + 0.55) * 255;
    ui::Rgba8 colour = theme::kOkBright;
    colour.a = static_cast<uint8_t>(std::min(static_cast<int>(a), 255));
    return {colour, 2, true};
  }
  if (picked) return {item.color, 2, false};
  return {theme::kOutline, 1, false};
}

void click_tray_card(const TrayItem& item, canvas::UiState& ui) {
  if (is_pick(ui, item)) {
    ui.materialize.reset();
    return;
  }
  ui.slot.open = false;
  ui.pending_stamp.reset();
  ui.materialize = canvas::Materialize{item.id, item.name, item.width, item.height};
}

bool draw_construction_tray(std::span<const TrayItem> items, canvas::UiState& ui, TrayState& state,
                            TrayClock::time_point now, ui::Painter* paint) {
  tray_housekeeping(state, items, ui, now);
  if (items.empty()) return false;
  ui::IdScope scope("construction-tray-cards");
  const std::string header = fmt::format("\u25C6 {} TO PLACE", items.size());
  const ui::TextLook look{9, theme::kOkBright};
  const ui::Vec2 at = ui::cursor_pos();
  const ui::Vec2 size = ui::text_item_size(header, look);
  const ui::Vec2 header_at{at.x, at.y + (kCardHeight - size.y) / 2};
  paint_with(paint, [&](ui::Painter& p) {
    p.rect_filled(header_at, {header_at.x + size.x, header_at.y + size.y}, theme::kTrayHeader);
  });
  if (ui::text_button("tray-header", header, look, "Construction tray \u2014 materialized nodes awaiting placement",
                      paint, header_at)
          .clicked) {
    state.collapsed = !state.collapsed;
  }
  if (state.collapsed) return false;
  bool pulsing = false;
  float x = header_at.x + size.x + 8;
  for (size_t i = 0; i < items.size(); ++i) {
    ui::set_cursor_pos({x, at.y});
    draw_card(items[i], i, ui, state, now, pulsing, paint);
    x += kCardWidth + 4;
  }
  return pulsing;
}

std::vector<panels::PaletteEntry> palette_entries(std::span<const canvas::PaletteItem> items) {
  std::vector<panels::PaletteEntry> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    panels::PaletteEntry e;
    e.kind = item.kind == canvas::PaletteItem::Kind::Template    ? panels::PaletteKind::Template
             : item.kind == canvas::PaletteItem::Kind::Blueprint ? panels::PaletteKind::Blueprint
                                                                 : panels::PaletteKind::Help;
    e.label = item.name;
    e.glyph = item.icon;
    e.corner_mark = canvas::slot_key_label(i);
    e.colour = {item.color[0], item.color[1], item.color[2], 255};
    out.push_back(std::move(e));
  }
  return out;
}

void draw_bottom_chrome(ecs::World& world) {
  // Every resource first: references stay good while nothing is added.
  world.init_resource<canvas::CanvasState>();
  world.init_resource<canvas::CanvasCover>();
  world.init_resource<TrayState>();
  world.init_resource<canvas::Catalog>();
  world.init_resource<terminals::TermUi>();
  world.init_resource<HelpPanel>();
  world.init_resource<BottomChromeHeight>();
  auto& ui_state = world.get_resource<canvas::CanvasState>()->model.ui;
  auto& tray = *world.get_resource<TrayState>();
  const auto& catalog = *world.get_resource<canvas::Catalog>();
  auto& term_ui = *world.get_resource<terminals::TermUi>();

  const ui::Vec2 display = ui::display_size();
  const auto items = tray_items(world);
  const TrayClock::time_point now = TrayClock::now();
  float height = 0;
  tray_housekeeping(tray, items, ui_state, now);
  const ChromeColours colours = chrome_colours(world);
  if (!items.empty()) {
    ui::AreaStyle style;
    style.fill = colours.panel;
    ui::AreaFrame frame;
    frame.margin = ui::Vec2{6, 3};
    ui::Area area("construction-tray", {0, display.y - kTrayPanelHeight}, {display.x, kTrayPanelHeight}, style, false,
                  frame);
    (void)draw_construction_tray(items, ui_state, tray, now);
    height += kTrayPanelHeight;
  }
  if (catalog.catalog) {
    const auto entries = palette_entries(canvas::build_palette_items(catalog));
    std::optional<size_t> selected = ui_state.slot.open ? std::optional<size_t>(ui_state.slot.slot) : std::nullopt;
    const std::optional<size_t> before = selected;
    bool capture = term_ui.focused;
    ui::AreaStyle style;
    style.fill = colours.header;
    style.padding = 6;
    // The node panel stands over the bar's right end: the tiles and the
    // legend keep to the part left of it.
    const float cover = world.get_resource<canvas::CanvasCover>()->right;
    ui::Area area("palette-bar", {0, display.y - height - kPaletteHeight},
                  {std::max(display.x - cover, 1.0f), kPaletteHeight}, style);
    const bool help = panels::construction_tray(entries, {selected, capture});
    if (selected != before) {
      // A palette choice ends a tray pick, as a tray pick ends a palette one.
      if (selected) ui_state.materialize.reset();
      ui_state.slot.open = selected.has_value();
      if (selected) ui_state.slot.slot = *selected;
    }
    term_ui.focused = capture;
    if (help) {
      auto& panel = *world.get_resource<HelpPanel>();
      panel.open = !panel.open;
    }
    height += kPaletteHeight;
  }
  world.get_resource<BottomChromeHeight>()->value = std::max(height, 0.0f);
  world.get_resource<canvas::CanvasCover>()->bottom = std::max(height, 0.0f);
}

}  // namespace vumo::gui::chrome
