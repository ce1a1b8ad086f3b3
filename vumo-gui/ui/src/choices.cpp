#include "vumo/gui/ui/choices.hpp"

#include <imgui.h>

#include <cfloat>
#include <string>

#include "font_points.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::to_imvec4;

}  // namespace

bool drop_down(std::string_view id, std::span<const std::string_view> labels, size_t& index, float width,
               std::string_view preview) {
  bool picked = false;
  ImGui::SetNextItemWidth(width > 0 ? width : -FLT_MIN);
  const std::string current = std::string(index < labels.size() ? labels[index] : preview);
  if (ImGui::BeginCombo(std::string(id).c_str(), current.c_str())) {
    for (size_t i = 0; i < labels.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool chosen = ImGui::Selectable(std::string(labels[i]).c_str(), i == index);
      ImGui::PopID();
      if (chosen && i != index) {
        index = i;
        picked = true;
      }
    }
    ImGui::EndCombo();
  }
  return picked;
}

bool checkbox(std::string_view label, bool& value) { return ImGui::Checkbox(ui_text(label).c_str(), &value); }

// A chip is a small button.
float chip_width(std::string_view text, float points) { return small_button_width(text, points); }

bool chip(std::string_view text, bool selected, Rgba8 colour, float points) {
  detail::FontPoints size(points);
  if (selected) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(theme::kControl));
  }
  const bool clicked = ImGui::SmallButton(ui_text(text).c_str());
  if (selected) ImGui::PopStyleColor(2);
  return clicked;
}

}  // namespace vumo::gui::ui
