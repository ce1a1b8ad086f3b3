#pragma once
// One labelled value of the engine gauge as the chrome shows it, with a
// hover text saying what it measures.

#include <string_view>

#include "vumo/gui/panels/engine_gauge.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

// 8 points of space, then "{label} {value}" (10 points, grey) with `hover`
// as its tooltip; continues the current row.
void gauge_label(std::string_view label, std::string_view value, std::string_view hover, ui::Painter* paint = nullptr);

}  // namespace vumo::gui::panels
