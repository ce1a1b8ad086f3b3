// The side panel's decisions without a window: the edit-buffer cycle under
// an injected clock, the dispatch table, the wire descriptions, the endpoint
// route check, the chest inventory, the held documents, the tool presets and
// the pipe's rotation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "bounded_doc.hpp"
#include "side_panel_fixture.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/panels/held_doc_view.hpp"
#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/panels/tool_type_picker.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using protocol::WireKind;
namespace c = net::cmd;

struct Cycle {
  TestBoard board;
  NodeEdit edit;
  PromptDrafts drafts;
  Clock::time_point t0 = Clock::time_point{} + 100s;

  // One frame with `selected` (none: nothing) and the inspector's focus.
  std::vector<net::Cmd> frame(std::optional<std::string> selected, Clock::duration at, bool focused = false,
                              bool can_send = true) {
    std::set<std::string> selection;
    if (selected) selection.insert(*selected);
    const auto now = t0 + at;
    auto prep = prepare_side_panel(edit, drafts, selection, board.lookup(), board.on_board(), can_send, now);
    std::vector<net::Cmd> out = std::move(prep.cmds);
    auto more = prep.node ? finish_side_panel(edit, *prep.node, focused, can_send, now)
                          : leave_node(edit, board.lookup(), can_send, now);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  void type_name(std::string text, Clock::duration at) {
    edit.name = std::move(text);
    edit.name_dirty = true;
    edit.last_edit = t0 + at;
  }
};

TEST(GuiSidePanel, TrackingBuffersFollowTheNodeEditingOnesDoNot) {
  Cycle s;
  s.board.add("a1", "alpha");
  EXPECT_TRUE(s.frame("a1", 0ms).empty());
  EXPECT_EQ(s.edit.name, "alpha");
  s.board.set("a1", protocol::NodeName{"renamed elsewhere"});
  s.frame("a1", 16ms);
  EXPECT_EQ(s.edit.name, "renamed elsewhere") << "tracking: reloaded every frame";

  // A focused field with no change is not overwritten; the change shows once
  // the focus leaves.
  s.frame("a1", 32ms, true);
  s.board.set("a1", protocol::NodeName{"third"});
  s.frame("a1", 48ms, true);
  EXPECT_EQ(s.edit.name, "renamed elsewhere");
  s.frame("a1", 64ms, false);
  s.frame("a1", 80ms, false);
  EXPECT_EQ(s.edit.name, "third");
}

TEST(GuiSidePanel, ARenameGoesOnce600msAfterTheLastKeyAndAwaitsItsEcho) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.frame("a1", 0ms);
  std::vector<net::Cmd> sent;
  for (int i = 0; i < 5; ++i) {
    s.type_name(std::string("beta").substr(0, 1 + i % 4), 100ms * i);
    auto cmds = s.frame("a1", 100ms * i + 50ms, true);
    sent.insert(sent.end(), cmds.begin(), cmds.end());
  }
  s.type_name("beta", 500ms);
  for (auto at : {600ms, 900ms, 1099ms}) EXPECT_TRUE(s.frame("a1", at).empty()) << at.count();
  auto cmds = s.frame("a1", 1100ms);
  ASSERT_TRUE(sent.empty());
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], net::Cmd(c::RenameNode{"a1", "beta"}));

  // Awaiting echo: the old name does not flicker back; the echo reloads.
  EXPECT_TRUE(s.frame("a1", 1200ms).empty());
  EXPECT_EQ(s.edit.name, "beta");
  s.board.set("a1", protocol::NodeName{"beta"});
  s.frame("a1", 1300ms);
  EXPECT_FALSE(s.edit.committed_at.has_value()) << "reloaded on the match";
}

TEST(GuiSidePanel, ARefusedCommitFallsBackToTheEngineValueAfter2s) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.frame("a1", 0ms);
  s.type_name("refused", 0ms);
  ASSERT_EQ(s.frame("a1", 600ms).size(), 1u);
  s.frame("a1", 2600ms);
  EXPECT_EQ(s.edit.name, "refused") << "2 s have not passed yet";
  s.frame("a1", 2601ms);
  EXPECT_EQ(s.edit.name, "alpha");
}

