// The side panel in a headless ImGui frame: synthetic pointer and typed text
// go in through the input queue, and the tests read the intents the frame
// hands back (commands, the inspector shown), never pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "side_panel_fixture.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/panels/tool_type_picker.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using protocol::WireKind;
namespace c = net::cmd;

constexpr float kWidth = 1280, kHeight = 800;

struct Panel {
  ui::HeadlessFrame frame{kWidth, kHeight};
  TestBoard board;
  std::set<std::string> selection;
  std::optional<std::pair<std::string, std::string>> wire;
  NodeEdit edit;
  PromptDrafts drafts{};
  Clock::time_point now = Clock::time_point{} + 50s;

  SidePanelOutput run(const ui::InputFrame& input, Clock::duration step = 16ms) {
    now += step;
    const BoardView view(board.world);
    SidePanelInput in{selection, wire, board.lookup(), view, true, now, {}, nullptr};
    return frame.run(input, [&] { return side_panel_frame(edit, drafts, in); });
  }

  // A press and a release at (x, y); the commands of both frames.
  std::vector<net::Cmd> click(float x, float y) {
    auto cmds = run(at(x, y, true)).intents.cmds;
    auto more = run(at(x, y, false)).intents.cmds;
    cmds.insert(cmds.end(), more.begin(), more.end());
    return cmds;
  }

  // Clicks down column `x` until a text field takes the keyboard; 8 points
  // apart, so that no two clicks make a double click (which would select
  // the whole text).
  bool focus_field(float x) {
    for (float y = 50; y < 200; y += 8) {
      run(at(x, y, true));
      run(at(x, y, false));
      if (edit.focused) return true;
    }
    return false;
  }

  // Clicks down a column of the panel, from the top (or the bottom), until a
  // click hands back a command; none when no click in the column does.
  std::optional<std::pair<float, std::vector<net::Cmd>>> click_down(float x, bool from_bottom = false) {
    for (float i = 0; i < 130; ++i) {
      const float y = from_bottom ? 430 - i * 3 : 40 + i * 3;
      auto cmds = click(x, y);
      if (!cmds.empty()) return std::pair{y, cmds};
    }
    return std::nullopt;
  }
};

TEST(GuiSidePanelUi, TypingANameSendsOneRenameAfterThePauseAndNotPerKey) {
  Panel p;
  p.board.add("e1", "orders", NodeKind::Endpoint);
  p.selection = {"e1"};
  EXPECT_EQ(p.run(at(-1, -1)).inspector, Inspector::Endpoint);
  // The NAME field sits under its caption near the panel's top.
  ASSERT_TRUE(p.focus_field(1000)) << "no click reached the NAME field";
  std::vector<net::Cmd> sent;
  for (const char* key : {"_", "v", "2"}) {
    auto out = p.run(at(1000, 300, false, key), 100ms);
    sent.insert(sent.end(), out.intents.cmds.begin(), out.intents.cmds.end());
  }
  EXPECT_TRUE(sent.empty()) << "nothing goes while typing";
  EXPECT_EQ(p.edit.name, "orders_v2");
  EXPECT_TRUE(p.run(at(1000, 300), 300ms).intents.cmds.empty());
  const auto out = p.run(at(1000, 300), 400ms);
  ASSERT_EQ(out.intents.cmds.size(), 1u);
  EXPECT_EQ(out.intents.cmds[0], net::Cmd(c::RenameNode{"e1", "orders_v2"}));
  EXPECT_TRUE(p.run(at(1000, 300), 700ms).intents.cmds.empty());
}

TEST(GuiSidePanelUi, AFocusedFieldKeepsItsTextWhileAnotherClientRenames) {
  Panel p;
  p.board.add("r1", "old loader", NodeKind::PromptLoader);
  p.selection = {"r1"};
  EXPECT_EQ(p.run(at(-1, -1)).inspector, Inspector::RetiredPromptLoader);
  ASSERT_TRUE(p.focus_field(1100));
  p.board.set("r1", protocol::NodeName{"renamed elsewhere"});
  p.run(at(1100, 600));
  p.run(at(1100, 600));
  EXPECT_EQ(p.edit.name, "old loader");
  // Escape leaves the field; the other client's name shows.
  ui::InputFrame esc = at(1100, 600);
  esc.keys_down = {ui::key_code(ui::Key::Escape)};
  p.run(esc);
  p.run(at(1100, 600));
  p.run(at(1100, 600));
  EXPECT_EQ(p.edit.name, "renamed elsewhere");
}

