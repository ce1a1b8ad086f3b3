#include <gtest/gtest.h>

#include <vector>

#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::common {
namespace {

TEST(GuiModelEntries, CatalogueEntryTable) {
  struct Case {
    const char* json;
    std::optional<ModelOption> want;
  };
  const Case cases[] = {
      {R"({"id":"m1"})", ModelOption{"m1", "m1"}},
      {R"({"id":"m1","label":"Model One","default":true})", ModelOption{"m1", "Model One \u00b7 default"}},
      {R"({"id":"m1","default":true})", ModelOption{"m1", "m1 \u00b7 default"}},
      {R"({"id":"m1","label":7})", ModelOption{"m1", "m1"}},
      {R"({"id":"m1","default":"true"})", ModelOption{"m1", "m1"}},
      {R"({"id":"m1","default":false})", ModelOption{"m1", "m1"}},
      {R"({"id":3,"label":"x"})", std::nullopt},
      {R"({"label":"x"})", std::nullopt},
      {R"("m1")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_option_from_json(nlohmann::json::parse(c.json)), c.want) << c.json;
}

CanvasNodeEntry node(std::string name, int x, int y, int w, int h, bool pipe = false, bool flow = false,
                     bool excluded = false) {
  return CanvasNodeEntry{std::move(name), x, y, w, h, pipe, flow, excluded};
}

TEST(GuiModelEntries, WireSegmentsJoinCentresOfIncludedEnds) {
  const std::vector<CanvasNodeEntry> nodes = {node("ghost", 0, 0, 2, 2, false, false, true), node("a", 2, 3, 4, 1),
                                              node("b", 0, 0, 1, 1), node("ghost", 10, 10, 2, 2)};
  auto seg = wire_segment(nodes, CanvasWireEntry{"a", "b", 1});
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->from, (std::array<float, 2>{4.0f, 3.5f}));
  EXPECT_EQ(seg->to, (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(seg->colour, (Rgba8{0, 229, 143, 255}));
  // The excluded first "ghost" is passed over for the included one.
  auto ghost = wire_segment(nodes, CanvasWireEntry{"ghost", "a", 0});
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->from, (std::array<float, 2>{11.0f, 11.0f}));
  EXPECT_EQ(ghost->colour, (Rgba8{184, 115, 51, 255}));
  EXPECT_FALSE(wire_segment(nodes, CanvasWireEntry{"a", "missing", 2}));
  const std::vector<CanvasNodeEntry> only_excluded = {node("a", 0, 0, 1, 1), node("x", 0, 0, 1, 1, false, false, true)};
  EXPECT_FALSE(wire_segment(only_excluded, CanvasWireEntry{"a", "x", 2}));
  EXPECT_EQ(wire_colour(2), (Rgba8{74, 158, 255, 255}));
}

TEST(GuiModelEntries, PipeFilterAndFlowSetTests) {
  const auto pipe = node("p", 0, 0, 1, 1, true, true);
  const auto loop = node("l", 0, 0, 1, 1, false, true);
  const auto agent = node("a", 0, 0, 1, 1);
  const auto hidden_pipe = node("p", 0, 0, 1, 1, true, true, true);
  NameFilter off;
  NameFilter on_empty{true, {}};
  NameFilter on_p{true, {"p"}};
  NameFilter off_p{false, {"p"}};
  EXPECT_TRUE(pipe_entry_outside_filter(off, pipe));
  EXPECT_TRUE(pipe_entry_outside_filter(on_empty, pipe));
  EXPECT_FALSE(pipe_entry_outside_filter(on_p, pipe));
  EXPECT_TRUE(pipe_entry_outside_filter(off_p, pipe));
  EXPECT_FALSE(pipe_entry_outside_filter(off, hidden_pipe));
  EXPECT_FALSE(pipe_entry_outside_filter(off, loop));
  EXPECT_FALSE(pipe_entry_outside_filter(off, agent));

  const std::set<std::string, std::less<>> set = {"l", "a", "p"};
  EXPECT_TRUE(flow_entry_in_set(set, loop));
  EXPECT_TRUE(flow_entry_in_set(set, pipe));
  EXPECT_FALSE(flow_entry_in_set(set, agent));
  EXPECT_FALSE(flow_entry_in_set(set, hidden_pipe));
  EXPECT_FALSE(flow_entry_in_set({}, loop));
}

TEST(GuiModelEntries, BeltLookupAndNodeNamesOnTheBoard) {
  using namespace vumo::protocol;
  ecs::World world;
  EXPECT_FALSE(belt_named("b", world));
  world.spawn(NodeName{"b"}, NodeKindTag{ProtocolNodeKind::Loop}, NodeId{"n1"});
  world.spawn(NodeName{"b"}, NodeId{"n2"});
  EXPECT_FALSE(belt_named("b", world));
  world.spawn(NodeName{"b"}, NodeKindTag{ProtocolNodeKind::Belt}, NodeId{"n1"});
  EXPECT_TRUE(belt_named("b", world));
  EXPECT_FALSE(belt_named("B", world));
  EXPECT_EQ(node_name_for_id(world, "n2"), "b");
  EXPECT_EQ(node_name_for_id(world, "n1"), "b");
  EXPECT_EQ(node_name_for_id(world, "n9"), std::nullopt);
}

TEST(GuiModelEntries, MicrophoneStatusNames) {
  EXPECT_EQ(mic_permission_text(MicPermission::NotDetermined), "NotDetermined");
  EXPECT_EQ(mic_permission_text(MicPermission::Restricted), "Restricted");
  EXPECT_EQ(mic_permission_text(MicPermission::Denied), "Denied");
  EXPECT_EQ(mic_permission_text(MicPermission::Authorized), "Authorized");
}

TEST(GuiConnectRecords, RequestsAndDials) {
  ConnectRequest req;
  EXPECT_TRUE(req.offer(RemoteTarget{"r", "https://box", false}));
  EXPECT_FALSE(req.offer(LocalTarget{"local", {}, "127.0.0.1:1", {}, false}));  // the reconnect never replaces
  EXPECT_EQ(target_name(*req.target), "r");
  req.replace(LocalTarget{"local", {}, "127.0.0.1:1", {}, true});                // the swarm menu does
  EXPECT_TRUE(target_attach_only(*req.target));
  auto taken = req.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(target_name(*taken), "local");
  EXPECT_FALSE(req.target);

  ReconnectState st;
  st.escalations = 3;
  st.gave_up = true;
  st.deadline = std::chrono::seconds(4);
  st.on_dial(ecs::Entity{7, 1});
  EXPECT_EQ(st.attempts, 1u);
  EXPECT_EQ(st.escalations, 3u);
  EXPECT_FALSE(st.gave_up);
  EXPECT_FALSE(st.connected);
  EXPECT_FALSE(st.deadline);
  EXPECT_EQ(st.client->index, 7u);
}

}  // namespace
}  // namespace vumo::gui::common

#include "scoped_env.hpp"

namespace vumo::gui::common {
namespace {

TEST(GuiConnectRecords, LoginGateTable) {
  const char* names[] = {"VUMO_CONNECT_URL", "VUMO_ENGINE_BIND", "VUMO_SESSION_TOKEN", "VUMO_SKIP_LOGIN"};
  struct Case {
    std::vector<std::pair<int, std::string>> set;  // index into names, value
    bool waiting;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{{0, ""}, {1, ""}, {2, ""}, {3, ""}}, true},
      {{{3, "0"}}, false},
      {{{3, "false"}}, false},
      {{{0, ""}, {1, "127.0.0.1:5000"}}, false},
      {{{2, "sess_x"}}, false},
      {{{3, std::string("\xff")}}, true},  // not valid text: not present
  };
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    for (const char* n : names) env.unset(n);
    for (const auto& [i, v] : c.set) env.set(names[i], v);
    EXPECT_EQ(login_gate_waiting(), c.waiting);
  }
  note_protocol_mismatch("a");
  note_protocol_mismatch("b");
  EXPECT_EQ(take_protocol_mismatch(), "b");
  EXPECT_EQ(take_protocol_mismatch(), std::nullopt);
}

}  // namespace
}  // namespace vumo::gui::common
