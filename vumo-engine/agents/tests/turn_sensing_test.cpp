// Worker turn sensing: the tracker's edges over realistic transcript
// sequences, the event readers, and the system's hand-over.

#include "vumo/engine/agents/turn_sensing.hpp"

#include <gtest/gtest.h>

#include "drain_fixture.hpp"

namespace vumo::engine::agents {
namespace {

using nlohmann::json;
using testing::DrainWorld;

json user(json content) { return {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}}; }
json assistant(json content, const char* stop_reason, const char* model = "m") {
  return {{"type", "assistant"},
          {"message",
           {{"role", "assistant"}, {"content", std::move(content)}, {"stop_reason", stop_reason}, {"model", model}}}};
}
json text_item(const char* t) { return {{"type", "text"}, {"text", t}}; }
json tool_item(const char* name) {
  json item{{"type", "tool_use"}, {"input", json::object()}};
  if (name) item["name"] = name;
  return item;
}

TurnEdge started(std::string key) { return {TurnEdgeKind::kStarted, std::move(key)}; }
TurnEdge completed(std::string key) { return {TurnEdgeKind::kCompleted, std::move(key)}; }

std::vector<TurnEdge> run(WorkerTurnTracker& t, const std::string& key, const std::vector<json>& events) {
  std::vector<TurnEdge> out;
  for (const auto& e : events)
    if (auto edge = track_turn_edges(t, key, e)) out.push_back(*edge);
  return out;
}

TEST(TurnTracker, AKeylessTurnGivesOneStartAndOneCompletion) {
  WorkerTurnTracker t;
  const std::vector<json> turn = {
      user("fix the bug"),
      assistant(json::array({text_item("looking"), tool_item("Bash")}), "tool_use"),
      assistant(json::array({tool_item("Read")}), "tool_use"),
      assistant(json::array({text_item("done")}), "end_turn"),
  };
  EXPECT_EQ(run(t, "", turn), (std::vector<TurnEdge>{started("tui-0"), completed("tui-0")}));
  EXPECT_EQ(t.counter, 1u);
  EXPECT_EQ(run(t, "", {user("next")}), (std::vector<TurnEdge>{started("tui-1")}));
}

TEST(TurnTracker, EdgeCasesOfKeysAndTypes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, json>> events;  // (turn key, event)
    std::vector<TurnEdge> want;
    uint64_t counter;
  };
  const json result{{"type", "result"}};
  const std::vector<Case> cases = {
      {"a command echo starts no turn", {{"", user("<command-name>/clear</command-name>")}}, {}, 0},
      {"a keyless result with nothing open completes and counts", {{"", result}}, {completed("tui-0")}, 1},
      {"a synthetic assistant end with nothing open is ignored",
       {{"", assistant(json::array({text_item("x")}), "end_turn", "<synthetic>")}},
       {},
       0},
      {"any keyed event counts as activity",
       {{"K", json{{"type", "system"}}}, {"K", result}},
       {started("K"), completed("K")},
       0},
      {"a finished key does not start again",
       {{"K", user("a")}, {"K", result}, {"K", user("b")}},
       {started("K"), completed("K")},
       0},
      {"completing a later key closes the earlier ones",
       {{"A", user("a")}, {"B", user("b")}, {"B", result}, {"A", result}},
       {started("A"), completed("B"), completed("A")},
       0},
      {"a keyed assistant text end completes its key",
       {{"K", user("a")}, {"K", assistant(json::array({text_item("ok")}), "end_turn")}},
       {started("K"), completed("K")},
       0},
  };
  for (const auto& c : cases) {
    WorkerTurnTracker t;
    std::vector<TurnEdge> got;
    for (const auto& [key, e] : c.events)
      if (auto edge = track_turn_edges(t, key, e)) got.push_back(*edge);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(t.counter, c.counter) << c.name;
  }
}

TEST(TurnTracker, FinishedKeysAreRememberedSixtyFourDeep) {
  WorkerTurnTracker t;
  remember_finished_turn(t, "old");
  for (int i = 0; i < 63; ++i) remember_finished_turn(t, fmt::format("k{}", i));
  EXPECT_FALSE(mark_turn_started(t, "old"));  // 64th most recent: still known
  remember_finished_turn(t, "k0");            // a repeat does not push anything out
  EXPECT_FALSE(mark_turn_started(t, "old"));
  remember_finished_turn(t, "k63");
  EXPECT_EQ(t.finished.size(), kFinishedTurnRing);
  EXPECT_EQ(mark_turn_started(t, "old"), started("old"));
}

