#include "vumo/engine/scripts/es_drive_links.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime_fixture.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/engine/scripts/script_grants.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"
#include "vumo/runtime/api/board_requests.hpp"

namespace vumo::engine::scripts {

using agents::AgentTurnEdge;
using agents::AgentTurnEdges;

namespace {

namespace pc = protocol;
using agents::testing::node;

// The engine's drive: its frame over the scripts' links.
void es_drive(ecs::World& w) { es::es_drive_frame(w, es_drive_links()); }

core::WireSnapshot wire(std::string from, std::string to) {
  return core::WireSnapshot{std::move(from), std::move(to), std::nullopt, std::nullopt};
}

TEST(EsDriveWiredLoopIds, OnlyWiresFromTheNodeToLoopsCount) {
  core::GridSnapshot b;
  b.agents = {node("a", "Agent"), node("L1", "L1", "builtin-loop"), node("L2", "L2", "builtin-loop"),
              node("belt", "Belt", "builtin-belt"), node("x", "Other")};
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<core::WireSnapshot> wires;
    V want;
  } cases[] = {
      {"no wires", {}, V{}},
      {"two wires to one loop count once, sorted", {wire("a", "L2"), wire("a", "L1"), wire("a", "L2")}, V{"L1", "L2"}},
      {"a wire from the loop grants nothing", {wire("L1", "a")}, V{}},
      {"a wire to a belt or an agent grants nothing", {wire("a", "belt"), wire("a", "x")}, V{}},
      {"a wire to no node grants nothing", {wire("a", "ghost")}, V{}},
  };
  for (const auto& c : cases) {
    b.wires = c.wires;
    EXPECT_EQ(wired_loop_ids(b, "a"), c.want) << c.what;
  }
}

// The engine's es_drive gates an agent's API fire by the wire graph of the
// board snapshot: only a wire from the agent to the loop lets it fire.
TEST(EsDriveWiredLoopIds, TheEngineDriveGatesAgentFiresByWireDirection) {
  const auto dir = std::filesystem::temp_directory_path() / ("es_drive_system_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ecs::World w;
  w.insert_resource(board::open_board_chain(dir / "events.jsonl").value());
  w.insert_resource(EngineLog{[](LogLevel, std::string_view) {}});
  auto [tx, rx] = base::make_channel<runtime::api::ApiLoopFireRequest>();
  w.insert_resource(runtime::api::ApiLoopFireRx{std::move(rx)});
  board::EngineSnapshot snap;
  snap.board.agents = {node("agent", "Agent"), node("L", "L", "builtin-loop")};
  w.insert_resource(std::move(snap));
  w.spawn(pc::NodeId{"L"}, pc::NodeKindTag{pc::ProtocolNodeKind::Loop}, pc::GridPos{0, 0},
          pc::TriggerConfig{pc::trigger::Timer{1000, "t"}}, pc::TriggerEnabled{true});
  w.spawn(pc::NodeId{"b"}, pc::NodeKindTag{pc::ProtocolNodeKind::Belt}, pc::GridPos{1, 0});
  es_drive(w);

  auto fire = [&w, &tx = tx]() {
    auto [reply_tx, reply_rx] = base::make_reply<runtime::api::ApiLoopFireReply>();
    runtime::api::ApiLoopFireRequest req{"L", std::string("agent"), std::nullopt, std::move(reply_tx)};
    req.caller_kind = runtime::principals::PrincipalKind::kAgent;
    req.gate = true;
    (void)tx.send(std::move(req));
    es_drive(w);
    runtime::api::ApiLoopFireReply got;
    EXPECT_EQ(reply_rx.try_take(&got), base::ReplyStatus::kValue);
    return got;
  };
  w.get_resource<board::EngineSnapshot>()->board.wires = {wire("L", "agent")};
  EXPECT_TRUE(std::holds_alternative<runtime::api::ApiLoopFireReply::Denied>(fire().outcome));
  w.get_resource<board::EngineSnapshot>()->board.wires = {wire("agent", "L")};
  EXPECT_TRUE(std::holds_alternative<runtime::api::ApiLoopFireReply::Fired>(fire().outcome));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The engine's es_drive takes the turn edges the runtime sensed: an opened
// turn has no answer, and a turn that closed with no text still answers.
TEST(EsDriveTurnEdges, TheEngineDriveConsumesWhatTheRuntimeSensed) {
  const auto dir = std::filesystem::temp_directory_path() / ("es_drive_edges_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ecs::World w;
  w.insert_resource(board::open_board_chain(dir / "events.jsonl").value());
  std::vector<std::string> log;
  w.insert_resource(EngineLog{[&log](LogLevel, std::string_view line) { log.emplace_back(line); }});
  auto [tx, rx] = base::make_channel<runtime::wires::InboundPrompt>();
  w.insert_resource(runtime::wires::InboundChannel{std::move(tx)});
  w.insert_resource(AgentTurnEdges{});
  auto place = [&w](const char* id, pc::ProtocolNodeKind kind, int32_t x) {
    return w.spawn(pc::NodeId{id}, pc::NodeKindTag{kind}, pc::GridPos{x, 0});
  };
  w.insert(place("L", pc::ProtocolNodeKind::Loop, 0), pc::TriggerConfig{pc::trigger::Timer{1000, "t"}},
           pc::TriggerEnabled{true});
  place("b", pc::ProtocolNodeKind::Belt, 1);
  place("j", pc::ProtocolNodeKind::Loader, 2);
  place("a", pc::ProtocolNodeKind::Agent, 3);
  es_drive(w);
  w.init_resource<runtime::wires::TriggerFired>().entries.push_back({"L", std::nullopt, true});
  for (int i = 0; i < 6; ++i) es_drive(w);
  ASSERT_EQ(rx.drain().size(), 1u);
  auto& edges = w.get_resource<AgentTurnEdges>()->entries;
  edges.push_back(AgentTurnEdge{"a", false, {}, false});
  edges.push_back(AgentTurnEdge{"a", true, "", false});
  es_drive(w);
  EXPECT_TRUE(w.get_resource<AgentTurnEdges>()->entries.empty());
  auto count = [&log](const std::string& part) {
    return std::count_if(log.begin(), log.end(),
                         [&part](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count("[engine] ES agent a: BUSY (turn open)"), 1);
  EXPECT_EQ(count("[engine] ES agent a: yielded with NO TEXT output"), 1);
  const auto out = core::es::agent_output(*w.get_resource<es::DriveState>()->engine, "a");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->payload, nlohmann::json(""));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vumo::engine::scripts