TEST(GuiSidePanel, ABlankRenameIsNotSentAndStaysInTheBuffer) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.frame("a1", 0ms);
  s.type_name("   \t", 0ms);
  EXPECT_TRUE(s.frame("a1", 700ms).empty());
  EXPECT_EQ(s.edit.name, "   \t");
}

// Each kind's buffer against its node: a dirty group whose values the node
// already holds sends nothing, a changed one sends one command, the rename
// always first.
TEST(GuiSidePanel, OneCommandGoesPerChangedGroupInGroupOrder) {
  struct Case {
    std::string label;
    NodeKind kind;
    std::function<void(TestBoard&)> node;  // the kind's components
    std::function<void(NodeEdit&)> type;   // what the operator typed
    std::vector<net::Cmd> want;
  };
  const protocol::TriggerConfig timer = protocol::trigger::Timer{1000, "tick"};
  const std::vector<Case> cases = {
      {"tool, unchanged name",
       NodeKind::Tool,
       [](TestBoard& b) {
         b.set("n1", protocol::ToolConfig{"gh", "GH_TOKEN", "net"});
       },
       [](NodeEdit& e) {
         e.name_dirty = true;  // dirty but unchanged: nothing for the name
         auto& tool = e.kind<ToolEdit>();
         tool.tool_id = "gh2";
         tool.capability.clear();
         tool.dirty = true;
       },
       {c::UpdateTool{"n1", "gh2", "GH_TOKEN", std::nullopt}}},
      {"agent, prompt only",
       NodeKind::Agent,
       [](TestBoard& b) { b.set("n1", protocol::SystemPrompt{"old prompt"}, protocol::Projects{{"/src"}}); },
       [](NodeEdit& e) {
         e.name = "renamed";
         e.name_dirty = true;
         e.kind<AgentEdit>().system_prompt = "new prompt";
         e.kind<AgentEdit>().dirty = true;
       },
       {c::RenameNode{"n1", "renamed"}, c::UpdateAgent{"n1", std::nullopt, std::string("new prompt"), std::nullopt}}},
      {"agent, dirty yet as the node holds it",
       NodeKind::Agent,
       [](TestBoard& b) { b.set("n1", protocol::SystemPrompt{"same"}, protocol::Projects{{"/src"}}); },
       [](NodeEdit& e) { e.kind<AgentEdit>().dirty = true; },
       {}},
      {"context",
       NodeKind::Context,
       [](TestBoard& b) { b.set("n1", protocol::DocText{"old"}); },
       [](NodeEdit& e) {
         e.name = "notes";
         e.name_dirty = true;
         e.kind<DocEdit>().text = "doc";
         e.kind<DocEdit>().dirty = true;
       },
       {c::RenameNode{"n1", "notes"}, c::UpdateDoc{"n1", "doc"}}},
      {"collection, same name",
       NodeKind::Graph,
       [](TestBoard& b) { b.set("n1", protocol::PortalAggregate{""}); },
       [](NodeEdit& e) {
         e.kind<PortalEdit>().aggregate = "SELECT a FROM b GROUP BY a";
         e.kind<PortalEdit>().dirty = true;
       },
       {c::UpdatePortal{"n1", std::nullopt, std::string("SELECT a FROM b GROUP BY a")}}},
      {"trigger paused",
       NodeKind::Loop,
       [&](TestBoard& b) { b.set("n1", timer); },
       [](NodeEdit& e) {
         e.name = "ticker";
         e.name_dirty = true;
         e.kind<TriggerEdit>().enabled = false;
         e.kind<TriggerEdit>().dirty = true;
       },
       {c::RenameNode{"n1", "ticker"}, c::UpdateTrigger{"n1", timer, false}}},
  };
  for (const auto& k : cases) {
    Cycle s;
    s.board.add("n1", "original", k.kind);
    k.node(s.board);
    s.frame("n1", 0ms);
    k.type(s.edit);
    s.edit.commit_now = true;
    EXPECT_EQ(s.frame("n1", 1ms), k.want) << k.label;
    EXPECT_FALSE(s.edit.any_dirty()) << k.label;
  }
}

