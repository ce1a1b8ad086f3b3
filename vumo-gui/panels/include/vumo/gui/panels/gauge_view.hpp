#pragma once
// The engine gauge as the chrome shows it: four labelled values, each with
// a hover text saying what it measures.

#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/panels/engine_gauge.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

// 8 points of space, then "{label} {value}" (10 points, grey) with `hover`
// as its tooltip; continues the current row.
void gauge_label(std::string_view label, std::string_view value, std::string_view hover, ui::Painter* paint = nullptr);

// CPU, RSS, PEAK and workflows of `state`, in one row.
void engine_gauge_row(const EngineGaugeState& state, ui::Painter* paint = nullptr);

// Where the windowed client shows the row until the top bar places it: the
// bar's right end, while a gauge state exists.
inline constexpr float kGaugeRowWidth = 360;
void draw_engine_gauge_system(ecs::World& world);

}  // namespace vumo::gui::panels