TEST(GuiSidePanelUi, CuttingADirectionSendsExactlyOneUnwireForIt) {
  Panel p;
  p.board.add("a1", "alpha");
  p.board.add("s1", "tool.wasm", NodeKind::Script);
  p.board.wire("a1", "s1", WireKind::Comms);
  p.board.wire("s1", "a1", WireKind::Relation);
  p.wire = std::pair{"a1", "s1"};
  EXPECT_TRUE(p.run(at(-1, -1)).wire);
  const float cut_x = kWidth - 22;
  const auto forward = p.click_down(cut_x);
  ASSERT_TRUE(forward.has_value()) << "no cut button in the panel's right column";
  EXPECT_EQ(forward->second, (std::vector<net::Cmd>{c::UnwireNodes{"a1", "s1"}}));
  const auto reverse = p.click_down(cut_x, true);
  ASSERT_TRUE(reverse.has_value());
  EXPECT_GT(reverse->first, forward->first);
  EXPECT_EQ(reverse->second, (std::vector<net::Cmd>{c::UnwireNodes{"s1", "a1"}})) << "the reverse row swaps the ids";

  // After both arms are gone the panel stays while the wire is selected.
  p.board.clear_wires();
  EXPECT_TRUE(p.run(at(-1, -1)).wire);
  EXPECT_FALSE(p.click_down(cut_x).has_value());
}

TEST(GuiSidePanelUi, RotateSendsOneRotatePerPressAndAPullerOpensNoPanel) {
  Panel p;
  p.board.add("p1", "pipe", NodeKind::Pipe);
  p.board.set("p1", protocol::PipeDirTag::Up);
  p.board.add("u1", "puller", NodeKind::Puller);
  p.selection = {"p1"};
  std::optional<std::pair<float, std::vector<net::Cmd>>> hit;
  for (float x = kWidth - 310; x < kWidth && !hit; x += 10) hit = p.click_down(x);
  ASSERT_TRUE(hit.has_value()) << "no Rotate (R) button";
  EXPECT_EQ(hit->second, (std::vector<net::Cmd>{c::RotateNode{"p1"}}));

  p.selection = {"u1"};
  const auto puller = p.run(at(-1, -1));
  EXPECT_FALSE(puller.inspector.has_value());
  EXPECT_FALSE(p.frame.window_drawn("##side_panel"));
  p.selection = {"u1", "p1"};
  const auto two = p.run(at(-1, -1));
  EXPECT_TRUE(two.no_node) << "two nodes selected: the no-node path";
  EXPECT_FALSE(two.wire);
}

TEST(GuiSidePanelUi, EveryKindDrawsWithoutAFieldOrCommandOfItsOwn) {
  Panel p;
  for (size_t kind = 0; kind < kNodeKinds; ++kind) {
    const InspectorRow& row = inspector_row(static_cast<NodeKind>(kind));
    const std::string id = "n" + std::to_string(static_cast<int>(row.kind));
    p.board.add(id, std::string(row.title), row.kind);
    p.board.set(id, protocol::DocText{R"({"held":{"item_id":"w1","payload":{"k":[1,2]}},"cap":3,"items":[]})"});
  }
  for (size_t kind = 0; kind < kNodeKinds; ++kind) {
    const InspectorRow& row = inspector_row(static_cast<NodeKind>(kind));
    p.selection = {"n" + std::to_string(static_cast<int>(row.kind))};
    const auto out = p.run(at(-1, -1));
    EXPECT_TRUE(out.intents.cmds.empty()) << row.title;
    EXPECT_EQ(out.inspector.has_value(), row.kind != NodeKind::Puller) << row.title;
  }
}

