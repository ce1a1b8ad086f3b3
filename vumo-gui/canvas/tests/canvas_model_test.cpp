// The canvas model recorded without a window: camera, keys, selection,
// dragging, wiring, wire pick, delete, rotate, placement, paste and drops.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "canvas_test_support.hpp"
#include "vumo/gui/canvas/drag.hpp"
#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/canvas/swarm_glue.hpp"

namespace vumo::gui::canvas {
namespace {

using namespace testing;
namespace c = net::cmd;
namespace tk = terminals::key;

protocol::SwarmAgent swarm_agent(std::string id, int32_t gx) {
  protocol::SwarmAgent a;
  a.id = id;
  a.name = id;
  a.gx = gx;
  a.width = a.height = 1;
  return a;
}

template <class T>
std::vector<T> of_type(const std::vector<net::Cmd>& cmds) {
  std::vector<T> out;
  for (const auto& cmd : cmds)
    if (const auto* t = std::get_if<T>(&cmd)) out.push_back(*t);
  return out;
}

TEST(GuiCanvasModel, ScrollAndKeyZoomKeepTheirBoundsAndThePointsUnderThePointer) {
  struct Case {
    float zoom, wheel, want;
  };
  for (const Case& k : {Case{1.0f, 100, 1.2f}, Case{4.9f, 1000, 5.0f}, Case{0.2f, -1000, 0.15f}}) {
    Driver d;
    d.model.cam = Cam{30, -20, k.zoom};
    const ui::Vec2 p{517, 333};
    const auto before = Mapping::of(d.canvas, d.model.cam).grid_at(p);
    d.pointer.pos = p;
    d.pointer.wheel = k.wheel;
    d.frame();
    EXPECT_NEAR(d.model.cam.zoom, k.want, 1e-5) << k.zoom << " " << k.wheel;
    const auto after = Mapping::of(d.canvas, d.model.cam).grid_at(p);
    EXPECT_NEAR(after[0], before[0], 1e-3);
    EXPECT_NEAR(after[1], before[1], 1e-3);
  }
  Driver d;
  d.model.cam.zoom = 4.0f;
  d.key(key::Equal, false, true);
  EXPECT_FLOAT_EQ(d.model.cam.zoom, 4.0f);
  d.model.cam.zoom = 0.25f;
  d.key(key::Minus);
  EXPECT_FLOAT_EQ(d.model.cam.zoom, 0.2f);
}

TEST(GuiCanvasModel, HeldKeysPanAndOppositeKeysCancel) {
  Driver d;
  d.frame({press(tk::Left)});
  for (int i = 0; i < 9; ++i) d.frame();
  EXPECT_FLOAT_EQ(d.model.cam.pan_x, 80);
  d.frame({press(tk::Right)});
  EXPECT_FLOAT_EQ(d.model.cam.pan_x, 80);
  d.frame({release(tk::Left), release(tk::Right)});
  d.frame({press('W')});
  EXPECT_FLOAT_EQ(d.model.cam.pan_y, 8);
}

TEST(GuiCanvasModel, SlotKeysToggleOrSwitch) {
  struct Case {
    std::vector<int> keys;
    std::optional<size_t> want;
  };
  for (const Case& k :
       {Case{{'3'}, 2}, Case{{'3', '3'}, std::nullopt}, Case{{'3', '4'}, 3}, Case{{'3', '3', '3'}, 2}, Case{{'0'}, 9},
        Case{{'E'}, 10}, Case{{'0', 'E'}, 10}, Case{{'N'}, 28}, Case{{'W'}, std::nullopt}}) {
    Driver d;
    for (int key : k.keys) d.key(key);
    EXPECT_EQ(d.model.ui.tool(), k.want) << k.keys.size();
  }
}

TEST(GuiCanvasModel, EscapeKeepsTheSelectionAndQClearsIt) {
  Driver d;
  d.model.ui.selection = {"a"};
  d.model.ui.slot = PaletteSlot{true, 1};
  d.key(tk::Escape);
  EXPECT_EQ(d.model.ui.selection, std::set<std::string>{"a"});
  EXPECT_FALSE(d.model.ui.tool());
  d.model.ui.selected_wire = WireEnds{"a", "b"};
  d.key('Q');
  EXPECT_TRUE(d.model.ui.selection.empty());
  EXPECT_FALSE(d.model.ui.selected_wire);
}

TEST(GuiCanvasModel, AFocusedTerminalKeepsTheKeysAndCtrlBlocksM) {
  Driver d;
  d.rows = {agent_row("a", 0, 0)};
  d.model.ui.selection = {"a"};
  d.term_ui.focused = true;
  d.frame({press('W')});
  d.frame({release('W')});
  EXPECT_FLOAT_EQ(d.model.cam.pan_y, 0);
  EXPECT_TRUE(d.key(tk::Delete).cmds.empty());
  EXPECT_EQ(d.model.ui.selection.size(), 1u);
  d.term_ui.focused = false;
  d.key('M', true);
  EXPECT_FALSE(d.model.ui.minimap);
  d.key('M');
  EXPECT_TRUE(d.model.ui.minimap);
  const auto del = d.key(tk::Delete).cmds;
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(std::get<c::DeleteNode>(del[0]).id, "a");
  ASSERT_EQ(d.model.pending.entries.size(), 1u);
}

TEST(GuiCanvasModel, ClicksShiftClicksAndMarqueesSelect) {
  Driver d;
  d.rows = {agent_row("a", 1, 1), agent_row("b", 3, 1), agent_row("c", 6, 6)};
  d.click(cell_centre(1, 1));
  EXPECT_EQ(d.model.ui.selection, (std::set<std::string>{"a"}));
  d.pointer.shift = true;
  d.click(cell_centre(3, 1));
  EXPECT_EQ(d.model.ui.selection, (std::set<std::string>{"a", "b"}));
  d.click(cell_centre(1, 1));
  EXPECT_EQ(d.model.ui.selection, (std::set<std::string>{"b"}));
  // Shift-click on empty canvas with no wire near keeps the selection.
  d.click(cell_centre(10, 10));
  EXPECT_EQ(d.model.ui.selection, (std::set<std::string>{"b"}));
  // Ctrl-drag adds the marquee's nodes; Shift-drag replaces at once.
  d.pointer.shift = false;
  d.pointer.ctrl = true;
  d.drag(cell_centre(5, 5), cell_centre(7, 7));
  EXPECT_EQ(d.model.ui.selection, (std::set<std::string>{"b", "c"}));
  d.pointer.ctrl = false;
  d.pointer.shift = true;
  d.drag(cell_centre(0, 0), cell_centre(2, 2));
  EXPECT_EQ(d.model.ui.selection, (std::set<std::string>{"a"}));
  // A plain click on empty canvas clears it and takes the keyboard back.
  d.pointer.shift = false;
  d.term_ui.focused = true;
  d.click(cell_centre(12, 12));
  EXPECT_TRUE(d.model.ui.selection.empty());
  EXPECT_FALSE(d.term_ui.focused);
}

TEST(GuiCanvasModel, DraggingMovesTheGroupOrTheNodeAlone) {
  Driver d;
  d.rows = {agent_row("a", 1, 1, 2, 2), agent_row("b", 5, 1), agent_row("c", 8, 8)};
  d.model.ui.selection = {"a", "b"};
  // Grabbed at its lower-right cell, released one cell right: the top-left
  // lands on the released cell.
  auto moves = of_type<c::MoveNode>(d.drag(cell_centre(2, 2), cell_centre(3, 2)));
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0], (c::MoveNode{"a", 3, 2}));
  EXPECT_EQ(moves[1], (c::MoveNode{"b", 7, 2}));
  EXPECT_EQ(d.model.pending.entries.size(), 2u);
  // Unselected: only it moves; released where it started: nothing.
  moves = of_type<c::MoveNode>(d.drag(cell_centre(8, 8), cell_centre(9, 10)));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], (c::MoveNode{"c", 9, 10}));
  d.rows[2].gx = 9;
  d.rows[2].gy = 10;
  EXPECT_TRUE(d.drag({9 * 64 + 5, 10 * 64 + 5}, {9 * 64 + 50, 10 * 64 + 50}).empty());
  // Floor items do not move.
  d.rows.push_back(agent_row("item", 12, 12));
  d.rows.back().kind = kFloorItemKind;
  EXPECT_TRUE(d.drag(cell_centre(12, 12), cell_centre(14, 14)).empty());
}

