// The capability report drain over a spawned board: usage, emits, status
// reports and turn edges, the transcript window, mailbox consumes, and the
// autocompact trigger and results.

#include "vumo/engine/drains/cap_drain.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vumo/engine/agents/client_list.hpp"
#include "drain_fixture.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::drains {

using agents::compact_threshold;
using agents::CompactRefresh;
using agents::DetectedDeliveries;
using agents::mark_turn_started;
using agents::read_compact_cfg;
using agents::sense_worker_turns;
using agents::stop_terminal_agent;
using agents::WorkerTurnTrackers;
using commands::PeerId;

namespace {

using agents::testing::DrainWorld;
using nlohmann::json;
namespace pc = protocol;

class CapDrain : public ::testing::Test {
 protected:
  void SetUp() override {
    w_.links().links.emplace_back(PeerId{1});
    token_ = w_.caps().mint_cap_token("a2", 0);
  }
  void open_session(std::vector<std::string> capabilities) {
    ASSERT_TRUE(w_.caps().open_agent_session(token_, "a2", std::move(capabilities)).ok());
  }
  std::vector<std::string> drain() {
    sense_worker_turns(w_.world);
    drain_cap_agents(w_.world);
    return std::exchange(w_.links().links[0].outbox, {});
  }
  template <class T>
  const T& comp(const std::string& id) {
    return *w_.world.get<T>(*board::find_node_entity(w_.world, id));
  }
  void set_status(pc::AgentStatus s) {
    *w_.world.get_mut<pc::AgentStatus>(*board::find_node_entity(w_.world, "a2")) = s;
  }
  // One frame as the schedule runs it: the drains see what changed since the
  // previous frame, and their own writes carry a tick of their own.
  std::vector<std::string> scheduled_drain() {
    const ecs::Tick this_run = w_.world.increment_change_tick();
    w_.world.set_last_run(last_run_);
    auto lines = drain();
    w_.world.set_last_run(0);
    last_run_ = this_run;
    w_.world.increment_change_tick();
    return lines;
  }
  ecs::Tick last_run_ = 0;

  DrainWorld w_;
  std::string token_;
};

TEST(CapDrainRules, ReportedStatesMapToStatuses) {
  struct Case {
    const char* state;
    pc::AgentStatus want;
  };
  const std::vector<Case> cases = {
      {"", pc::AgentStatus::Idle},     {"  READY ", pc::AgentStatus::Idle},   {"done", pc::AgentStatus::Idle},
      {"Idle", pc::AgentStatus::Idle}, {"error", pc::AgentStatus::Dead},      {" Failed", pc::AgentStatus::Dead},
      {"DEAD", pc::AgentStatus::Dead}, {"thinking", pc::AgentStatus::Active}, {"idle!", pc::AgentStatus::Active},
  };
  for (const auto& c : cases) EXPECT_EQ(status_for_reported_state(c.state), c.want) << '"' << c.state << '"';
}

TEST_F(CapDrain, UsageAddsWhatCountsAndLogsEachReport) {
  w_.caps().record_agent_usage("a2", runtime::principals::UsageReport{"test-model", 1200, 300, 0, 0, 0.25, 42});
  w_.caps().record_agent_usage("a2", runtime::principals::UsageReport{"", -5, 7, 3, 4, 0.5, 1});
  auto lines = drain();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "USAGE Coder model=test-model in=1200 out=300 cache_r=0 cache_w=0 cost=$0.2500 42ms",
                       "USAGE Coder model=? in=-5 out=7 cache_r=3 cache_w=4 cost=$0.5000 1ms"}));
  const auto& usage = comp<pc::AgentUsage>("a2");
  EXPECT_EQ(usage.tokens, 1507u);
  EXPECT_DOUBLE_EQ(usage.cost_usd, 0.75);
  EXPECT_EQ(usage.turns, 2u);
  EXPECT_TRUE(drain().empty());  // taken once
}