// The buffer is the open node's: a node of another kind gets its own kind's
// buffer, and a second node of the same kind starts from its own values,
// never from what the first one held.
TEST(GuiSidePanel, OpeningAnotherNodeReplacesTheKindBuffer) {
  Cycle s;
  s.board.add("t1", "first tool", NodeKind::Tool);
  s.board.set("t1", protocol::ToolConfig{"gh", "GH_TOKEN", ""});
  s.board.add("t2", "second tool", NodeKind::Tool);
  s.board.set("t2", protocol::ToolConfig{"git", "", ""});
  s.board.add("a1", "agent");
  s.board.set("a1", protocol::SystemPrompt{"be brief"});
  s.board.add("s1", "script", NodeKind::Script);
  s.board.add("s2", "other script", NodeKind::Script);

  s.frame("t1", 0ms);
  ASSERT_TRUE(std::holds_alternative<ToolEdit>(s.edit.fields));
  s.edit.kind<ToolEdit>().tool_id = "gh3";
  s.edit.kind<ToolEdit>().dirty = true;
  s.edit.last_edit = s.t0;
  EXPECT_EQ(s.frame("a1", 100ms), (std::vector<net::Cmd>{c::UpdateTool{"t1", "gh3", "GH_TOKEN", std::nullopt}}))
      << "the tool's edit goes before the agent's buffer replaces it";
  ASSERT_TRUE(std::holds_alternative<AgentEdit>(s.edit.fields));
  EXPECT_EQ(s.edit.kind<AgentEdit>().system_prompt, "be brief");

  s.frame("t2", 200ms);
  EXPECT_EQ(s.edit.kind<ToolEdit>().tool_id, "git");
  EXPECT_EQ(s.edit.kind<ToolEdit>().env_var, "");

  // The script's run input is held while that script is open, not beyond.
  s.frame("s1", 300ms);
  s.edit.kind<ScriptEdit>().input = "{\"n\":1}";
  s.frame("s1", 316ms);
  EXPECT_EQ(s.edit.kind<ScriptEdit>().input, "{\"n\":1}");
  s.frame("s2", 332ms);
  EXPECT_EQ(s.edit.kind<ScriptEdit>().input, "");

  // Kinds that edit only their name hold no fields.
  s.board.add("v1", "VAULT", NodeKind::Vault);
  s.frame("v1", 400ms);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.edit.fields));
}

TEST(GuiSidePanel, TheNodeGoneSendsEveryDirtyGroupWithoutComparing) {
  Cycle s;
  s.board.add("g1", "books", NodeKind::Graph);
  s.frame("g1", 0ms);
  s.edit.kind<PortalEdit>().dirty = true;
  s.edit.last_edit = s.t0;
  s.board.remove("g1");
  const auto cmds = s.frame(std::nullopt, 10ms);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], net::Cmd(c::UpdatePortal{"g1", std::string("books"), std::string()}));
  EXPECT_FALSE(s.edit.loaded.has_value());
}

TEST(GuiSidePanel, MovingTheSelectionCommitsThePreviousNodeBeforeLoadingTheNext) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.board.add("b1", "bravo");
  s.frame("a1", 0ms);
  s.type_name("alpha2", 100ms);
  const auto cmds = s.frame("b1", 150ms);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], net::Cmd(c::RenameNode{"a1", "alpha2"}));
  EXPECT_EQ(s.edit.loaded, "b1");
  EXPECT_EQ(s.edit.name, "bravo");
}

