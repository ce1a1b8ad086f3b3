#pragma once
// Views paint through the painter a test hands in, else into the current
// window's draw list.

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {

template <class Body>
void paint_with(ui::Painter* given, Body&& body) {
  if (given != nullptr) {
    body(*given);
    return;
  }
  ui::ImGuiPainter own = ui::window_painter();
  body(own);
}

}  // namespace vumo::gui::panels