TEST_F(CapDrain, StatusReportsAndTheHeldBackIdle) {
  struct Step {
    const char* state;
    std::optional<std::string> detail;
    std::vector<std::string> lines;
    pc::AgentStatus after;
  };
  const std::vector<Step> steps = {
      {"working", std::nullopt, {"agent a2 status Idle -> Active (cap_report:working)"}, pc::AgentStatus::Active},
      {"ERROR",
       std::string("boom\x1b[2J"),
       {"AGENT Coder ERROR: boom\\u{1b}[2J", "agent a2 status Active -> Dead (cap_report:ERROR)"},
       pc::AgentStatus::Dead},
      {" error ", std::nullopt, {}, pc::AgentStatus::Dead},  // no ERROR line with spaces; already Dead
      {"error", std::nullopt, {"AGENT Coder ERROR: (no detail)"}, pc::AgentStatus::Dead},
  };
  for (const auto& s : steps) {
    w_.caps().record_agent_status("a2", runtime::principals::ReportedStatus{s.state, s.detail});
    EXPECT_EQ(drain(), s.lines) << s.state;
    EXPECT_EQ(comp<pc::AgentStatus>("a2"), s.after) << s.state;
  }

  set_status(pc::AgentStatus::Waiting);
  const std::string suppressed =
      "agent a2 status Waiting -> Idle SUPPRESSED (cap_report:idle, turn_open=false) — identical repeats squelched "
      "until it changes";
  w_.caps().record_agent_status("a2", runtime::principals::ReportedStatus{"idle", std::nullopt});
  EXPECT_EQ(drain(), (std::vector<std::string>{suppressed}));
  w_.caps().record_agent_status("a2", runtime::principals::ReportedStatus{"idle", std::nullopt});
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(comp<pc::AgentStatus>("a2"), pc::AgentStatus::Waiting);

  // A real change forgets the episode: the next held-back report is logged again.
  w_.caps().record_agent_status("a2", runtime::principals::ReportedStatus{"busy", std::nullopt});
  drain();
  set_status(pc::AgentStatus::Waiting);
  w_.caps().record_agent_status("a2", runtime::principals::ReportedStatus{"idle", std::nullopt});
  EXPECT_EQ(drain(), (std::vector<std::string>{suppressed}));
}

TEST_F(CapDrain, TurnEdgesMoveTheStatusAndAreRecorded) {
  json params{
      {"session", "s1"},
      {"events", json::array({json{{"offset", 1},
                                   {"event", {{"type", "user"}, {"message", {{"role", "user"}, {"content", "go"}}}}}},
                              json{{"offset", 2},
                                   {"event",
                                    {{"type", "assistant"},
                                     {"message",
                                      {{"stop_reason", "end_turn"},
                                       {"content", json::array({{{"type", "text"}, {"text", "ok"}}})}}}}}}})}};
  w_.caps().append_stream_events("a2", params);
  auto lines = drain();
  EXPECT_EQ(lines, (std::vector<std::string>{"agent a2 status Idle -> Active (turn_started)",
                                             "agent a2 status Active -> Waiting (turn_completed)"}));
  EXPECT_EQ(comp<pc::AgentStatus>("a2"), pc::AgentStatus::Waiting);
  auto changed = w_.events_of_kind("agent.status.changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0]["actor"], (json{{"node_id", "a2"}, {"type", "Agent"}}));
  EXPECT_EQ(changed[1]["payload"],
            (json{{"from", "Active"}, {"reason", "turn_completed"}, {"to", "Waiting"}, {"turn_id", "tui-0"}}));
  // The live reply shows the turn's text until a conversation answer seals it.
  EXPECT_EQ(comp<pc::AgentStreamingReply>("a2"), (pc::AgentStreamingReply{"", "ok", true}));
}

// A quiet frame visits no agent; a report or a stream reaches its agent
// alone; a board changed from outside is looked at whole.
TEST_F(CapDrain, AQuietFrameVisitsNoAgentAndReportsStillArrive) {
  scheduled_drain();  // the first frame looks at every agent
  auto visited = [&] { return w_.world.get_resource<CapDrainState>()->agents_visited; };
  auto sensed = [&] { return w_.world.get_resource<WorkerTurnTrackers>()->agents_looked_at; };
  const uint64_t every = visited();
  ASSERT_GT(every, 1u);
  const json turn{
      {"session", "s1"},
      {"events",
       json::array(
           {json{{"offset", 1}, {"event", {{"type", "user"}, {"message", {{"role", "user"}, {"content", "go"}}}}}}})}};
  struct Step {
    const char* what;
    std::function<void()> act;
    uint64_t visits;
    uint64_t sensings;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {"quiet", [] {}, 0, 0, {}},
      {"usage",
       [&] {
         w_.caps().record_agent_usage("a2", runtime::principals::UsageReport{"m", 1, 2, 0, 0, 0.5, 3});
       },
       1,
       0,
       {"USAGE Coder model=m in=1 out=2 cache_r=0 cache_w=0 cost=$0.5000 3ms"}},
      {"quiet again", [] {}, 0, 0, {}},
      {"a stream",
       [&] { w_.caps().append_stream_events("a2", turn); },
       1,
       1,
       {"agent a2 status Idle -> Active (turn_started)"}},
      {"a status set by another system", [&] { set_status(pc::AgentStatus::Waiting); }, every, 0, {}},
      {"quiet at last", [] {}, 0, 0, {}},
  };
  for (const auto& step : steps) {
    step.act();
    const uint64_t before = visited();
    const uint64_t sensed_before = sensed();
    EXPECT_EQ(scheduled_drain(), step.lines) << step.what;
    EXPECT_EQ(visited() - before, step.visits) << step.what;
    EXPECT_EQ(sensed() - sensed_before, step.sensings) << step.what;
  }
  EXPECT_EQ(comp<pc::AgentUsage>("a2").turns, 1u);
}

TEST_F(CapDrain, EmitsAreShownSafelyAndTheTranscriptKeepsTheNewestFifty) {
  auto& transcript = *w_.world.get_mut<pc::AgentTranscript>(*board::find_node_entity(w_.world, "a2"));
  for (int i = 0; i < 45; ++i) transcript.value.push_back({pc::TurnRole::User, fmt::format("old {}", i)});
  w_.caps().record_agent_emit("a2", runtime::principals::AgentEmit{"out", json{{"text", "line\n[engine] forged"}}});
  w_.caps().record_agent_emit("a2", runtime::principals::AgentEmit{"out", json{{"text", 5}}});
  for (int i = 0; i < 8; ++i)
    w_.caps().record_agent_emit("a2", runtime::principals::AgentEmit{"out", json{{"text", fmt::format("n{}", i)}}});
  auto lines = drain();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "AGENT Coder: line\\n[engine] forged");
  EXPECT_EQ(lines[1], R"(AGENT Coder: {"text":5})");
  const auto& turns = comp<pc::AgentTranscript>("a2").value;
  ASSERT_EQ(turns.size(), kTranscriptTurns);
  EXPECT_EQ(turns.front().text, "old 5");
  EXPECT_EQ(turns.back(), (pc::TranscriptTurn{pc::TurnRole::Assistant, "n7"}));
}

