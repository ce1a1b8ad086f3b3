#pragma once
// The strip along the bottom of the window: the node palette bar (the
// catalog's templates and blueprints and HELP, in two rows) and under it the
// construction tray, one card per node the engine made that still waits for
// a cell. Picking a card leaves it in the canvas's UiState (`materialize`),
// and the canvas places it on the next click on free cells. The height the
// strip takes goes to BottomChromeHeight, so the log window sits above it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::chrome {

using TrayClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kTrayPulse{2500};
inline constexpr float kCardWidth = 150, kCardHeight = 38;

// World resource.
struct TrayState {
  std::map<std::string, TrayClock::time_point> first_seen;  // the ids listed now
  bool collapsed = false;
};

struct TrayItem {
  std::optional<uint64_t> record_count;
  std::string id, name;
  std::string by;  // who made it; "?" when the engine named no one
  std::string glyph;
  int32_t width = 1, height = 1;
  ui::Rgba8 color = theme::kTextWhite;
  bool operator==(const TrayItem&) const = default;
};

// Every node carrying Unplaced (with its id, name, style and size), by id
// in byte order.
std::vector<TrayItem> tray_items(ecs::World& world);

// Before drawing: first_seen follows the list (new ids get `now`), and a
// pick whose node left the list is dropped.
void tray_housekeeping(TrayState& state, std::span<const TrayItem> items, canvas::UiState& ui,
                       TrayClock::time_point now);

// "{glyph} {name}" and "  ◆ {n}" for a record count; "by {by}".
std::string tray_card_title(const TrayItem& item);

struct CardOutline {
  ui::Rgba8 colour;
  float width = 1;
  bool pulsing = false;
};
CardOutline tray_card_outline(const TrayItem& item, bool picked, TrayClock::duration age);

// A click on a card: the picked card is put back; any other becomes the
// pick and ends a palette placement waiting for its cell.
void click_tray_card(const TrayItem& item, canvas::UiState& ui);

// The tray's row into the current window: the header (it folds the cards
// away) and the cards. True while a card pulses (the caller keeps
// repainting).
bool draw_construction_tray(std::span<const TrayItem> items, canvas::UiState& ui, TrayState& state,
                            TrayClock::time_point now, ui::Painter* paint = nullptr);

// The palette's entries as the palette bar draws them.
std::vector<panels::PaletteEntry> palette_entries(std::span<const canvas::PaletteItem> items);

// PostUpdate, windowed: the palette bar (with a catalog), the tray (with
// unplaced nodes) and BottomChromeHeight.
void draw_bottom_chrome(ecs::World& world);

}  // namespace vumo::gui::chrome