TEST(GuiSidePanel, EditsMadeWithoutALinkGoWhenItIsBack) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.board.add("b1", "bravo");
  s.frame("a1", 0ms);
  s.type_name("offline", 0ms);
  EXPECT_TRUE(s.frame("a1", 900ms, false, false).empty());
  EXPECT_TRUE(s.frame(std::nullopt, 950ms, false, false).empty()) << "the board went with the link";
  EXPECT_TRUE(s.edit.name_dirty);
  EXPECT_EQ(s.edit.loaded, "a1");
  const auto cmds = s.frame(std::nullopt, 2000ms);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], net::Cmd(c::RenameNode{"a1", "offline"}));

  // A change of node without a link keeps what it had to send.
  s.frame("a1", 3000ms);
  s.type_name("later", 3000ms);
  EXPECT_TRUE(s.frame("b1", 3100ms, false, false).empty());
  ASSERT_EQ(s.edit.unsent.size(), 1u);
  EXPECT_EQ(s.edit.unsent[0], net::Cmd(c::RenameNode{"a1", "later"}));
}

TEST(GuiSidePanel, QuittingSendsWhatWasTypedBeforeThePause) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.frame("a1", 0ms);
  s.type_name("quick", 0ms);
  EXPECT_TRUE(s.frame("a1", 200ms).empty());
  const auto cmds = flush_edit_buffers(s.edit, s.board.lookup(), s.t0 + 210ms);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], net::Cmd(c::RenameNode{"a1", "quick"}));
  EXPECT_TRUE(flush_edit_buffers(s.edit, s.board.lookup(), s.t0 + 220ms).empty());
}

TEST(GuiSidePanel, DraftsOfAgentsNoLongerOnTheBoardGoWhenTheSelectionMoves) {
  Cycle s;
  s.board.add("a1", "alpha");
  s.board.add("b1", "bravo");
  s.drafts.texts = {{"a1", "hi"}, {"gone", "lost"}};
  s.frame("b1", 0ms);
  EXPECT_EQ(s.drafts.texts, (std::map<std::string, std::string>{{"a1", "hi"}}));
}

TEST(GuiSidePanel, TheDispatchTableMapsEveryKindToItsInspectorAndWidths) {
  using K = NodeKind;
  using I = Inspector;
  struct Want {
    K kind;
    I inspector;
    float min, initial;
  };
  const std::vector<Want> want = {
      {K::Agent, I::Agent, 500, 700},     {K::Pipe, I::Pipe, 280, 320},
      {K::Context, I::Context, 400, 600}, {K::Tool, I::Tool, 360, 440},
      {K::Loop, I::Trigger, 360, 420},    {K::PromptLoader, I::RetiredPromptLoader, 360, 420},
      {K::Table, I::Dataset, 400, 600},   {K::Puller, I::None, 0, 0},
      {K::Vault, I::Vault, 360, 440},     {K::Endpoint, I::Endpoint, 400, 600},
      {K::Script, I::Script, 420, 620},   {K::Graph, I::Collection, 400, 600},
      {K::Belt, I::Tile, 300, 340},       {K::Chest, I::Chest, 300, 340},
      {K::Loader, I::Tile, 300, 340},     {K::Lab, I::Lab, 360, 420},
      {K::FloorItem, I::Tile, 300, 340},
  };
  ASSERT_EQ(want.size(), kNodeKinds);
  for (const auto& w : want) {
    const InspectorRow& row = inspector_row(w.kind);
    SCOPED_TRACE(row.title);
    EXPECT_EQ(row.inspector, w.inspector);
    EXPECT_EQ(row.min_width, w.min);
    EXPECT_EQ(row.initial_width, w.initial);
    EXPECT_EQ(row.draw == nullptr, w.kind == K::Puller) << "every kind but Puller opens a panel";
  }

  // A node without NodeKindTag is an Agent; the view reads what it has.
  ecs::World world;
  const auto e = world.spawn();
  world.insert(e, protocol::NodeId{"n1"});
  world.insert(e, protocol::NodeName{"untagged"});
  world.insert(e, protocol::GridPos{3, -2});
  world.insert(e, protocol::GridSize{1, 1});
  world.insert(e, protocol::NodeStyle{});
  world.insert(e, protocol::DocText{"doc"});
  const BoardView board(world);
  const auto view = board.node("n1");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->kind(), K::Agent);
  EXPECT_EQ(inspector_row(view->kind()).inspector, I::Agent);
  EXPECT_EQ(view->value<protocol::DocText>(), "doc");
  EXPECT_TRUE(view->trigger_enabled());
  EXPECT_EQ(view->gy(), -2);
  EXPECT_FALSE(board.node("n").has_value()) << "ids match byte for byte";
  // Without NodeStyle the entity is not a node the panel shows.
  world.remove<protocol::NodeStyle>(e);
  EXPECT_FALSE(BoardView(world).node("n1").has_value());
}

