#include "vumo/gui/ui/region.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

namespace vumo::gui::ui {

RegionInput interact_region(std::string_view id, Vec2 min, Vec2 max) {
  RegionInput out;
  out.min = min;
  out.max = max;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y));
  const std::string label(id);
  const ImVec2 size(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f));
  out.clicked = ImGui::InvisibleButton(label.c_str(), size, ImGuiButtonFlags_MouseButtonLeft);
  out.hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  out.drag_started = ImGui::IsItemActivated();
  out.dragging = active && !out.drag_started;
  out.press_moved = std::sqrt(io.MouseDragMaxDistanceSqr[0]);
  if (ImGui::IsMousePosValid()) out.pointer = Vec2{io.MousePos.x, io.MousePos.y};
  if (out.hovered) out.wheel = io.MouseWheel * kWheelPointsPerNotch;
  return out;
}

PointerState pointer_state() {
  const ImGuiIO& io = ImGui::GetIO();
  PointerState out;
  if (ImGui::IsMousePosValid()) out.pos = Vec2{io.MousePos.x, io.MousePos.y};
  for (int i = 0; i < 3; ++i) {
    out.down[static_cast<size_t>(i)] = io.MouseDown[i];
    out.released[static_cast<size_t>(i)] = ImGui::IsMouseReleased(i);
  }
  out.wheel = io.MouseWheel * kWheelPointsPerNotch;
  out.ctrl = io.KeyCtrl;
  out.shift = io.KeyShift;
  out.alt = io.KeyAlt;
  // A widget that has taken the press does not hide its window: the press
  // on a popup's button is the popup's, never the board's under it.
  out.over_window =
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  out.text_input = io.WantTextInput;
  return out;
}

ImGuiPainter background_painter() { return ImGuiPainter(ImGui::GetBackgroundDrawList()); }
ImGuiPainter foreground_painter() { return ImGuiPainter(ImGui::GetForegroundDrawList()); }

void in_window(std::string_view id, Vec2 pos, Vec2 size, const std::function<void()>& body) {
  const std::string label(id);
  ImGui::SetNextWindowPos(ImVec2(pos.x, pos.y));
  ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (ImGui::Begin(label.c_str(), nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground)) {
    body();
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

ImGuiPainter window_painter() { return ImGuiPainter(ImGui::GetWindowDrawList()); }

// The font bank adds the sans face first and the mono face second.
ImFont* font_of(FontFace face) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const int index = face == FontFace::Mono ? 1 : 0;
  return atlas->Fonts.Size > index ? atlas->Fonts[index] : ImGui::GetFont();
}

TextMetrics text_metrics(FontFace face, float size) {
  ImFont* font = font_of(face);
  const ImVec2 m = font->CalcTextSizeA(size, 1e9f, 0.0f, "M");
  return TextMetrics{m.x, size};
}

std::optional<std::string> clipboard_text() {
  const char* text = ImGui::GetClipboardText();
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

void set_clipboard_text(std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }

}  // namespace vumo::gui::ui
