#pragma once
// Views paint through the painter a test hands in, else into the current
// window's draw list (the ui room's paint_with).

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {

using ui::paint_with;

}  // namespace vumo::gui::panels
