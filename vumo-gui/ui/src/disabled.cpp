#include "vumo/gui/ui/disabled.hpp"

#include <imgui.h>

namespace vumo::gui::ui {

Disabled::Disabled(bool off) : off_(off) {
  if (off_) ImGui::BeginDisabled();
}

Disabled::~Disabled() {
  if (off_) ImGui::EndDisabled();
}

}  // namespace vumo::gui::ui
