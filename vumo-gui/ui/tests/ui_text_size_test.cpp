// The side panel's texts, which the toolkit draws itself, keep to the
// theme's floor whatever size their callers ask for.
#include <gtest/gtest.h>

#include <imgui.h>

#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::ui {
namespace {

TEST(GuiTextSizes, PanelTextsStayAtOrAboveTheFloor) {
  HeadlessFrame frame(1024, 700);
  std::vector<float> heights;
  frame.run({}, [&] {
    in_window("panel", {0, 0}, {400, 400}, [&] {
      text("created yesterday", theme::kTextMuted, 8);
      heights.push_back(ImGui::GetItemRectSize().y);
      (void)link("+ ADD PROJECT", theme::kOk, 9);
      heights.push_back(ImGui::GetItemRectSize().y);
      strong_text("SWARMS", theme::kTextMuted, 9);
      heights.push_back(ImGui::GetItemRectSize().y);
      text("body", theme::kText, 14);
      heights.push_back(ImGui::GetItemRectSize().y);
    });
  });
  ASSERT_EQ(heights.size(), 4u);
  for (size_t i = 0; i < heights.size(); ++i) EXPECT_GE(heights[i], theme::kMinTextPoints) << "text " << i;
  EXPECT_GT(heights[3], heights[0]) << "larger texts keep their size";
}

}  // namespace
}  // namespace vumo::gui::ui
