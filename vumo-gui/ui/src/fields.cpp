#include "vumo/gui/ui/fields.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <utility>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::to_imvec4;

float width_or_rest(float width) { return width > 0 ? width : -FLT_MIN; }

size_t chars_before(std::string_view s, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(bytes, s.size()); ++i)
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

// What the toolkit's callback reads and reports back for one field.
struct Edit {
  const FieldOptions* options = nullptr;
  std::optional<size_t> place;  // a character index to put the cursor at
  bool placed = false;
  bool enter_swallowed = false;
  std::optional<size_t> cursor;  // the byte index the field reported
};

int on_edit(ImGuiInputTextCallbackData* data) {
  auto* edit = static_cast<Edit*>(data->UserData);
  const FieldOptions& o = *edit->options;
  const std::string_view text(data->Buf, static_cast<size_t>(data->BufTextLen));
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCharFilter:
      if (data->EventChar == '\n' && o.enter_sends && !ImGui::GetIO().KeyShift) {
        edit->enter_swallowed = true;
        return 1;
      }
      return 0;
    case ImGuiInputTextFlags_CallbackEdit:
      if (const std::string next = o.normalise(text); next != text) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, next.c_str());
      }
      return 0;
    case ImGuiInputTextFlags_CallbackAlways:
      if (o.clear && data->BufTextLen > 0) data->DeleteChars(0, data->BufTextLen);
      if (edit->place) {
        const std::string_view now(data->Buf, static_cast<size_t>(data->BufTextLen));
        data->CursorPos = data->SelectionStart = data->SelectionEnd = static_cast<int>(byte_of_char(now, *edit->place));
        edit->place.reset();
        edit->placed = true;
      }
      edit->cursor = static_cast<size_t>(data->CursorPos);
      return 0;
    default:
      return 0;
  }
}

void draw_hint_over_last(std::string_view hint) {
  const ImVec2 at = ImGui::GetItemRectMin();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const std::string shown = ui_text(hint);
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                      shown.c_str(), shown.c_str() + shown.size());
}

bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

FieldReport one_line(const std::string& label, std::string& value, const FieldOptions& o, Edit& edit) {
  FieldReport out;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (o.password) flags |= ImGuiInputTextFlags_Password;
  if (o.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
  ImGuiInputTextCallback callback = nullptr;
  if (o.normalise != nullptr) {
    flags |= ImGuiInputTextFlags_CallbackEdit;
    callback = on_edit;
  }
  if (o.focus) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(width_or_rest(o.width));
  if (o.hint.empty())
    out.enter = ImGui::InputText(label.c_str(), &value, flags, callback, &edit);
  else
    out.enter = ImGui::InputTextWithHint(label.c_str(), ui_text(o.hint).c_str(), &value, flags, callback, &edit);
  return out;
}

FieldReport multi_line(const std::string& label, std::string& value, const FieldOptions& o, Edit& edit) {
  FieldReport out;
  const ImGuiID key = ImGui::GetID(label.c_str());
  // A cursor to place waits in the window's storage until the field is active.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID pending_key = key ^ 0x5ca7e7u;
  if (o.place_caret) storage->SetInt(pending_key, static_cast<int>(*o.place_caret) + 1);
  if (o.focus || o.place_caret) {
    // An active field edits a copy of its own and writes it back every
    // frame: it lets go so that it takes the keyboard again with the
    // caller's new text.
    if (ImGui::GetActiveID() == key) ImGui::ClearActiveID();
    ImGui::SetKeyboardFocusHere();
  }
  if (const int pending = storage->GetInt(pending_key, 0); pending > 0) edit.place = static_cast<size_t>(pending - 1);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackAlways;
  if (o.enter_sends) flags |= ImGuiInputTextFlags_CallbackCharFilter;
  if (o.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
  const float height = o.height > 0
                           ? o.height
                           : ImGui::GetTextLineHeight() * std::max(o.rows, 1.0f) + ImGui::GetStyle().FramePadding.y * 2;
  ImGui::InputTextMultiline(label.c_str(), &value, ImVec2(width_or_rest(o.width), height), flags, on_edit, &edit);
  if (edit.placed) storage->SetInt(pending_key, 0);
  out.enter = o.enter_sends && !o.read_only && ImGui::IsItemActive() &&
              (edit.enter_swallowed || (enter_pressed() && !ImGui::GetIO().KeyShift));
  return out;
}

}  // namespace

FieldReport text_field(std::string_view id, std::string& value, const FieldOptions& options) {
  const std::string label(id);
  FieldOptions o = options;
  o.focus = o.focus && o.enabled;
  if (!o.enabled) ImGui::BeginDisabled();
  if (o.clear) value.clear();
  if (o.text_colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*o.text_colour));
  Edit edit;
  edit.options = &o;
  const bool multi = o.rows > 1 || o.height > 0;
  FieldReport out = multi ? multi_line(label, value, o, edit) : one_line(label, value, o, edit);
  if (o.text_colour) ImGui::PopStyleColor();
  out.changed = !o.read_only && ImGui::IsItemEdited();
  out.focused = ImGui::IsItemActive();
  out.gained = ImGui::IsItemActivated();
  out.lost = ImGui::IsItemDeactivated();
  if (out.focused && edit.cursor) out.caret = chars_before(value, *edit.cursor);
  if (multi && value.empty() && !out.focused && !o.hint.empty()) draw_hint_over_last(o.hint);
  if (!o.enabled) {
    ImGui::EndDisabled();
    out = FieldReport{};
  }
  return out;
}

bool drag_u64(std::string_view id, uint64_t& value, uint64_t min, uint64_t max, float speed, float width) {
  uint64_t shown = std::clamp(value, min, max);
  ImGui::SetNextItemWidth(width_or_rest(width));
  // A click that does not move turns the field into a text field: typing
  // after a single click goes into it rather than to the board.
  ImGuiIO& io = ImGui::GetIO();
  const bool click_types = std::exchange(io.ConfigDragClickToInputText, true);
  const bool changed = ImGui::DragScalar(std::string(id).c_str(), ImGuiDataType_U64, &shown, speed, &min, &max, "%llu",
                                         ImGuiSliderFlags_AlwaysClamp);
  io.ConfigDragClickToInputText = click_types;
  if (changed) value = shown;
  return changed;
}

}  // namespace vumo::gui::ui