// The landing of a held drag, by the placement rule: no moving node may
// cover a cell of a node that stays (ghosts and the moving nodes themselves
// do not count; touching edges are not an overlap).
TEST(GuiCanvasModel, DragLandingIsRefusedOnlyWhereANodeThatStaysIsInTheWay) {
  struct Case {
    std::string what;
    std::string dragged;
    std::set<std::string> selection;
    std::array<int32_t, 2> cell;
    std::set<std::string> moving;
    std::optional<std::string> blocker;
  };
  const std::vector<Case> cases = {
      {"to free cells", "a", {}, {10, 10}, {"a"}, std::nullopt},
      {"over another node by one cell", "a", {}, {4, 0}, {"a"}, "b"},
      {"edge to edge with it", "a", {}, {3, 0}, {"a"}, std::nullopt},
      {"onto where its own group was", "a", {"a", "b"}, {2, 0}, {"a", "b"}, std::nullopt},
      {"its group, one of them onto an outsider", "a", {"a", "b"}, {0, 4}, {"a", "b"}, "c"},
      {"unselected out of a selection", "a", {"b", "c"}, {4, 1}, {"a"}, "b"},
      {"onto a ghost", "a", {}, {0, 9}, {"a"}, std::nullopt},
  };
  std::vector<NodeRow> rows = {agent_row("a", 0, 0, 2, 2), agent_row("b", 5, 0, 2, 2), agent_row("c", 5, 5, 2, 2),
                               agent_row("g", 0, 9, 2, 2)};
  rows[3].ghost = true;
  for (const auto& c : cases) {
    UiState ui;
    ui.dragging = c.dragged;
    ui.selection = c.selection;
    const auto landing = drag_landing(ui, rows, c.cell);
    ASSERT_TRUE(landing) << c.what;
    EXPECT_EQ(landing->moving, c.moving) << c.what;
    EXPECT_EQ(landing->blocker, c.blocker) << c.what;
    EXPECT_EQ(std::make_pair(landing->dx, landing->dy), std::make_pair(c.cell[0], c.cell[1])) << c.what;
  }
  UiState idle;
  EXPECT_FALSE(drag_landing(idle, rows, {1, 1})) << "no drag held";
}