TEST_F(CapDrain, AMailboxConsumeReleasesItsPromptAndClosesItsTurnKey) {
  w_.caps().post_to_agent_mailbox("a2",
                                  runtime::principals::MailboxMessage{"P1", "a1", "prompt", std::nullopt, json("hi")});
  ASSERT_TRUE(w_.caps().record_mailbox_ack("a2", "P1"));
  drain();
  EXPECT_EQ(w_.world.get_resource<DetectedDeliveries>()->pairs,
            (std::vector<std::pair<std::string, std::string>>{{"P1", "a2"}}));
  auto& tracker = w_.world.get_resource<WorkerTurnTrackers>()->by_agent["a2"];
  EXPECT_FALSE(mark_turn_started(tracker, "P1"));
}

TEST_F(CapDrain, AStoppedAgentLosesItsTokenAndWhatItHadNotReportedYet) {
  w_.hosts().by_agent["a2"] = PeerId{1};
  open_session({"compact"});
  w_.caps().record_agent_usage("a2", runtime::principals::UsageReport{"m", 1, 1, 0, 0, 1.0, 1});
  w_.caps().record_agent_status("a2", runtime::principals::ReportedStatus{"working", std::nullopt});
  w_.caps().post_to_agent_mailbox("a2",
                                  runtime::principals::MailboxMessage{"P1", "a1", "prompt", std::nullopt, json("hi")});
  std::vector<std::string> lines;
  ASSERT_TRUE(stop_terminal_agent(w_.world, "a2", PeerId{1}, lines).ok());
  EXPECT_FALSE(w_.caps().agent_has_token("a2"));
  EXPECT_FALSE(w_.caps().token_holder(token_));
  EXPECT_FALSE(w_.caps().agent_has_capability("a2", "compact"));
  EXPECT_TRUE(drain().empty());  // neither the usage nor the status is applied
  EXPECT_EQ(comp<pc::AgentStatus>("a2"), pc::AgentStatus::Idle);
  EXPECT_TRUE(w_.caps().mailbox_message_state("P1"));  // the mailbox waits for the next start
}

