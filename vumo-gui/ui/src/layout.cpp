#include "vumo/gui/ui/layout.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::ui {
namespace {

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
  for (auto it = m.texts.begin(); it != m.texts.end();) it = it->first.first == ctx ? m.texts.erase(it) : std::next(it);
  m.hooks.erase(ctx);
}

ImGuiID memory_id(std::string_view key) { return ImGui::GetID(key.data(), key.data() + key.size()); }

}  // namespace

bool frame_in_progress() {
  const ImGuiContext* ctx = ImGui::GetCurrentContext();
  return ctx != nullptr && ctx->WithinFrameScope;
}

Vec2 room_left() {
  const ImVec2 r = ImGui::GetContentRegionAvail();
  return {r.x, r.y};
}

ScreenRect window_rect() {
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  return {{pos.x, pos.y}, {pos.x + size.x, pos.y + size.y}};
}

void same_line_if_fits(float width) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width + spacing) ImGui::NewLine();
}

float available_height() { return ImGui::GetContentRegionAvail().y; }

void same_line() { ImGui::SameLine(); }
void separator() { ImGui::Separator(); }
void spacing(float height) { ImGui::Dummy(ImVec2(1, height)); }

void passing_block(std::string_view id, bool shown, const std::function<void()>& body) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id.data(), id.data() + id.size());
  if (shown) {
    const float top = ImGui::GetCursorPosY();
    body();
    storage->SetFloat(key, ImGui::GetCursorPosY() - top);
    return;
  }
  const float kept = storage->GetFloat(key, 0);
  if (kept <= 0) return;
  const ImGuiContext& g = *GImGui;
  const bool typing = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId && g.ActiveIdWindow != nullptr &&
                      g.ActiveIdWindow->RootWindow == ImGui::GetCurrentWindow()->RootWindow;
  if (!typing) {
    storage->SetFloat(key, 0);
    return;
  }
  ImGui::Dummy(ImVec2(1, std::max(kept - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
}

void same_line_right(float width) { ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - width, 0.0f)); }

void separator_spaced(float spacing) {
  ImGui::Dummy(ImVec2(1, spacing));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(1, spacing));
}

Row::Row() : start_(cursor_pos()), x_(start_.x) {}

Row::~Row() {
  if (any_ && height_ > last_height_) reserve({1, height_ - last_height_});
}

Vec2 Row::place(Vec2 size, float gap_before) {
  if (any_) x_ += gap_before;
  const Vec2 at{x_, start_.y};
  x_ += size.x;
  height_ = std::max(height_, size.y);
  last_height_ = size.y;
  any_ = true;
  return at;
}

void vertical_rule(float height, Painter* paint) {
  const Vec2 at = cursor_pos();
  paint_with(paint, [&](Painter& p) { p.line({at.x + 4, at.y}, {at.x + 4, at.y + height}, theme::kRule); });
  reserve({9, height});
}

void rule(Painter* paint) {
  reserve({1, 5});
  const Vec2 at = cursor_pos();
  const float width = std::max(available_width(), 1.0f);
  paint_with(paint, [&](Painter& p) { p.line(at, {at.x + width, at.y}, theme::kRule); });
  reserve({width, 6});
}

Indent::Indent(float by) : by_(by) { ImGui::Indent(by); }
Indent::~Indent() { ImGui::Unindent(by_); }

FixedWidth::FixedWidth(float width) {
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
}
FixedWidth::~FixedWidth() { ImGui::PopTextWrapPos(); }

IdScope::IdScope(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }
IdScope::~IdScope() { ImGui::PopID(); }

Vec2 display_size() {
  const ImVec2 s = ImGui::GetIO().DisplaySize;
  return {s.x, s.y};
}

Disabled::Disabled(bool off) : off_(off) {
  if (off_) ImGui::BeginDisabled();
}

Disabled::~Disabled() {
  if (off_) ImGui::EndDisabled();
}

std::optional<int> view_memory(std::string_view key) {
  const int kept = ImGui::GetStateStorage()->GetInt(ImGui::GetID(key.data(), key.data() + key.size()), 0);
  if (kept == 0) return std::nullopt;
  return kept - 1;
}

void set_view_memory(std::string_view key, std::optional<int> value) {
  ImGui::GetStateStorage()->SetInt(ImGui::GetID(key.data(), key.data() + key.size()), value ? *value + 1 : 0);
}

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

}  // namespace vumo::gui::ui
