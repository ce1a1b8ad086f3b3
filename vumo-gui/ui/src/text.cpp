#include "vumo/gui/ui/text.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "font_points.hpp"
#include "sensed_text.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::FontPoints;
using detail::to_imvec4;

constexpr float kPadX = 3, kPadY = 2;

}  // namespace

void text(std::string_view text, Rgba8 colour, float points, bool wrap) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void text_wrapped(std::string_view text, Rgba8 colour, float points, float width) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, 1.0f));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void text_right(std::string_view text, Rgba8 colour, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  same_line_right(ImGui::CalcTextSize(shown.c_str(), shown.c_str() + shown.size()).x);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopStyleColor();
}

void strong_text(std::string_view text, Rgba8 colour, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopStyleColor();
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + 1, at.y),
                                      ImGui::GetColorU32(to_imvec4(colour)), shown.c_str(),
                                      shown.c_str() + shown.size());
}

void label(std::string_view text, std::optional<Rgba8> colour, float scale) {
  const std::string shown = ui_text(text);
  if (scale != 1.0f) ImGui::SetWindowFontScale(scale);
  if (colour)
    ImGui::TextColored(to_imvec4(*colour), "%s", shown.c_str());
  else
    ImGui::TextUnformatted(shown.c_str());
  if (scale != 1.0f) ImGui::SetWindowFontScale(1.0f);
}

bool link(std::string_view text, Rgba8 colour, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(to_imvec4(colour)));
  }
  return ImGui::IsItemClicked();
}

// As tall as the text drawn at `points` stands, the size floor included.
float line_height(float points) { return ImGui::GetTextLineHeightWithSpacing() * detail::scale_for(points); }

void spinner(Rgba8 colour, float points) {
  const float radius = points * 0.45f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + radius + 1, at.y + radius + 1);
  ImGui::Dummy(ImVec2(radius * 2 + 2, radius * 2 + 2));
  const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2 * M_PI));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + static_cast<float>(M_PI) * 1.5f, 12);
  draw->PathStroke(ImGui::GetColorU32(to_imvec4(colour)), 0, 2.0f);
}

Vec2 text_item_size(std::string_view text, const TextLook& look) {
  const Vec2 extent = text_size(FontFace::Sans, std::max(look.size, theme::kMinTextPoints), text);
  return {extent.x + 2 * kPadX + (look.strong ? 1 : 0), extent.y + 2 * kPadY};
}

Sensed detail::sensed_text(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                           bool button, Painter* paint, std::optional<Vec2> at) {
  const Vec2 min = at.value_or(cursor_pos());
  const Vec2 size = text_item_size(text, look);
  const Vec2 max{min.x + size.x, min.y + size.y};
  const RegionInput in = interact_region(id, min, max);
  // A weak item takes the muted text colour rather than fading, so it stays readable.
  const Rgba8 colour = look.weak ? theme::kTextMuted : look.colour;
  const float points = std::max(look.size, theme::kMinTextPoints);
  paint_with(paint, [&](Painter& p) {
    if (button && in.hovered) p.rect_filled(min, max, theme::kHoverWash, 2);
    const Vec2 text_at{min.x + kPadX, min.y + kPadY};
    p.text_styled(text_at, colour, text, FontFace::Sans, points);
    if (look.strong) p.text_styled({text_at.x + 0.6f, text_at.y}, colour, text, FontFace::Sans, points);
  });
  if (!hover.empty()) hover_tooltip(hover);
  return Sensed{button && in.clicked, in.hovered, min, max};
}

Sensed text_label(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                  Painter* paint, std::optional<Vec2> at) {
  return detail::sensed_text(id, text, look, hover, false, paint, at);
}

}  // namespace vumo::gui::ui