TEST(GuiSidePanelUi, UntilDraggedEachKindOpensAtItsOwnShareWithinItsMinimum) {
  Panel p;
  p.board.add("p1", "pipe", NodeKind::Pipe);
  p.board.add("a1", "alpha");
  p.board.add("c1", "chest", NodeKind::Chest);
  p.board.add("b1", "bravo");
  p.board.wire("a1", "b1", WireKind::Comms);
  const auto width_of = [&](std::set<std::string> selection) {
    p.selection = std::move(selection);
    return p.run(at(-1, -1)).width;
  };
  // In a 1280-point window the initial widths scale by 1280 / 1920.
  EXPECT_EQ(width_of({"p1"}), 280) << "the pipe's 213 is held at its minimum";
  EXPECT_EQ(width_of({"c1"}), 300);
  EXPECT_EQ(width_of({"a1"}), 500);
  EXPECT_EQ(width_of({"p1"}), 280) << "an undragged width does not carry over";
  p.wire = std::pair{"a1", "b1"};
  EXPECT_EQ(width_of({}), 360) << "the wire inspector shares the panel";
}

TEST(GuiSidePanelUi, TheSystemReadsTheCanvasSelectionAndTheReplicatedBoard) {
  namespace pc = protocol;
  ecs::World world;
  const auto spawn_node = [&](std::string id, std::string name, std::optional<NodeKind> kind) {
    const auto e = world.spawn(pc::NodeId{std::move(id)}, pc::NodeName{std::move(name)}, pc::GridPos{1, 2},
                               pc::GridSize{1, 1}, pc::NodeStyle{});
    if (kind) world.insert(e, pc::NodeKindTag{*kind});
    return e;
  };
  spawn_node("e1", "orders", NodeKind::Endpoint);
  spawn_node("a1", "alpha", std::nullopt);
  world.spawn(pc::WireLink{"a1", "e1"});
  world.insert_resource(canvas::CanvasState{canvas::CanvasModel(), {}, {}, {}, {}, {}, {}});
  world.init_resource<terminals::TermUi>().focused = true;
  ui::HeadlessFrame frame{kWidth, kHeight};
  const auto step = [&](std::set<std::string> selection) {
    world.get_resource<canvas::CanvasState>()->model.ui.selection = std::move(selection);
    frame.run(at(-1, -1), [&] { draw_side_panel(world); });
  };

  step({"e1"});
  EXPECT_TRUE(frame.window_drawn("##side_panel"));
  EXPECT_EQ(world.get_resource<NodeEdit>()->loaded, "e1");
  EXPECT_EQ(world.get_resource<NodeEdit>()->name, "orders");
  EXPECT_TRUE(world.get_resource<terminals::TermUi>()->focused) << "a node shown leaves the terminal alone";
  const BoardView board(world);
  EXPECT_EQ(wired_node_names(board, "e1"), std::vector<std::string>{"alpha"});

  // No link: a rename waits in the buffers instead of being dropped.
  auto& edit = *world.get_resource<NodeEdit>();
  edit.name = "orders2";
  edit.name_dirty = true;
  edit.last_edit = Clock::now() - 1s;
  step({});
  EXPECT_FALSE(frame.window_drawn("##side_panel"));
  EXPECT_TRUE(world.get_resource<NodeEdit>()->name_dirty);
  EXPECT_FALSE(world.get_resource<terminals::TermUi>()->focused) << "the no-node path frees the keyboard";

  // Outside a GUI frame the system does nothing.
  world.get_resource<canvas::CanvasState>()->model.ui.selection = {"a1"};
  draw_side_panel(world);
  EXPECT_EQ(world.get_resource<NodeEdit>()->loaded, "e1");
}

TEST(GuiSidePanelUi, AHeldLinkOpensThroughAnIntentAndItsTextIsCleaned) {
  Panel p;
  p.board.add("l1", "hand", NodeKind::Loader);
  p.board.set("l1", protocol::DocText{R"({"held":{"item_id":"w1","payload":" https://x.test/report\u001b[2J "}})"});
  p.selection = {"l1"};
  std::optional<std::string> opened;
  // Inside the 300-point panel, clear of its draggable edge.
  for (float y = 40; y < 200 && !opened; y += 8) {
    opened = p.run(at(kWidth - 250, y, true)).intents.open_url;
    if (!opened) opened = p.run(at(kWidth - 250, y, false)).intents.open_url;
  }
  EXPECT_EQ(opened, "https://x.test/report[2J");
}

TEST(GuiSidePanelUi, ThePickerHandsBackThePressedPresetAndKeepsTheLater) {
  ui::HeadlessFrame frame{kWidth, kHeight};
  std::optional<std::string> picked;
  const auto draw = [&](const ui::InputFrame& in) {
    frame.run(in, [&] { ui::in_window("chip", {0, 0}, {600, 80}, [&] { tool_type_picker(picked); }); });
  };
  std::vector<std::string> seen;
  for (float x = 4; x < 600; x += 6) {
    const std::optional<std::string> before = picked;
    draw(at(x, 22, true));
    draw(at(x, 22, false));
    if (picked != before) seen.push_back(*picked);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"net", "install", "root"}));
  EXPECT_EQ(picked, "root") << "the later press replaces the earlier";
}