TEST(GuiCanvasModel, ADropOntoAnotherNodeIsNotSentAndSaysWhy) {
  Driver d;
  d.rows = {agent_row("a", 1, 1, 2, 2), agent_row("b", 5, 1, 2, 2)};
  d.rows[1].name = "AGENT 4";
  EXPECT_TRUE(of_type<c::MoveNode>(d.drag(cell_centre(1, 1), cell_centre(4, 2))).empty());
  EXPECT_TRUE(d.model.pending.entries.empty());
  ASSERT_TRUE(d.model.ui.notice);
  EXPECT_EQ(d.model.ui.notice->text, "Not moved: AGENT 4 is in the way");
  EXPECT_GT(d.model.ui.notice->until, d.now);
  EXPECT_TRUE(d.lines.has("[canvas] Not moved: AGENT 4 is in the way"));
  EXPECT_FALSE(d.model.ui.dragging);
  // Beside it, the same drag is sent.
  const auto moves = of_type<c::MoveNode>(d.drag(cell_centre(1, 1), cell_centre(3, 4)));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], (c::MoveNode{"a", 3, 4}));
}

TEST(GuiCanvasModel, TheWireBeingDrawnEndsOnTheNodeUnderThePointer) {
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0, 2, 2), agent_row("b", 6, 0, 2, 2)};
  using Line = std::array<std::array<float, 2>, 2>;
  EXPECT_EQ(wire_preview(rows, "a", {3.5f, 4.25f}), (Line{{{1, 1}, {3.5f, 4.25f}}})) << "over the floor";
  EXPECT_EQ(wire_preview(rows, "a", {7.9f, 0.1f}), (Line{{{1, 1}, {7, 1}}})) << "over another node";
  EXPECT_EQ(wire_preview(rows, "a", {0.5f, 0.5f}), (Line{{{1, 1}, {0.5f, 0.5f}}})) << "over itself";
  EXPECT_FALSE(wire_preview(rows, "gone", {1, 1}));
}

