// Which frames lay out the interface, and which of those reach the screen.
#include "vumo/gui/app/redraw_gate.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace vumo::gui::app {
namespace {

using Clock = RedrawGate::Clock;

// A one-list frame: a triangle with its first vertex at `x`, clipped to `clip`.
struct Picture {
  ImDrawList list{nullptr};
  ImDrawList* lists[1] = {&list};
  ImDrawData data;
  explicit Picture(float x = 1, float clip = 100) {
    for (float dx : {0.0f, 1.0f, 2.0f}) list.VtxBuffer.push_back(ImDrawVert{{x + dx, 2}, {0, 0}, 0xFFFFFFFFu});
    for (ImDrawIdx i : {0, 1, 2}) list.IdxBuffer.push_back(i);
    ImDrawCmd cmd;
    cmd.ClipRect = {0, 0, clip, clip};
    cmd.ElemCount = 3;
    list.CmdBuffer.push_back(cmd);
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplaySize = {100, 100};
    data.FramebufferScale = {1, 1};
  }
};

TEST(RedrawGate, DrawsOnlyAPictureThatDiffersFromTheOneShown) {
  struct Case {
    std::string what;
    float x, clip;
    int width;
    uint32_t clear;
    bool invalidate, drawn;
  };
  const std::vector<Case> cases = {
      {"the first picture", 1, 100, 640, 7, false, true},     {"the same again", 1, 100, 640, 7, false, false},
      {"a vertex moved", 2, 100, 640, 7, false, true},        {"the same again", 2, 100, 640, 7, false, false},
      {"another clip rectangle", 2, 50, 640, 7, false, true}, {"the window resized", 2, 50, 800, 7, false, true},
      {"another clear colour", 2, 50, 800, 8, false, true},   {"the same after an expose", 2, 50, 800, 8, true, true},
      {"the same once more", 2, 50, 800, 8, false, false},
  };
  RedrawGate gate;
  for (const auto& c : cases) {
    Picture p(c.x, c.clip);
    if (c.invalidate) gate.invalidate();
    EXPECT_EQ(gate.changed(p.data, c.width, 480, c.clear), c.drawn) << c.what;
  }
  EXPECT_EQ(gate.drawn(), 6u);
}

TEST(RedrawGate, LaysOutOnInputChangeMotionExposeAndTheHeartbeat) {
  const Clock::time_point t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  RedrawGate gate;
  Picture still;
  ASSERT_TRUE(gate.due(false, false, ms(0))) << "the first frame";
  ASSERT_TRUE(gate.changed(still.data, 640, 480, 7));
  // The frame after a new picture looks again: an animation keeps going.
  ASSERT_TRUE(gate.due(false, false, ms(16)));
  ASSERT_FALSE(gate.changed(still.data, 640, 480, 7));
  struct Step {
    std::string what;
    int at_ms;
    bool input, replicated, due;
  };
  const std::vector<Step> steps = {
      {"nothing happened", 31, false, false, false},
      {"still nothing", 47, false, false, false},
      {"an event", 63, true, false, true},
      {"nothing after it", 78, false, false, false},
      {"a replicated change", 94, false, true, true},
      {"nothing, a heartbeat not yet due", 300, false, false, false},
      {"a heartbeat after the last layout", 344, false, false, true},
      {"right after the heartbeat", 360, false, false, false},
  };
  for (const auto& s : steps) {
    const bool due = gate.due(s.input, s.replicated, ms(s.at_ms));
    EXPECT_EQ(due, s.due) << s.what;
    if (due) {
      EXPECT_FALSE(gate.changed(still.data, 640, 480, 7)) << s.what;
    }
  }
  gate.invalidate();
  EXPECT_TRUE(gate.due(false, false, ms(376))) << "an expose";
  EXPECT_TRUE(gate.changed(still.data, 640, 480, 7)) << "an expose draws the same picture again";
  EXPECT_EQ(gate.frames(), 2u + steps.size() + 1u);
  EXPECT_EQ(gate.laid_out(), 6u);
}

TEST(RedrawGate, ADrawnPictureTellsTheRegionItsMovedTrianglesCover) {
  using Region = RedrawGate::Region;
  RedrawGate gate;
  Picture first(10);
  ASSERT_TRUE(gate.changed(first.data, 640, 480, 7));
  EXPECT_FALSE(gate.damage()) << "the first picture is drawn whole";
  // The triangle spans x..x+2 at y 2; the region covers it before and
  // after, two pixels more each way, within the framebuffer.
  Picture moved(20);
  ASSERT_TRUE(gate.changed(moved.data, 640, 480, 7));
  EXPECT_EQ(gate.damage(), (Region{8, 0, 24, 4}));
  Picture recoloured(20);
  recoloured.list.VtxBuffer[1].col = 0xFF0000FFu;
  ASSERT_TRUE(gate.changed(recoloured.data, 640, 480, 7));
  EXPECT_EQ(gate.damage(), (Region{18, 0, 24, 4})) << "a colour changes where the triangle lies";
  Picture clipped(20, 21);
  ASSERT_TRUE(gate.changed(clipped.data, 640, 480, 7));
  EXPECT_FALSE(gate.damage()) << "another clip rectangle";
  Picture more(20, 21);
  more.list.VtxBuffer.push_back(ImDrawVert{{300, 300}, {0, 0}, 0xFFFFFFFFu});
  ASSERT_TRUE(gate.changed(more.data, 640, 480, 7));
  EXPECT_FALSE(gate.damage()) << "a vertex more";
  Picture unused(20, 21);
  unused.list.VtxBuffer.push_back(ImDrawVert{{310, 300}, {0, 0}, 0xFFFFFFFFu});
  ASSERT_TRUE(gate.changed(unused.data, 640, 480, 7));
  ASSERT_TRUE(gate.damage());
  EXPECT_EQ(gate.damage()->x1, gate.damage()->x0) << "a vertex no triangle uses shows nowhere";
  Picture back(20, 21);
  back.list.VtxBuffer.push_back(ImDrawVert{{310, 300}, {0, 0}, 0xFFFFFFFFu});
  back.list.VtxBuffer[0].pos.x = 19;
  ASSERT_TRUE(gate.changed(back.data, 800, 480, 7));
  EXPECT_FALSE(gate.damage()) << "a new size";
  back.list.VtxBuffer[0].pos.x = 18;
  gate.invalidate();
  ASSERT_TRUE(gate.changed(back.data, 800, 480, 7));
  EXPECT_FALSE(gate.damage()) << "an expose";
}

TEST(RedrawGate, LaysOutAtTheTimeAnAnimationAskedForAndNotBefore) {
  const Clock::time_point t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  RedrawGate gate;
  Picture still;
  ASSERT_TRUE(gate.due(false, false, ms(0)));
  ASSERT_TRUE(gate.changed(still.data, 640, 480, 7));
  ASSERT_TRUE(gate.due(false, false, ms(16)));
  ASSERT_FALSE(gate.changed(still.data, 640, 480, 7));
  EXPECT_FALSE(gate.due(false, false, ms(31), ms(100))) << "the asked time not yet reached";
  EXPECT_FALSE(gate.due(false, false, ms(94), ms(100)));
  EXPECT_TRUE(gate.due(false, false, ms(109), ms(100))) << "the first frame at or after the asked time";
  EXPECT_FALSE(gate.changed(still.data, 640, 480, 7));
  EXPECT_FALSE(gate.due(false, false, ms(125))) << "an ask is answered once";
}

}  // namespace
}  // namespace vumo::gui::app