TEST(GuiSidePanelUi, TheToolPopupSendsThePickedCapabilityAndClosesOnAClickOutside) {
  ui::HeadlessFrame frame{kWidth, kHeight};
  const canvas::Mapping map{{0, 36}, 64};
  const auto now = canvas::Clock::now();
  // Risen (past 0.16 s) but still within the 0.2 s in which clicks cannot close it.
  const canvas::ToolPopup popup{"tool-1", now - std::chrono::milliseconds(180), 5, 5};
  const auto run = [&](const canvas::ToolPopup& p, const ui::InputFrame& in) {
    return frame.run(in, [&] { return tool_popup_frame(p, map, ui::pointer_state(), now); });
  };
  std::optional<net::cmd::UpdateTool> sent;
  // The popup stands on the tool's cell (5, 5): its bottom centre at (352, 348).
  for (float y = 250; y < 348 && !sent; y += 6) {
    for (float x = 200; x < 500 && !sent; x += 8) {
      run(popup, at(x, y, true));
      const auto out = run(popup, at(x, y, false));
      EXPECT_FALSE(out.close && !out.update) << "a click in the first 0.2 s closed it at " << x << "," << y;
      if (out.update) {
        EXPECT_TRUE(out.close);
        sent = out.update;
      }
    }
  }
  ASSERT_TRUE(sent) << "no preset button above the tool";
  EXPECT_EQ(sent->id, "tool-1");
  EXPECT_EQ(sent->tool_id, "");
  EXPECT_EQ(sent->env_var, "");
  EXPECT_EQ(sent->capability, "net");  // Internet is the leftmost

  const canvas::ToolPopup older{"tool-1", now - std::chrono::seconds(1), 5, 5};
  run(older, at(40, 700, false));
  run(older, at(40, 700, true));
  const auto outside = run(older, at(40, 700, false));
  EXPECT_TRUE(outside.close);
  EXPECT_FALSE(outside.update);
  const auto still = run(older, at(40, 700, false));  // no click this frame
  EXPECT_FALSE(still.close);
}

TEST(GuiSidePanelUi, TheToolPopupStaysInsideTheWindowWhereverItsToolIs) {
  struct Case {
    const char* what;
    int32_t gx, gy;
    bool below;  // under the tool rather than over it
  };
  const canvas::Mapping map{{0, 36}, 64};
  const auto now = canvas::Clock::now();
  for (const Case& c : {Case{"middle", 9, 6, false}, Case{"right edge", 19, 6, false}, Case{"left edge", 0, 6, false},
                        Case{"top row", 9, 0, true}, Case{"top right corner", 19, 0, true}}) {
    ui::HeadlessFrame frame{kWidth, kHeight};
    canvas::ToolPopup popup{"tool-1", now - std::chrono::seconds(1), c.gx, c.gy};
    // The popup learns its size as it draws: a few frames, as the window gives them.
    ToolPopupFrame out;
    for (int i = 0; i < 4; ++i) {
      out = frame.run(ui::at(-1, -1), [&] { return tool_popup_frame(popup, map, ui::pointer_state(), now); });
      popup.drawn = out.drawn;
    }
    const auto& r = out.drawn;
    EXPECT_GT(r[2] - r[0], 100) << c.what;
    EXPECT_GE(r[0], 0) << c.what;
    EXPECT_LE(r[2], kWidth) << c.what;
    EXPECT_GE(r[1], 36) << c.what << ": under the top bar";
    EXPECT_LE(r[3], kHeight) << c.what;
    const float cell_top = 36 + 64.0f * static_cast<float>(c.gy), cell_bottom = cell_top + 64;
    if (c.below)
      EXPECT_GE(r[1], cell_bottom) << c.what << ": over its tool";
    else
      EXPECT_LE(r[3], cell_top) << c.what << ": over its tool";
    EXPECT_FALSE(out.close) << c.what;
  }
}

}  // namespace
}  // namespace vumo::gui::panels
