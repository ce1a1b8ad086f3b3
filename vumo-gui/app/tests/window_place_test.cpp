// Where the client's window opens: inside the screen's work area, sized
// down to fit it, with its decorations.
#include <gtest/gtest.h>

#include "vumo/gui/app/window.hpp"

namespace vumo::gui::app {
namespace {

TEST(GuiWindowPlace, TheWindowOpensInsideTheWorkAreaSizedDownToFit) {
  struct Case {
    const char* name;
    ScreenBox work, frame;
    WindowPlace want;
  };
  const Case cases[] = {
      {"a screen as large as the window", {0, 0, 1280, 800}, {}, {{0, 0, 1280, 800}, true}},
      {"a small screen", {0, 0, 1024, 700}, {}, {{0, 0, 1024, 700}, true}},
      {"a large screen: centred", {0, 0, 2560, 1440}, {}, {{640, 320, 1280, 800}, true}},
      {"a top panel and a dock at the left", {64, 28, 960, 672}, {}, {{64, 28, 960, 672}, true}},
      {"a title bar and borders", {0, 0, 1024, 700}, {2, 30, 2, 2}, {{2, 30, 1020, 668}, true}},
      {"a second monitor's work area", {1920, 0, 1366, 740}, {}, {{1963, 0, 1280, 740}, true}},
      {"no work area known", {0, 0, 0, 0}, {}, {{0, 0, 1280, 800}, false}},
  };
  for (const Case& c : cases) {
    const WindowPlace got = window_in_work_area(1280, 800, c.work, c.frame);
    EXPECT_EQ(got.box, c.want.box) << c.name;
    EXPECT_EQ(got.placed, c.want.placed) << c.name;
    if (!got.placed) continue;
    // The window and its frame lie inside the work area.
    EXPECT_GE(got.box.x - c.frame.x, c.work.x) << c.name;
    EXPECT_GE(got.box.y - c.frame.y, c.work.y) << c.name;
    EXPECT_LE(got.box.x + got.box.width + c.frame.width, c.work.x + c.work.width) << c.name;
    EXPECT_LE(got.box.y + got.box.height + c.frame.height, c.work.y + c.work.height) << c.name;
  }
}

}  // namespace
}  // namespace vumo::gui::app