TEST(Autocompact, SettingsAndThreshold) {
  struct Case {
    std::map<std::string, std::string> env;
    bool enabled;
    int64_t threshold;
    std::vector<std::string> warnings = {};  // a value that cannot be used says so
  };
  const std::vector<Case> cases = {
      {{}, true, 150'000},
      {{{"JAXO_AUTOCOMPACT", " 0 "}}, false, 150'000},
      {{{"JAXO_AUTOCOMPACT", "false"}}, true, 150'000},
      {{{"JAXO_AUTOCOMPACT_FRACTION", "0"}},
       true,
       150'000,
       {"[engine] JAXO_AUTOCOMPACT_FRACTION '0' is not a number above 0; using 0.75"}},
      {{{"JAXO_AUTOCOMPACT_FRACTION", "-0.5"}}, true, 150'000, {"-0.5"}},
      {{{"JAXO_AUTOCOMPACT_FRACTION", "lots"}}, true, 150'000, {"lots"}},
      {{{"JAXO_AUTOCOMPACT_FRACTION", "inf"}}, true, 150'000, {"inf"}},
      {{{"JAXO_AUTOCOMPACT_FRACTION", "1.5"}}, true, 300'000},
      {{{"JAXO_MODEL_WINDOW_TOKENS", "100000"}}, true, 75'000},
      {{{"JAXO_MODEL_WINDOW_TOKENS", "10000"}}, true, 20'000},
      {{{"JAXO_AUTOCOMPACT_MIN_TOKENS", "0"}, {"JAXO_MODEL_WINDOW_TOKENS", "10000"}},
       true,
       20'000,
       {"[engine] JAXO_AUTOCOMPACT_MIN_TOKENS '0' is not a whole number from 1; using 20000"}},
      {{{"JAXO_MODEL_WINDOW_TOKENS", "-3"}}, true, 150'000, {"-3"}},
      {{{"JAXO_AUTOCOMPACT_FRACTION", "1e300"}}, true, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    const LogFn log = [&](LogLevel level, std::string_view line) {
      EXPECT_EQ(level, LogLevel::kWarning);
      lines.emplace_back(line);
    };
    auto cfg = read_compact_cfg(log, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    const std::string shown = c.env.empty() ? "" : c.env.begin()->second;
    EXPECT_EQ(cfg.enabled, c.enabled);
    EXPECT_EQ(compact_threshold(cfg), c.threshold) << shown;
    ASSERT_EQ(lines.size(), c.warnings.size()) << shown;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
  }
}

TEST_F(CapDrain, OneCompactionRequestPerCrossing) {
  auto usage = [&](int64_t input) {
    w_.caps().record_agent_usage("a2", runtime::principals::UsageReport{"m", input, 1, 0, 0, 1.0, 1});
  };
  auto triggers = [&](const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind("COMPACT trigger", 0) == 0;
    return n;
  };
  usage(160'000);
  EXPECT_EQ(triggers(drain()), 0u);  // no "compact" capability: never

  open_session({"compact"});
  std::vector<size_t> fired;
  for (int64_t input : {160'000, 160'000, 160'000, 100'000, 160'000}) {
    usage(input);
    fired.push_back(triggers(drain()));
  }
  EXPECT_EQ(fired, (std::vector<size_t>{1, 0, 0, 0, 1}));
  EXPECT_EQ(w_.events_of_kind("agent.compact_needed").size(), 2u);
  EXPECT_TRUE(w_.logged("[engine] COMPACT trigger Coder: context 160000 tokens >= threshold 150000"));

  // Two reports in one frame: the context is the last one's.
  usage(10);
  usage(170'000);
  EXPECT_EQ(triggers(drain()), 0u);  // still above since the last request
  usage(10);
  drain();
  usage(170'000);
  usage(10);
  EXPECT_EQ(triggers(drain()), 0u);
}

TEST_F(CapDrain, CompactionResultsNeedTheStore) {
  w_.caps().record_compact_result("a2", "short summary");
  drain();
  EXPECT_TRUE(w_.logged("[engine] compact_result for a2 dropped: no durable store"));

  std::array<uint8_t, 32> key{};
  auto store = store::open_store(w_.dir(), key, [](LogLevel, std::string_view) {});
  ASSERT_TRUE(store.ok()) << store.error();
  w_.world.insert_resource(std::move(*store));
  w_.caps().record_compact_result("a2", "short summary");
  auto lines = drain();
  EXPECT_EQ(lines, (std::vector<std::string>{"COMPACT Coder: summary stored (13 chars), session reseeded"}));
  EXPECT_TRUE(w_.world.get_resource<CompactRefresh>()->agents.count("a2"));
  auto compacted = w_.events_of_kind("agent.compacted");
  ASSERT_EQ(compacted.size(), 1u);
  EXPECT_EQ(compacted[0]["payload"]["summary_chars"], 13);
  w_.world.remove_resource<store::StoreHandle>();
}

}  // namespace
}  // namespace vumo::engine::drains
