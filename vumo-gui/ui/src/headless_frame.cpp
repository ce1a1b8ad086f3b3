#include "vumo/gui/ui/headless_frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "vumo/gui/ui/toolkit_style.hpp"

namespace vumo::gui::ui {

HeadlessFrame::HeadlessFrame(float width, float height, FontBankOptions fonts) {
  previous_ = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 64.0f;
  use_identity_key_map(io);
  use_theme_colours(ImGui::GetStyle());
  fonts_ = build_font_bank(*io.Fonts, fonts);
}

HeadlessFrame::~HeadlessFrame() {
  ImGui::DestroyContext(ctx_);
  ImGui::SetCurrentContext(previous_ == ctx_ ? nullptr : previous_);
}

void HeadlessFrame::begin(const InputFrame& input) {
  ImGui::SetCurrentContext(ctx_);
  apply_input(ImGui::GetIO(), input);
  ImGui::NewFrame();
}

void HeadlessFrame::end() { ImGui::Render(); }

ImDrawData* HeadlessFrame::draw_data() const {
  ImGui::SetCurrentContext(ctx_);
  return ImGui::GetDrawData();
}

bool HeadlessFrame::window_drawn(const char* name) const {
  ImGui::SetCurrentContext(ctx_);
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w != nullptr && w->Active;
}

void HeadlessFrame::show_pointer_shapes() {
  ImGuiContext* was = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  ImGui::SetCurrentContext(was);
}

}  // namespace vumo::gui::ui