TEST(GuiCanvasModel, AltDragWiresTwoNodesAndNothingElse) {
  Driver d;
  d.rows = {agent_row("a", 1, 1), agent_row("b", 5, 1)};
  d.pointer.alt = true;
  auto wires = of_type<c::WireNodes>(d.drag(cell_centre(1, 1), cell_centre(5, 1)));
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(wires[0], (c::WireNodes{"a", "b"}));
  EXPECT_TRUE(d.drag(cell_centre(1, 1), cell_centre(9, 9)).empty());
  EXPECT_TRUE(d.drag(cell_centre(1, 1), {cell_centre(1, 1).x + 20, cell_centre(1, 1).y}).empty());
  EXPECT_FALSE(d.model.ui.wire_from);
}

TEST(GuiCanvasModel, AClickNearAWirePicksItAndDeleteUnwiresOnlyIt) {
  Driver d;
  d.rows = {agent_row("a", 0, 0), agent_row("b", 4, 0), agent_row("c", 0, 4), agent_row("d", 4, 4)};
  d.wires = {WireRow{"a", "b", 0}, WireRow{"c", "d", 0}};
  d.model.ui.selection = {"c"};
  // Centres at y = 32 and y = 288: a click 5 points under the first wire.
  d.click({160, 37});
  ASSERT_TRUE(d.model.ui.selected_wire);
  EXPECT_EQ(*d.model.ui.selected_wire, (WireEnds{"a", "b"}));
  EXPECT_TRUE(d.model.ui.selection.empty());
  d.model.ui.selection = {"c"};
  const auto cmds = d.key(tk::Backspace).cmds;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<c::UnwireNodes>(cmds[0]), (c::UnwireNodes{"a", "b"}));
  EXPECT_EQ(d.model.ui.selection.size(), 1u);
  // Exactly between the two (equal distance): the first in wire order.
  d.rows = {agent_row("a", 0, 0), agent_row("b", 4, 0), agent_row("c", 0, 0), agent_row("d", 4, 0)};
  d.rows[2].gy = d.rows[3].gy = 0;
  d.wires = {WireRow{"c", "d", 0}, WireRow{"a", "b", 0}};
  d.click({160, 36});
  ASSERT_TRUE(d.model.ui.selected_wire);
  EXPECT_EQ(d.model.ui.selected_wire->first, "c");
}

TEST(GuiCanvasModel, RotateTurnsTheHoveredNodeTheSelectionOrThePlacement) {
  Driver d;
  d.rows = {agent_row("p", 1, 1), agent_row("q", 3, 1), agent_row("r", 5, 1)};
  for (auto& r : d.rows) r.orientable = true;
  d.model.ui.selection = {"q", "r"};
  d.pointer.pos = cell_centre(1, 1);
  auto rot = of_type<c::RotateNode>(d.key('R').cmds);
  ASSERT_EQ(rot.size(), 1u);
  EXPECT_EQ(rot[0].id, "p");
  d.pointer.pos = cell_centre(3, 1);
  rot = of_type<c::RotateNode>(d.key('R').cmds);
  EXPECT_EQ(rot.size(), 2u);
  EXPECT_TRUE(d.model.pending.entries.empty());
  d.model.ui.selection.clear();
  d.pointer.pos = cell_centre(9, 9);
  EXPECT_TRUE(d.key('R').cmds.empty());
  EXPECT_EQ(d.model.ui.place_orientation, protocol::Direction::Right);
  d.key('R');
  EXPECT_EQ(d.model.ui.place_orientation, protocol::Direction::Down);
}