TEST(StreamReaders, AssistantTextToolsMetaAndErrors) {
  EXPECT_EQ(assistant_text_of(assistant(json::array({text_item("a"), tool_item("X"), text_item("b")}), "x")), "ab");
  EXPECT_EQ(assistant_text_of(assistant("plain", "x")), "plain");
  EXPECT_EQ(assistant_text_of(assistant("", "x")), std::nullopt);
  EXPECT_EQ(assistant_text_of(user("not assistant")), std::nullopt);
  EXPECT_EQ(tool_uses_of(assistant(json::array({tool_item("Bash"), tool_item(nullptr), text_item("t")}), "x")),
            (std::vector<std::string>{"Bash", "tool"}));
  EXPECT_TRUE(tool_uses_of(user(json::array({tool_item("Bash")}))).empty());

  struct MetaCase {
    json event;
    bool meta;
  };
  json cont = user(json::array({text_item("  Continue from where you left off. ")}));
  json cont_meta = cont;
  cont_meta["isMeta"] = true;
  const std::vector<MetaCase> meta = {
      {user("  <local-command-stdout>x"), true},
      {user("<local-command-caveat>"), true},
      {user("run <command-name>"), false},
      {user(json::array({text_item("[Request interrupted by user for tool use]")})), true},
      {user(json::array({text_item("[Request interrupted by user"), tool_item("X")})), false},
      {cont, false},
      {cont_meta, true},
      {user(json::array()), false},
      {json{{"type", "assistant"}, {"message", {{"content", "<command-name>"}}}}, false},
  };
  for (const auto& c : meta) EXPECT_EQ(is_meta_user_event(c.event), c.meta) << c.event.dump();

  struct ErrorCase {
    json event;
    bool error;
  };
  const std::vector<ErrorCase> errors = {
      {{{"subtype", "error_max_turns"}}, true}, {{{"subtype", "error"}}, true},
      {{{"subtype", "erro"}}, false},           {{{"subtype", "err"}}, false},
      {{{"isApiErrorMessage", true}}, true},    {{{"isApiErrorMessage", "true"}}, false},
      {{{"subtype", "success"}}, false},
  };
  for (const auto& c : errors) EXPECT_EQ(is_error_completion(c.event), c.error) << c.event.dump();
}

TEST(SenseWorkerTurns, HandsEventsAndEdgesOnWithTheTurnsLastText) {
  DrainWorld w;
  auto token = w.caps().mint_cap_token("a2", 0);
  json params{
      {"session", "s1"},
      {"events",
       json::array(
           {json{{"offset", 1}, {"seq", 1}, {"event", user("go")}},
            json{{"offset", 2}, {"seq", 2}, {"event", assistant(json::array({text_item("all done")}), "end_turn")}}})}};
  ASSERT_EQ(w.caps().append_stream_events("a2", params), 2u);
  sense_worker_turns(w.world);
  const auto& drained = w.world.get_resource<DrainedStreams>()->by_agent;
  ASSERT_EQ(drained.count("a2"), 1u);
  EXPECT_EQ(drained.at("a2").events.size(), 2u);
  EXPECT_EQ(drained.at("a2").edges, (std::vector<TurnEdge>{started("tui-0"), completed("tui-0")}));
  EXPECT_EQ(w.world.get_resource<AgentTurnEdges>()->entries,
            (std::vector<AgentTurnEdge>{{"a2", false, "", false}, {"a2", true, "all done", false}}));
  EXPECT_TRUE(w.caps().take_stream_events("a2").empty());

  // Without a consumer only the newest edges are kept.
  auto& pending = w.world.get_resource<AgentTurnEdges>()->entries;
  pending.assign(kMaxPendingTurnEdges, AgentTurnEdge{"old", false, "", false});
  w.caps().append_stream_events(
      "a2", json{{"session", "s1"}, {"events", json::array({json{{"offset", 3}, {"event", user("again")}}})}});
  sense_worker_turns(w.world);
  ASSERT_EQ(pending.size(), kMaxPendingTurnEdges);
  EXPECT_EQ(pending.back(), (AgentTurnEdge{"a2", false, "", false}));
  EXPECT_EQ(pending.front().agent_id, "old");
}

}  // namespace
}  // namespace vumo::engine::agents