TEST(GuiSidePanel, WireDirectionsAreDescribedByKindAndEnds) {
  using K = NodeKind;
  struct Case {
    WireKind kind;
    K from, to;
    std::string_view description;
    ui::Rgba8 colour;
  };
  const ui::Rgba8 comms{184, 115, 51, 255}, data{0, 229, 143, 255}, relation{74, 158, 255, 255};
  const std::vector<Case> cases = {
      {WireKind::Comms, K::Agent, K::Agent, "comms \u2014 may prompt", comms},
      {WireKind::Comms, K::Agent, K::Script, "invoke \u2014 the agent may run the script as a tool", comms},
      {WireKind::Comms, K::Script, K::Agent, "send \u2014 the script may message the agent", comms},
      {WireKind::Comms, K::Agent, K::Table, "comms", comms},
      {WireKind::DataAccess, K::Agent, K::Table, "data access \u2014 read/write the container", data},
      {WireKind::Relation, K::Graph, K::Graph, "relation \u2014 knowledge-graph edge", relation},
      {static_cast<WireKind>(7), K::Agent, K::Agent, "relation \u2014 knowledge-graph edge", relation},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_wire(c.kind, c.from, c.to), (WireDirectionText{c.description, c.colour})) << c.description;
  }
  const std::vector<BoardWire> wires = {{"a", "b", WireKind::Comms},
                                        {"b", "a", WireKind::Relation},
                                        {"a", "b", WireKind::DataAccess},
                                        {"c", "d", WireKind::DataAccess},
                                        {"d", "c", WireKind::DataAccess}};
  EXPECT_EQ(wire_kind_between(wires, "a", "b"), WireKind::Comms) << "the first link decides";
  EXPECT_EQ(wire_kind_between(wires, "a", "c"), std::nullopt);
  EXPECT_EQ(wire_badge(WireKind::Comms, std::nullopt), "DIRECTED");
  EXPECT_EQ(wire_badge(wire_kind_between(wires, "a", "b"), wire_kind_between(wires, "b", "a")), "PAIR (mixed)");
  EXPECT_EQ(wire_badge(wire_kind_between(wires, "c", "d"), wire_kind_between(wires, "d", "c")), "BIDIRECTIONAL");
  EXPECT_EQ(wire_badge(std::nullopt, WireKind::Comms), "PAIR (mixed)") << "after the forward arm was cut";

  TestBoard b;
  b.add("l1", "judge", K::Lab);
  b.add("a1", "alpha");
  const auto lab = b.node("l1");
  const auto agent = b.node("a1");
  EXPECT_EQ(wire_lab_warnings(agent, lab, false),
            std::vector<std::string>{"\u26A0 grants INVOKE on lab 'judge' \u2014 any wire kind; direction is the "
                                     "grant (the wired caller may judge)"});
  EXPECT_EQ(wire_lab_warnings(lab, agent, true),
            std::vector<std::string>{"\u26A0 reverse arm grants INVOKE on lab 'judge' \u2014 any wire kind; "
                                     "direction is the grant"});
  EXPECT_TRUE(wire_lab_warnings(lab, agent, false).empty());
}

