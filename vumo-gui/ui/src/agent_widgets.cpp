#include "vumo/gui/ui/agent_widgets.hpp"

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

size_t chars_before(std::string_view s, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(bytes, s.size()); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

size_t bytes_at(std::string_view s, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) return i;
      ++n;
    }
  }
  return s.size();
}

struct BoxCallback {
  const BoxStyle* style = nullptr;
  bool enter_swallowed = false;
  std::optional<int> cursor;
};

int box_callback(ImGuiInputTextCallbackData* data) {
  auto* cb = static_cast<BoxCallback*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
    if (data->EventChar == '\n' && cb->style->enter_sends && !ImGui::GetIO().KeyShift) {
      cb->enter_swallowed = true;
      return 1;
    }
    return 0;
  }
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    if (cb->style->clear && data->BufTextLen > 0) data->DeleteChars(0, data->BufTextLen);
    if (cb->style->place_caret) {
      const std::string_view text(data->Buf, static_cast<size_t>(data->BufTextLen));
      data->CursorPos = data->SelectionStart = data->SelectionEnd =
          static_cast<int>(bytes_at(text, *cb->style->place_caret));
    }
    cb->cursor = data->CursorPos;
  }
  return 0;
}

}  // namespace

BoxReport text_box(std::string_view id, std::string& value, std::string_view hint, const BoxStyle& style) {
  BoxReport out;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways;
  if (style.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
  if (style.take_focus) {
    // An active box would write its own copy back over the new text, so
    // the box lets go and is given the keyboard again in the next frame.
    if (ImGui::GetActiveID() == ImGui::GetID(std::string(id).c_str())) ImGui::ClearActiveID();
    ImGui::SetKeyboardFocusHere();
  }
  BoxCallback cb;
  cb.style = &style;
  if (style.clear) value.clear();
  const float height = style.height > 0 ? style.height : std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(style.colour));
  ImGui::InputTextMultiline(std::string(id).c_str(), &value, ImVec2(-FLT_MIN, height), flags, box_callback, &cb);
  ImGui::PopStyleColor();
  out.changed = ImGui::IsItemEdited();
  out.focused = ImGui::IsItemActive();
  out.gained = ImGui::IsItemActivated();
  out.lost = ImGui::IsItemDeactivated();
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
  out.send = style.enter_sends && !style.read_only && out.focused &&
             (cb.enter_swallowed || (enter && !ImGui::GetIO().KeyShift));
  if (cb.cursor) out.caret = chars_before(value, static_cast<size_t>(*cb.cursor));
  if (value.empty() && !out.focused && !hint.empty()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const std::string shown = ui_text(hint);
    ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + pad.x, min.y + pad.y),
                                        ImGui::GetColorU32(to_imvec4(theme::kTextMuted)), shown.c_str());
  }
  return out;
}

Vec2 room_left() {
  const ImVec2 r = ImGui::GetContentRegionAvail();
  return {r.x, r.y};
}

float line_height(float points) {
  const float base = ImGui::GetFont()->FontSize;
  const float scale = base > 0 ? points / base : 1.0f;
  return ImGui::GetTextLineHeightWithSpacing() * scale;
}

}  // namespace vumo::gui::ui