TEST(GuiCanvasModel, PlacementSendsTheTemplateUnlessTheAreaIsTaken) {
  Driver d;
  d.palette = {PaletteItem{PaletteItem::Kind::Template, "builtin-agent", "Agent", "A", {1, 2, 3}, 2, 2, {}}};
  d.ctx.preferred_harness = "codex";
  d.rows = {agent_row("x", 4, 4)};
  NodeRow ghost = agent_row("g", 1, 1);
  ghost.ghost = true;
  d.rows.push_back(ghost);
  d.key('1');
  // One of the four cells is covered: nothing.
  EXPECT_TRUE(d.click(cell_centre(3, 3)).cmds.empty());
  // A ghost does not block.
  const auto cmds = d.click(cell_centre(0, 0)).cmds;
  ASSERT_EQ(cmds.size(), 2u);
  const auto& place = std::get<c::PlaceFromTemplate>(cmds[0]);
  EXPECT_EQ(place.template_id, "builtin-agent");
  EXPECT_EQ(place.gx, 0);
  EXPECT_EQ(place.id.size(), 8u);
  EXPECT_EQ(std::get<c::SetAgentHarness>(cmds[1]), (c::SetAgentHarness{place.id, "codex"}));
  EXPECT_EQ(d.model.pending.entries.size(), 1u);
  // The tool stays: another copy, another id; claude-code sends no harness.
  d.ctx.preferred_harness = "claude-code";
  const auto again = d.click(cell_centre(8, 0)).cmds;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(std::get<c::PlaceFromTemplate>(again[0]).id, place.id);
  // Right click cancels the tool.
  d.click(cell_centre(10, 10), 1);
  EXPECT_FALSE(d.model.ui.tool());
}

TEST(GuiCanvasModel, PasteHoldsASwarmWithAgentsAndEnterStampsIt) {
  Driver d;
  protocol::SwarmFile two;
  two.agents = {swarm_agent("a", 0), swarm_agent("b", 2)};
  two.wires = {protocol::SwarmWire{"a", "b", std::nullopt}};
  d.clipboard.value = "not a swarm";
  d.key('V', true);
  EXPECT_FALSE(d.model.ui.pending_stamp);
  d.clipboard.value = stamp_json(protocol::SwarmFile{});
  d.key('V', true);
  EXPECT_FALSE(d.model.ui.pending_stamp);
  EXPECT_EQ(d.lines.count(), 0u);
  d.clipboard.value = stamp_json(two);
  d.key('V', true);
  ASSERT_TRUE(d.model.ui.pending_stamp);
  EXPECT_TRUE(d.lines.has("[blueprint] clipboard holds a swarm (2 nodes, 1 wires)"));
  // Enter with the pointer off the canvas keeps it.
  d.pointer.pos = ui::Vec2{2000, 10};
  EXPECT_TRUE(d.key(tk::Enter).cmds.empty());
  EXPECT_TRUE(d.lines.has("[blueprint] STAMP skipped (enter): pointer not over the canvas rect"));
  d.pointer.pos = cell_centre(4, 5);
  const auto cmds = d.key(tk::Enter).cmds;
  ASSERT_EQ(cmds.size(), 1u);
  const auto& stamp = std::get<c::StampSwarm>(cmds[0]);
  EXPECT_EQ(stamp.gx, 4);
  EXPECT_EQ(stamp.gy, 5);
  EXPECT_EQ(*core::parse_swarm_file(stamp.file, core::SwarmFormat::Json), two);
  EXPECT_FALSE(d.model.ui.pending_stamp);
}