TEST(GuiSidePanel, TheEndpointRouteCheckTakesTheFirstRuleThatApplies) {
  TestBoard b;
  b.add("e1", "orders", NodeKind::Endpoint);
  b.add("e2", " Sales ", NodeKind::Endpoint);
  b.add("t1", "stock", NodeKind::Table);
  const BoardView board(b.world);
  const std::string bad = " is not URL-safe \u2014 use letters, digits, `-` or `_`";
  struct Case {
    std::string buffer;
    std::string text;
    bool problem;
  };
  const std::vector<Case> cases = {
      {"orders_v2", "the name IS the route \u2014 renaming moves the URL", false},
      {"orders", "the name IS the route \u2014 renaming moves the URL", false},
      {"stock", "the name IS the route \u2014 renaming moves the URL", false},
      {"", "an endpoint needs a name \u2014 the name is its route", true},
      {"  \t ", "an endpoint needs a name \u2014 the name is its route", true},
      {"a/b", "`a/b`" + bad, true},
      {"/", "`/`" + bad, true},
      {"two words", "`two words`" + bad, true},
      {"caf\u00e9", "`caf\u00e9`" + bad, true},
      {"a.b", "`a.b`" + bad, true},
      {"a?b", "`a?b`" + bad, true},
      {"Prompt", "`Prompt` is an engine route \u2014 this endpoint would never be reached. Pick another name.", true},
      {"connect-info",
       "`connect-info` is an engine route \u2014 this endpoint would never be reached. Pick another name.", true},
      {"  sales ", "another endpoint already serves /api/v1/sales \u2014 routes must be unique", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_endpoint_route(c.buffer, "e1", board), (RouteCheck{c.text, c.problem})) << c.buffer;
  EXPECT_EQ(endpoint_route_text("  sales ", "orders"), "GET /api/v1/  sales ");
  EXPECT_EQ(endpoint_route_text(" ", "orders"), "GET /api/v1/orders");
}

TEST(GuiSidePanel, WiredNodesAreNamedInWireOrderOncePerWire) {
  TestBoard b;
  b.add("e1", "api", NodeKind::Endpoint);
  b.add("g1", "books", NodeKind::Graph);
  b.add("a1", "alpha");
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"g1", "e1"}, {"e1", "a1"}, {"a1", "e1"}, {"e1", "gone"}})
    b.wire(from, to);
  const BoardView board(b.world);
  EXPECT_EQ(wired_node_names(board, "e1"), (std::vector<std::string>{"books", "alpha", "alpha"}));
  EXPECT_TRUE(wired_node_names(board, "x").empty());
}

// The chest node, alone on its board, with the given document and count.
struct Chest {
  TestBoard board;
  BoardNode with(std::optional<std::string> doc, std::optional<uint64_t> count = std::nullopt) {
    board.remove("c1");
    board.add("c1", "vault of work", NodeKind::Chest);
    if (doc) board.set("c1", protocol::DocText{std::move(*doc)});
    if (count) board.set("c1", protocol::RecordCount{*count});
    return board.node("c1");
  }
};

TEST(GuiSidePanel, AChestInventoryGivesItsSlotsInOrder) {
  Chest chest;
  const std::string doc = R"({"v":1,"cap":12,"items":[
      {"item_id":"w1","ikey_short":"k1","payload":{"a":1},"sealed_at_ms":10},
      {"item_id":"w2","ikey_short":"k2","payload":"text","sealed_at_ms":20},
      {"item_id":"w3\u001b[2J","ikey_short":"k3","payload":null,"sealed_at_ms":30}],"truncated":true,"extra":0})";
  const ChestView view = read_chest(chest.with(doc, 40));
  ASSERT_EQ(view.state, ChestView::State::Inventory);
  ASSERT_EQ(view.inventory.items.size(), 3u);
  EXPECT_EQ(view.inventory.items[0].item_id, "w1");
  EXPECT_EQ(view.inventory.items[1].sealed_at_ms, 20u);
  EXPECT_EQ(view.inventory.items[2].ikey_short, "k3");
  EXPECT_EQ(view.slots, 12u);
  EXPECT_EQ(view.sealed, 40u) << "RecordCount is the exact count";
  EXPECT_TRUE(view.inventory.truncated);
  EXPECT_EQ(read_chest(chest.with(doc)).sealed, 3u);
  EXPECT_EQ(read_chest(chest.with(R"({"cap":0,"items":[]})")).slots, 1u);
  EXPECT_EQ(read_chest(chest.with(std::nullopt)).state, ChestView::State::Empty);

  EXPECT_EQ(click_chest_slot(std::nullopt, 1, 3), 1);
  EXPECT_EQ(click_chest_slot(1, 1, 3), std::nullopt) << "the selected slot again clears it";
  EXPECT_EQ(click_chest_slot(1, 5, 3), 1) << "an empty slot does nothing";
}

