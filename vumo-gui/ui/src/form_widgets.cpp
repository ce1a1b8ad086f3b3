#include "vumo/gui/ui/form_widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cfloat>
#include <map>
#include <mutex>
#include <utility>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::to_imvec4;

int normalise_edit(ImGuiInputTextCallbackData* data) {
  const auto normalise = reinterpret_cast<std::string (*)(std::string_view)>(data->UserData);
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit || normalise == nullptr) return 0;
  const std::string next = normalise(std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen)));
  if (next == std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen))) return 0;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, next.c_str());
  return 0;
}

// The texts of every GUI context, dropped when their context shuts down.
struct TextMemory {
  std::mutex mu;
  std::map<std::pair<ImGuiContext*, ImGuiID>, std::string> texts;
  std::map<ImGuiContext*, ImGuiContextHook> hooks;
};
TextMemory& text_memories() {
  static TextMemory* memory = new TextMemory;  // outlives every context
  return *memory;
}

void forget_context(ImGuiContext* ctx, ImGuiContextHook*) {
  TextMemory& m = text_memories();
  std::lock_guard lock(m.mu);
  for (auto it = m.texts.begin(); it != m.texts.end();)
    it = it->first.first == ctx ? m.texts.erase(it) : std::next(it);
  m.hooks.erase(ctx);
}

ImGuiID memory_id(std::string_view key) { return ImGui::GetID(key.data(), key.data() + key.size()); }

}  // namespace

std::string text_memory(std::string_view key) {
  TextMemory& m = text_memories();
  std::lock_guard lock(m.mu);
  auto it = m.texts.find({ImGui::GetCurrentContext(), memory_id(key)});
  return it == m.texts.end() ? std::string() : it->second;
}

void set_text_memory(std::string_view key, std::string text) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  TextMemory& m = text_memories();
  std::lock_guard lock(m.mu);
  if (!m.hooks.contains(ctx)) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_context;
    m.hooks[ctx] = hook;
    ImGui::AddContextHook(ctx, &m.hooks[ctx]);
  }
  m.texts[{ctx, memory_id(key)}] = std::move(text);
}

FieldReport form_field(std::string_view id, std::string& value, const FieldLook& look) {
  FieldReport out;
  const std::string label(id);
  if (!look.enabled) ImGui::BeginDisabled();
  if (look.text_colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*look.text_colour));
  const float width = look.width > 0 ? look.width : -FLT_MIN;
  if (look.focus && look.enabled) ImGui::SetKeyboardFocusHere();
  if (look.rows > 1) {
    // The multi-line field has no hint of its own: the hint is drawn over it
    // while it is empty.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetTextLineHeight() * static_cast<float>(look.rows) +
                         ImGui::GetStyle().FramePadding.y * 2;
    ImGui::InputTextMultiline(label.c_str(), &value, ImVec2(width, height));
    if (value.empty() && !look.hint.empty()) {
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y),
                                          ImGui::GetColorU32(ImGuiCol_TextDisabled), ui_text(look.hint).c_str());
    }
  } else {
    ImGui::SetNextItemWidth(width);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
    if (look.masked) flags |= ImGuiInputTextFlags_Password;
    ImGuiInputTextCallback callback = nullptr;
    void* user = nullptr;
    if (look.normalise != nullptr) {
      flags |= ImGuiInputTextFlags_CallbackEdit;
      callback = normalise_edit;
      user = reinterpret_cast<void*>(look.normalise);
    }
    out.enter = ImGui::InputTextWithHint(label.c_str(), ui_text(look.hint).c_str(), &value, flags, callback, user);
  }
  out.changed = ImGui::IsItemEdited();
  out.focused = ImGui::IsItemActive();
  if (look.text_colour) ImGui::PopStyleColor();
  if (!look.enabled) ImGui::EndDisabled();
  if (!look.enabled) out = FieldReport{};
  return out;
}

bool form_button(std::string_view text, bool enabled, std::optional<Rgba8> text_colour, std::optional<Rgba8> fill) {
  if (!enabled) ImGui::BeginDisabled();
  int colours = 0;
  if (text_colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*text_colour));
    ++colours;
  }
  if (fill) {
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(*fill));
    ++colours;
  }
  const bool clicked = ImGui::Button(ui_text(text).c_str());
  if (colours > 0) ImGui::PopStyleColor(colours);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

ScreenRect window_rect() {
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  return {{pos.x, pos.y}, {pos.x + size.x, pos.y + size.y}};
}

}  // namespace vumo::gui::ui