TEST(GuiCanvasModel, DroppedFilesBecomeContextNodesStampsOrTerminalText) {
  const auto dir = std::filesystem::temp_directory_path() / ("canvas-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "big.txt") << std::string(5 * 1024 * 1024, 'x');
  std::ofstream(dir / "edge.txt") << std::string(kDropCapBytes, 'y');
  Driver d;
  d.pointer.pos = cell_centre(5, 5);
  // Two files where the second's start cell (6, 6) is taken by a 2x1 node.
  d.rows = {agent_row("n", 6, 6, 2, 1)};
  d.rows[0].is_agent = false;
  auto cmds = d.frame({}, {terminals::DroppedFile{"a.txt", std::nullopt, "alpha"},
                           terminals::DroppedFile{"notes/", std::nullopt, "beta"}})
                  .cmds;
  auto places = of_type<c::PlaceFromTemplate>(cmds);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].template_id, "builtin-context");
  EXPECT_EQ((std::array{places[0].gx, places[0].gy}), (std::array{5, 5}));
  EXPECT_EQ((std::array{places[1].gx, places[1].gy}), (std::array{8, 6}));
  EXPECT_NE(places[0].id, places[1].id);
  auto renames = of_type<c::RenameNode>(cmds);
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames[1].new_name, "dropped-file");
  EXPECT_EQ(of_type<c::UpdateDoc>(cmds)[0].text, "alpha");
  // A swarm file is stamped; 5 MiB is refused unread; exactly the cap is taken.
  protocol::SwarmFile one;
  one.agents = {swarm_agent("a", 0)};
  cmds = d.frame({}, {terminals::DroppedFile{"team.json", std::nullopt, stamp_json(one)},
                      terminals::DroppedFile{"big.txt", (dir / "big.txt").string(), std::nullopt},
                      terminals::DroppedFile{"edge.txt", (dir / "edge.txt").string(), std::nullopt}})
             .cmds;
  ASSERT_EQ(of_type<c::StampSwarm>(cmds).size(), 1u);
  EXPECT_EQ(of_type<c::StampSwarm>(cmds)[0].gx, 5);
  EXPECT_TRUE(d.lines.has("[DROP] skip big.txt: 5242880 bytes exceeds 1048576 cap"));
  EXPECT_EQ(of_type<c::UpdateDoc>(cmds).size(), 1u);
  EXPECT_EQ(of_type<c::UpdateDoc>(cmds)[0].text.size(), kDropCapBytes);
  // On an agent with a running session: typed into its terminal, nothing sent.
  d.rows = {agent_row("agent-1", 5, 5)};
  d.ctx.running_sessions = {"agent-1"};
  const auto step = d.frame({}, {terminals::DroppedFile{"x.txt", "/tmp/x.txt", std::nullopt}});
  EXPECT_TRUE(step.cmds.empty());
  ASSERT_EQ(step.intents.size(), 1u);
  EXPECT_EQ(std::get<intent::TypeIntoTerminal>(step.intents[0]), (intent::TypeIntoTerminal{"agent-1", "/tmp/x.txt "}));
  EXPECT_TRUE(d.lines.has("[DROP] 1 file(s) \u2192 agent agent-1's terminal"));
  std::filesystem::remove_all(dir);
}

TEST(GuiCanvasModel, DoubleClickOnAnAgentOpensItsTerminal) {
  Driver d;
  d.rows = {agent_row("a", 1, 1)};
  d.click(cell_centre(1, 1));
  const auto s = d.click(cell_centre(1, 1));
  ASSERT_EQ(s.intents.size(), 1u);
  EXPECT_EQ(std::get<intent::OpenTerminal>(s.intents[0]).agent_id, "a");
}

TEST(GuiCanvasModel, UndoRedoAndSignedOutBlueprintKeys) {
  Driver d;
  auto cmds = d.key('Z', true).cmds;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<c::Undo>(cmds[0]));
  cmds = d.key('Z', true, true).cmds;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<c::Redo>(cmds[0]));
  d.key('B', true);
  EXPECT_TRUE(d.lines.has("[blueprint] select nodes first, then Cmd/Ctrl+B to save a blueprint"));
  d.model.ui.selection = {"a"};
  EXPECT_TRUE(d.key('B', true).intents.empty());
  EXPECT_TRUE(d.lines.has("[blueprint] sign in to save blueprints"));
  d.ctx.signed_in = true;
  EXPECT_EQ(d.key('B', true).intents.size(), 1u);
}