TEST(GuiSidePanel, ADocumentFromOutsideBeyondItsBoundsIsShownRaw) {
  Chest chest;
  const std::string big = R"({"items":[],"pad":")" + std::string(kMaxDocumentBytes, 'x') + "\"}";
  std::string deep = R"({"items":[{"item_id":"w","payload":)";
  for (int i = 0; i < 64; ++i) deep += "[";
  for (int i = 0; i < 64; ++i) deep += "]";
  deep += "}]}";
  const std::vector<std::string> docs = {"{not json", R"({"items":[{"payload":1}]})", big, deep,
                                         std::string(kMaxDocumentBytes + 1, ' ')};
  for (const auto& d : docs) {
    const ChestView view = read_chest(chest.with(d));
    EXPECT_EQ(view.state, ChestView::State::Unparseable) << d.substr(0, 40);
    EXPECT_LE(view.raw.size(), kRawShownBytes + 3);
  }
  // Depth 64 is still read.
  std::string ok = R"({"items":[{"item_id":"w","payload":)";
  for (int i = 0; i < 61; ++i) ok += "[";
  for (int i = 0; i < 61; ++i) ok += "]";
  ok += "}]}";
  EXPECT_EQ(read_chest(chest.with(ok)).state, ChestView::State::Inventory);

  EXPECT_EQ(raw_document_text("a\x1b[31mb\tc\nd\x07\xc2\x9b"
                              "e\x7f"),
            "a[31mb\tc\nde");
  const std::string long_text(kRawShownBytes - 1, 'y');
  EXPECT_EQ(raw_document_text(long_text + "\u00e9z"), long_text + "\u2026") << "cut on a UTF-8 boundary";
}

TEST(GuiSidePanel, HeldDocumentsReadTheirEnvelopeAndCleanTheirTexts) {
  const HeldView held = read_held_view(
      R"({"role":"carrier","held":{"item_id":"w1\u001b]0;x\u0007","payload":"line\u001b[2J\nnext\u0085","leased":true},)"
      R"("eval":{"disposition":"Approve","scalar":0.876}})");
  ASSERT_EQ(held.state, HeldView::State::Held);
  EXPECT_EQ(held.header.label, "w1]0;x");
  EXPECT_EQ(held.header.sub_label, "carrier");
  EXPECT_TRUE(held.header.in_hand);
  EXPECT_EQ(held.payload, HeldView::Payload::Text);
  EXPECT_EQ(held.payload_text, "line[2J\nnext");
  const auto v = verdict_text(held.header.verdict, held.header.score);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->text, "\u2713 approved \u00b7 0.88");

  EXPECT_EQ(verdict_text(std::string("Reject"), std::nullopt)->text, "\u2717 rejected");
  EXPECT_EQ(verdict_text(std::string("approve"), std::nullopt)->text, "judged (unreadable by this build)");
  EXPECT_FALSE(verdict_text(std::nullopt, 0.5f).has_value()) << "a score without a verdict shows nothing";

  EXPECT_EQ(read_held_view(R"({"role":"x"})").state, HeldView::State::Empty);
  EXPECT_EQ(read_held_view("{").state, HeldView::State::Unparseable);
  EXPECT_EQ(read_held_view(std::string(kMaxDocumentBytes + 1, ' ')).state, HeldView::State::Unparseable);
  EXPECT_EQ(read_held_view(R"({"held":{"item_id":"w","payload":[1,{"k":"v"}]}})").payload, HeldView::Payload::Json);
  EXPECT_EQ(read_held_view(R"({"held":{"item_id":"w","payload":" https://x.test/a "}})").payload_text,
            "https://x.test/a");
  EXPECT_EQ(read_held_view(R"({"held":{"item_id":"w","payload":2.5}})").payload, HeldView::Payload::Scalar);
  EXPECT_EQ(read_held_view(R"({"held":{"item_id":"w"}})").payload, HeldView::Payload::Null);
}

