// The lab inspector: its readings of the replicated lab (state bits, the
// subject under glass, judges, the reject lane) and, in a headless frame,
// the verdict controls and the one LabVerdict a click sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "side_panel_fixture.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/panels/inspectors_lab.hpp"
#include "vumo/gui/panels/side_panel.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using K = NodeKind;
using protocol::WireKind;

constexpr std::string_view kSlotDoc = R"({"role":"lab-slot","held":{"item_id":"w-17","payload":"draft"}})";

// The lab "lab1" on `board`, moved to the given cell and size.
BoardNode lab_at(TestBoard& board, int32_t gx, int32_t gy, int32_t w, int32_t h) {
  board.set("lab1", protocol::GridPos{gx, gy}, protocol::GridSize{w, h});
  return board.node("lab1");
}

TEST(GuiLab, StateBitsAndTheSubjectDecideTheControls) {
  struct Case {
    std::optional<uint64_t> count;
    std::optional<std::string> doc;
    LabState state;
    bool enabled;
  } cases[] = {
      {std::nullopt, std::string(kSlotDoc), {false, false}, false},
      {0, std::string(kSlotDoc), {false, false}, false},
      {1, std::string(kSlotDoc), {true, false}, true},
      {5, std::string(kSlotDoc), {true, true}, true},
      {4, std::string(kSlotDoc), {false, true}, false},
      {2, std::string(kSlotDoc), {false, false}, false},
      {1, std::nullopt, {true, false}, false},
      {1, R"({"role":"carrier","held":{"item_id":"w"}})", {true, false}, false},
      {1, R"({"role":"lab-slot","held":{"item_id":7}})", {true, false}, false},
      {1, R"({"role":"lab-slot","held":"w"})", {true, false}, false},
      {1, "not json", {true, false}, false},
      {1, std::string(200, '[') + std::string(200, ']'), {true, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lab_state(c.count), c.state) << c.count.value_or(99);
    EXPECT_EQ(lab_verdict_enabled(lab_state(c.count), lab_subject(c.doc)), c.enabled) << c.doc.value_or("none");
  }
  EXPECT_EQ(lab_subject(std::string(kSlotDoc)), "w-17");
}

TEST(GuiLab, JudgesAreWiredInAndTheRejectLoaderSitsOnTheSouthFace) {
  TestBoard b;
  const struct {
    const char *id, *name;
    K kind;
    int32_t gx, gy;
  } nodes[] = {{"lab1", "Judge", K::Lab, 4, 4},       {"s1", "scorer", K::Script, 0, 0},
               {"a1", "alpha", K::Agent, 0, 1},       {"out", "sink", K::Agent, 9, 9},
               {"l-far", "far", K::Loader, 6, 6},     {"l-two", "two rows", K::Loader, 4, 7},
               {"l-side", "beside", K::Loader, 6, 5}, {"l-under", "under", K::Loader, 5, 6},
               {"b1", "belt", K::Belt, 4, 6}};
  for (const auto& n : nodes) b.add(n.id, n.name, n.kind, {n.gx, n.gy});
  b.wire("s1", "lab1", WireKind::DataAccess);
  b.wire("lab1", "out", WireKind::Comms);
  b.wire("a1", "lab1", WireKind::Comms);
  b.wire("ghost", "lab1", WireKind::Comms);
  b.wire("s1", "lab1", WireKind::Relation);
  const BoardView board(b.world);
  EXPECT_EQ(lab_judges(board, "lab1"), (std::vector<std::string>{"scorer", "alpha", "scorer"}));

  // A 2 by 2 lab at (4, 4): its south row is y = 6, cells x = 4 and 5.
  EXPECT_EQ(lab_reject_loader(board, lab_at(b, 4, 4, 2, 2)), "under");
  // One wide: x = 5 is outside it; the loaders at y = 6 are one row below
  // only for a lab 2 high.
  EXPECT_EQ(lab_reject_loader(board, lab_at(b, 4, 4, 1, 2)), std::nullopt);
  EXPECT_EQ(lab_reject_loader(board, lab_at(b, 4, 4, 2, 1)), std::nullopt);
  // A size below 1 counts as 1: the south row of a lab at (5, 5) is y = 6.
  EXPECT_EQ(lab_reject_loader(board, lab_at(b, 5, 5, 0, 0)), "under");
  EXPECT_EQ(lab_reject_loader(board, lab_at(b, 6, 4, 1, 1)), "beside");
}

struct LabFrame {
  ui::HeadlessFrame frame{1280, 800};
  TestBoard board;
  ecs::Entity lab = board.add("lab1", "Judge", K::Lab, {2, 2}, {2, 2});
  std::set<std::string> selection{"lab1"};
  NodeEdit edit;
  PromptDrafts drafts{};
  Clock::time_point now = Clock::time_point{} + 50s;

  std::vector<net::Cmd> run(float x, float y, bool down, std::string text = {}) {
    now += 16ms;
    const BoardView view(board.world);
    SidePanelInput in{selection, std::nullopt, board.lookup(), view, true, now, {}, nullptr};
    ui::InputFrame input;
    input.mouse_x = x;
    input.mouse_y = y;
    input.mouse_down[0] = down;
    input.text = std::move(text);
    return frame.run(input, [&] { return side_panel_frame(edit, drafts, in); }).intents.cmds;
  }
  std::vector<net::Cmd> click(float x, float y) {
    auto cmds = run(x, y, true);
    for (auto& c : run(x, y, false)) cmds.push_back(std::move(c));
    return cmds;
  }
  // The lowest text field of the panel: the note, below NAME.
  // The lab's panel opens at its minimum in this window.
  static float panel_left() { return 1280 - ui::side_panel_width(1280, std::nullopt, 360, 420); }
  bool focus_note() {
    for (float y = 790; y > 60; y -= 6) {
      click(panel_left() + 40, y);
      if (edit.focused) return true;
    }
    return false;
  }
  // Clicks down the panel's left column until one click sends something.
  std::vector<net::Cmd> click_first_button(float x) {
    for (float y = 40; y < 790; y += 4)
      if (auto cmds = click(x, y); !cmds.empty()) return cmds;
    return {};
  }
};

const net::cmd::LabVerdict* verdict_of(const std::vector<net::Cmd>& cmds) {
  return cmds.size() == 1 ? std::get_if<net::cmd::LabVerdict>(&cmds[0]) : nullptr;
}

TEST(GuiLab, ApproveSendsOneVerdictWithTheTrimmedNoteAndClearsIt) {
  LabFrame f;
  f.board.set("lab1", protocol::RecordCount{1}, protocol::DocText{std::string(kSlotDoc)});
  f.run(-1, -1, false);
  ASSERT_TRUE(f.focus_note());
  f.run(-1, -1, false, "  good  ");
  f.run(-1, -1, false);
  const auto cmds = f.click_first_button(LabFrame::panel_left() + 12);
  const auto* v = verdict_of(cmds);
  ASSERT_NE(v, nullptr) << cmds.size() << " commands";
  EXPECT_EQ(v->lab_id, "lab1");
  EXPECT_EQ(v->disposition, net::EvalDispositionTag::Approve);
  EXPECT_EQ(v->note, "good");
  EXPECT_EQ(v->subject_item_id, "w-17");
  EXPECT_EQ(v->channel, "panel");
  EXPECT_FALSE(v->edit_offered);
  EXPECT_FALSE(v->edit.has_value());
  // The note went with the verdict: the next one carries none.
  const auto again = f.click_first_button(LabFrame::panel_left() + 12);
  ASSERT_NE(verdict_of(again), nullptr);
  EXPECT_EQ(verdict_of(again)->note, "");
}

TEST(GuiLab, WithoutASubjectNothingCanBeSentOrTyped) {
  for (const std::optional<uint64_t> count : {std::optional<uint64_t>{0}, std::optional<uint64_t>{1}}) {
    LabFrame f;
    f.board.set("lab1", protocol::RecordCount{*count},
                protocol::DocText{count == 1 ? std::string(R"({"role":"carrier"})") : std::string(kSlotDoc)});
    f.run(-1, -1, false);
    for (float y = 40; y < 790; y += 4) {
      EXPECT_TRUE(f.click(LabFrame::panel_left() + 12, y).empty()) << y;
      EXPECT_TRUE(f.click(1100, y).empty()) << y;
    }
  }
}

}  // namespace
}  // namespace vumo::gui::panels