TEST(GuiCanvasModel, BoardKeysActOnlyAfterAPressOnTheBoardOrItsPalette) {
  struct Case {
    const char* what;
    ui::Vec2 at;
    bool over_window;
    bool keys_act;
  };
  // The canvas starts below a 36-point top bar; the palette strip runs along
  // its bottom, and a tool popup stands at (600..800, 300..340).
  const std::vector<Case> cases{
      {"empty board", {300, 500}, false, true},   {"the side panel", {1100, 400}, true, false},
      {"the top bar", {300, 10}, false, false},   {"the palette", {300, 780}, true, true},
      {"the tool popup", {700, 320}, true, true},
  };
  for (const Case& k : cases) {
    Driver d;
    d.canvas = Rect{{0, 36}, {1280, 800}};
    d.rows = {agent_row("a", 1, 1)};
    for (auto& r : d.rows) r.orientable = true;
    d.tools = Rect{{0, 760}, {1000, 800}};
    d.model.ui.tool_popup = ToolPopup{"t", d.now, 10, 4, std::array<float, 4>{600, 300, 800, 340}};
    d.pointer.over_window = k.over_window;
    d.click(k.at);
    d.pointer.over_window = false;
    d.model.ui.selection = {"a"};
    d.pointer.pos = cell_centre(1, 1, {0, 36, 1});
    EXPECT_EQ(of_type<c::RotateNode>(d.key('R').cmds).size(), k.keys_act ? 1u : 0u) << k.what;
    EXPECT_EQ(of_type<c::DeleteNode>(d.key(tk::Backspace).cmds).size(), k.keys_act ? 1u : 0u) << k.what;
    d.key('3');
    EXPECT_EQ(d.model.ui.tool().has_value(), k.keys_act) << k.what;
    // The log's and the help's keys answer wherever the press was.
    const auto log = d.key(key::GraveAccent).intents;
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const auto& i) { return std::holds_alternative<intent::ToggleLogPanel>(i); }),
              1)
        << k.what;
  }
  // A press back on the board gives the keys back.
  Driver d;
  d.rows = {agent_row("a", 1, 1)};
  d.pointer.over_window = true;
  d.click({1100, 400});
  d.pointer.over_window = false;
  d.click(cell_centre(1, 1));
  EXPECT_EQ(of_type<c::DeleteNode>(d.key(tk::Delete).cmds).size(), 1u);
}

TEST(GuiCanvasModel, TheToolPopupStaysAndThePressThatClosesItPlacesNothing) {
  Driver d;
  d.palette = {PaletteItem{PaletteItem::Kind::Template, "builtin-tool", "Tool", "T", {1, 2, 3}, 1, 1, {}}};
  d.key('1');
  ASSERT_EQ(of_type<c::PlaceFromTemplate>(d.click(cell_centre(2, 2)).cmds).size(), 1u);
  ASSERT_TRUE(d.model.ui.tool_popup);
  // Left alone for a minute it is still there, the tool still in hand.
  d.pointer.pos = cell_centre(6, 6);
  for (int i = 0; i < 60; ++i) {
    d.now += std::chrono::seconds(1);
    d.frame();
  }
  ASSERT_TRUE(d.model.ui.tool_popup);
  // The click that closes it is only that; the next one places.
  EXPECT_TRUE(d.click(cell_centre(6, 6)).cmds.empty());
  EXPECT_FALSE(d.model.ui.tool_popup);
  EXPECT_EQ(d.model.ui.tool(), 0u);
  EXPECT_EQ(of_type<c::PlaceFromTemplate>(d.click(cell_centre(6, 6)).cmds).size(), 1u);
  // Escape closes it whoever holds the keys.
  d.term_ui.focused = true;
  d.key(tk::Escape);
  EXPECT_FALSE(d.model.ui.tool_popup);
}

}  // namespace
}  // namespace vumo::gui::canvas