TEST(GuiSidePanel, TheToolPresetsHandBackTheirCapabilities) {
  const auto presets = tool_presets();
  ASSERT_EQ(presets.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"\U0001F310 Internet", "net"}, {"\u2B07 Install", "install"}, {"\U0001F6E1 Superuser", "root"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(tool_preset_text(presets[i]), want[i].first);
    EXPECT_EQ(presets[i].value, want[i].second);
  }
}

TEST(GuiSidePanel, APipeRotatesByIdAndShowsItsDirection) {
  TestBoard b;
  b.add("p1", "pipe", NodeKind::Pipe);
  EXPECT_EQ(rotate_command(b.node("p1")), net::Cmd(c::RotateNode{"p1"}));
  using D = protocol::PipeDirTag;
  EXPECT_EQ(pipe_glyph(std::nullopt), "\u25B6");
  EXPECT_EQ(pipe_glyph(D::Up), "\u25B2");
  EXPECT_EQ(pipe_glyph(D::Down), "\u25BC");
  EXPECT_EQ(pipe_glyph(D::Left), "\u25C0");
  EXPECT_EQ(tile_look(NodeKind::Loader)->empty_text, "holding nothing \u2014 the loader's hand is empty");
  EXPECT_EQ(tile_look(NodeKind::Belt)->icon, "\u2261");
  EXPECT_FALSE(tile_look(NodeKind::Chest).has_value());
}

TEST(GuiSidePanel, DictationIsCtrlShiftTOnAgentsAndContexts) {
  const ShortcutKey t{'T', true, false, true, true};
  const ShortcutKey plain_ctrl{'T', true, false, true, false};
  const ShortcutKey repeat{'T', true, true, true, true};
  EXPECT_TRUE(dictation_shortcut(NodeKind::Context, std::vector{t}));
  EXPECT_TRUE(dictation_shortcut(NodeKind::Agent, std::vector{plain_ctrl, t}));
  EXPECT_FALSE(dictation_shortcut(NodeKind::Tool, std::vector{t}));
  EXPECT_FALSE(dictation_shortcut(NodeKind::Agent, std::vector{plain_ctrl, repeat}));
}

TEST(GuiSidePanel, HeldDocumentsAndInventoriesRead) {
  for (const char* nothing : {R"({"held":null})", "{}"}) {
    auto doc = read_bounded_document<common::HeldDoc>(nothing);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->held);
  }
  auto held = read_bounded_document<common::HeldDoc>(
      R"({"role":"carrier","held":{"item_id":"w1"},"eval":{"disposition":"ok","scalar":0.75}})");
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->held->payload.is_null());
  EXPECT_FALSE(held->held->leased);
  EXPECT_FLOAT_EQ(*held->eval->scalar, 0.75f);
  EXPECT_FALSE(read_bounded_document<common::HeldDoc>(R"({"held":{"payload":1}})"));
  EXPECT_FALSE(read_bounded_document<common::HeldDoc>(R"({"eval":{"scalar":1}})"));

  auto inv = read_bounded_document<common::Inv>(R"({"items":[{"item_id":"i1"}]})");
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->v, 0u);
  EXPECT_EQ(inv->cap, 0u);
  ASSERT_EQ(inv->items.size(), 1u);
  EXPECT_EQ(inv->items[0].ikey_short, "");
  EXPECT_EQ(inv->items[0].sealed_at_ms, 0u);
  EXPECT_FALSE(inv->truncated);
  EXPECT_FALSE(read_bounded_document<common::Inv>(R"({"cap":-1})"));
  EXPECT_FALSE(read_bounded_document<common::Inv>(R"({"truncated":null})"));
  EXPECT_FALSE(read_bounded_document<common::Inv>(R"({"v":4294967296})"));
}

}  // namespace
}  // namespace vumo::gui::panels
