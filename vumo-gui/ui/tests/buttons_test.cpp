// Buttons in a headless frame: a switched-off one is drawn in the
// disabled-text grey on a plain fill, and no click gets through it.
#include <gtest/gtest.h>

#include <imgui.h>

#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::ui {
namespace {

// How many vertices of the last frame have colour `c` (opaque).
size_t vertices_of(const HeadlessFrame& frame, Rgba8 c) {
  const ImU32 want = IM_COL32(c.r, c.g, c.b, c.a);
  size_t n = 0;
  const ImDrawData* dd = frame.draw_data();
  for (int i = 0; i < dd->CmdListsCount; ++i)
    for (const ImDrawVert& v : dd->CmdLists[i]->VtxBuffer) n += v.col == want ? 1 : 0;
  return n;
}

TEST(GuiButtons, ASwitchedOffButtonLooksOffAndTakesNoClick) {
  struct Case {
    const char* what;
    std::function<bool(bool)> draw;
  } cases[] = {
      {"button", [](bool on) { return button("Set secret", on); }},
      {"sized, own colours",
       [](bool on) {
         return sized_button(
             "Sign in", {.size = {120, 30}, .enabled = on, .text_colour = theme::kTextWhite, .fill = theme::kControl});
       }},
      {"small", [](bool on) { return small_button("show", {.enabled = on}); }},
  };
  for (const auto& c : cases) {
    for (const bool on : {true, false}) {
      HeadlessFrame frame(400, 200);
      auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos(ImVec2(10, 10));
        const bool clicked = c.draw(on);
        ImGui::End();
        return clicked;
      };
      InputFrame over{.mouse_x = 20, .mouse_y = 18};
      frame.run(over, draw);
      over.mouse_down[0] = true;
      frame.run(over, draw);
      over.mouse_down[0] = false;
      EXPECT_EQ(frame.run(over, draw), on) << c.what << (on ? " on" : " off");
      // Drawn under the pointer, as a hand would see it before pressing.
      EXPECT_EQ(vertices_of(frame, theme::kTextDisabled) > 0, !on) << c.what << (on ? " on" : " off");
      EXPECT_EQ(vertices_of(frame, kSwitchedOffFill) > 0, !on) << c.what << (on ? " on" : " off");
    }
  }
}

}  // namespace
}  // namespace vumo::gui::ui
