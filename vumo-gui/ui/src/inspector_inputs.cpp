#include "vumo/gui/ui/inspector_inputs.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::to_imvec4;

std::string cstr(std::string_view s) { return std::string(s); }

float width_or_rest(float width) { return width > 0 ? width : -FLT_MIN; }

size_t chars_before(std::string_view s, size_t byte) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(byte, s.size()); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

size_t byte_of_char(std::string_view s, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n == chars) return i;
    ++n;
  }
  return s.size();
}

struct CaretState {
  std::optional<size_t> place;  // character index to put the cursor at
  std::optional<size_t> seen;   // byte index the box reported
};

int caret_callback(ImGuiInputTextCallbackData* data) {
  auto* state = static_cast<CaretState*>(data->UserData);
  const std::string_view text(data->Buf, static_cast<size_t>(data->BufTextLen));
  if (state->place) {
    const int at = static_cast<int>(byte_of_char(text, *state->place));
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    state->place.reset();
  }
  state->seen = static_cast<size_t>(data->CursorPos);
  return 0;
}

void draw_hint_over_last(std::string_view hint) {
  const ImVec2 at = ImGui::GetItemRectMin();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const std::string shown = ui_text(hint);
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                      shown.c_str(), shown.c_str() + shown.size());
}

}  // namespace

FieldReport edit_line_with(std::string_view id, std::string& value, const LineOptions& options) {
  FieldReport out;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (options.password) flags |= ImGuiInputTextFlags_Password;
  if (options.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
  ImGui::SetNextItemWidth(width_or_rest(options.width));
  const std::string label = cstr(id);
  if (options.hint.empty()) out.enter = ImGui::InputText(label.c_str(), &value, flags);
  else out.enter = ImGui::InputTextWithHint(label.c_str(), ui_text(options.hint).c_str(), &value, flags);
  out.changed = !options.read_only && ImGui::IsItemEdited();
  out.focused = ImGui::IsItemActive();
  return out;
}

TextBoxReport edit_text_box(std::string_view id, std::string& value, const TextBoxOptions& options) {
  TextBoxReport out;
  const std::string label = cstr(id);
  const ImGuiID key = ImGui::GetID(label.c_str());
  // A cursor to place waits in the window's storage until the box is active.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID pending_key = key ^ 0x5ca7e7u;
  if (options.place_caret) {
    // An active box edits a copy of its own and writes it back every frame;
    // it lets go for a frame so that it takes the keyboard again with the
    // caller's new text.
    if (ImGui::GetActiveID() == key) ImGui::ClearActiveID();
    storage->SetInt(pending_key, static_cast<int>(*options.place_caret) + 1);
    ImGui::SetKeyboardFocusHere();
  }
  CaretState state;
  if (const int pending = storage->GetInt(pending_key, 0); pending > 0 && ImGui::GetActiveID() == key) {
    state.place = static_cast<size_t>(pending - 1);
    storage->SetInt(pending_key, 0);
  }
  if (options.text_colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*options.text_colour));
  const float rows = std::max(options.rows, 1.0f);
  const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * rows + ImGui::GetStyle().FramePadding.y * 2);
  ImGui::InputTextMultiline(label.c_str(), &value, size, ImGuiInputTextFlags_CallbackAlways, caret_callback,
                            &state);
  if (options.text_colour) ImGui::PopStyleColor();
  out.changed = ImGui::IsItemEdited();
  out.focused = ImGui::IsItemActive();
  if (out.focused && state.seen) out.caret = chars_before(value, *state.seen);
  if (value.empty() && !out.focused && !options.hint.empty()) draw_hint_over_last(options.hint);
  return out;
}

bool drag_u64(std::string_view id, uint64_t& value, uint64_t min, uint64_t max, float speed, float width) {
  uint64_t shown = std::clamp(value, min, max);
  ImGui::SetNextItemWidth(width_or_rest(width));
  const bool changed = ImGui::DragScalar(cstr(id).c_str(), ImGuiDataType_U64, &shown, speed, &min, &max, "%llu",
                                         ImGuiSliderFlags_AlwaysClamp);
  if (changed) value = shown;
  return changed;
}

bool drop_down(std::string_view id, std::span<const std::string_view> labels, size_t& index, float width,
               std::string_view preview) {
  bool picked = false;
  ImGui::SetNextItemWidth(width > 0 ? width : -FLT_MIN);
  const std::string current = cstr(index < labels.size() ? labels[index] : preview);
  if (ImGui::BeginCombo(cstr(id).c_str(), current.c_str())) {
    for (size_t i = 0; i < labels.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool chosen = ImGui::Selectable(cstr(labels[i]).c_str(), i == index);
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

float chip_width(std::string_view text, float points) {
  const float scale = detail::scale_for(points);
  const std::string shown = ui_text(text);
  return ImGui::CalcTextSize(shown.c_str()).x * scale + ImGui::GetStyle().FramePadding.x * 2;
}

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

void same_line_if_fits(float width) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width + spacing) ImGui::NewLine();
}

float available_height() { return ImGui::GetContentRegionAvail().y; }



}  // namespace vumo::gui::ui
