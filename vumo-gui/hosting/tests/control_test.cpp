#include <gtest/gtest.h>

#include "hosting_test_support.hpp"
#include "scoped_env.hpp"
#include "vumo/gui/hosting/control.hpp"
#include "vumo/gui/hosting/plugin.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::hosting {
namespace {

namespace pc = protocol;
using protocol::AgentKind;

// A node of the board as the engine replicates it: NodeId and NodeName.
ecs::Entity agent(ecs::World& board, std::string id, std::string name) {
  return board.spawn(pc::NodeId{std::move(id)}, pc::NodeName{std::move(name)});
}

net::AgentControl start(std::string id, std::optional<net::LaunchConfig> launch = std::nullopt) {
  return net::AgentControl{std::move(id), net::AgentActionKind::Start, std::move(launch)};
}
net::AgentControl stop(std::string id) {
  return net::AgentControl{std::move(id), net::AgentActionKind::Stop, std::nullopt};
}

struct GuiHostingControl : ::testing::Test {
  ecs::World board;
  ecs::Entity a1 = agent(board, "a1", "Planner"), a2 = agent(board, "a2", "Coder");
  Sessions sessions;
  ParkedBoards parked;
  AppliedInjected injected;
  AppliedConnected connected;
  common::ClientLog log;
  std::optional<connection::ConnectedSpawnTarget> target = connection::ConnectedSpawnTarget{"http://e", std::nullopt};
  std::vector<std::string> out;
  std::vector<LaunchSpec> launches;
  bool program_missing = false;  // the launches find no program

  ControlEnv env() {
    ControlEnv e;
    e.socket_path = "/run/engine.sock";
    e.working_dir = [](const std::string& id) { return fs::path("/data/agents") / id; };
    e.launch = [this](AgentSession& s, const LaunchSpec& spec) {
      launches.push_back(spec);
      s.started = true;  // what a launch does first
      s.harness = spec.harness;
      if (program_missing)
        record_start_failure(s, spec.agent_id, common::BinaryNotFound{"claude", {"/x"}}, {});
      else
        s.shared.alive->store(true);
    };
    e.out = [this](std::string_view l) { out.emplace_back(l); };
    return e;
  }
  void handle(std::vector<net::AgentControl> msgs) {
    handle_agent_control(std::move(msgs), board, sessions, parked, injected, connected, log, target, env());
  }
  void restart() { restart_on_injected_change(board, sessions, injected, log, env()); }
  bool said(const std::string& line) const { return std::find(out.begin(), out.end(), line) != out.end(); }
};

TEST_F(GuiHostingControl, StartsStopsAndSkips) {
  net::LaunchConfig launch{"prompt", {{"c", "t"}}, {"/p"}, {"a1"}, std::string("tok")};
  handle({stop("a2"), start("zz"), start("a2", launch), start("a2", launch)});
  EXPECT_TRUE(said("[gui] SKIP AgentControl Stop a2: no session"));
  EXPECT_TRUE(said("[gui] SKIP AgentControl Start zz: not replicated here (yet)"));
  EXPECT_TRUE(said("[gui] START agent Coder [a2]"));
  EXPECT_TRUE(said("[gui] SKIP AgentControl Start a2: already running"));
  ASSERT_EQ(launches.size(), 1u);
  const LaunchSpec& spec = launches[0];
  EXPECT_EQ(spec.agent_id, "a2");
  EXPECT_EQ(spec.working_dir, "/data/agents/a2");
  EXPECT_EQ(spec.socket_path, "/run/engine.sock");
  EXPECT_EQ(spec.system_prompt, "prompt");
  EXPECT_EQ(spec.extra_dirs, std::vector<std::string>{"/p"});
  EXPECT_FALSE(spec.resume);
  AgentSession& s = *sessions.find("a2");
  EXPECT_EQ(s.token, "tok");
  EXPECT_EQ(s.spawn_target, target);
  EXPECT_EQ(s.cols, 100u);
  EXPECT_EQ(s.rows, 40u);
  EXPECT_EQ(connected.by_agent.at("a2"), std::vector<std::string>{"a1"});

  // Another topology restarts it.
  launch.comms_peers = {"a1", "a3"};
  handle({start("a2", launch)});
  EXPECT_TRUE(said("[gui] RESTART agent a2: connection topology changed"));
  EXPECT_EQ(launches.size(), 2u);

  handle({stop("a2")});
  EXPECT_TRUE(said("[gui] STOP agent a2"));
  EXPECT_EQ(log.entries.back().line, "STOP  a2");
  EXPECT_FALSE(sessions.find("a2")->started);
  EXPECT_FALSE(injected.by_agent.contains("a2"));
  EXPECT_FALSE(connected.by_agent.contains("a2"));
}

TEST_F(GuiHostingControl, AStartThatLeftNothingRunningStartsAfresh) {
  program_missing = true;
  handle({start("a2")});
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(failed_start(*sessions.find("a2")));
  // Pressed again, whether or not the program came meanwhile: a new launch,
  // not "already running".
  handle({start("a2")});
  EXPECT_TRUE(said("[gui] RESTART agent a2: its last start left nothing running"));
  EXPECT_FALSE(said("[gui] SKIP AgentControl Start a2: already running"));
  ASSERT_EQ(launches.size(), 2u);
  program_missing = false;
  handle({start("a2")});
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_FALSE(failed_start(*sessions.find("a2")));
  handle({start("a2")});
  EXPECT_TRUE(said("[gui] SKIP AgentControl Start a2: already running"));
  EXPECT_EQ(launches.size(), 3u);
}

TEST_F(GuiHostingControl, ATokenWithoutATargetIsRefusedAndCloudAgentsOnlyWatch) {
  target.reset();
  handle({start("a2", net::LaunchConfig{"p", {}, {}, {}, std::string("tok")})});
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(sessions.find("a2"), nullptr);
  EXPECT_EQ(log.entries.back().line, "REFUSED start Coder \u2014 no connected engine to pair its token with");
  board.insert(a1, AgentKind::Cloud);
  handle({start("a1")});
  EXPECT_TRUE(said("[gui] SKIP local host for Cloud agent a1 \u2014 spectate only"));
  ASSERT_NE(sessions.find("a1"), nullptr);
  EXPECT_FALSE(sessions.find("a1")->started);
  EXPECT_TRUE(launches.empty());
}

TEST_F(GuiHostingControl, AParkedSessionIsTakenBackOrDropped) {
  AgentSession live = testing::ready_session(std::make_shared<testing::Recorded>(), Clock::now());
  live.token = "kept";
  parked.boards["other|http://x"]["a2"] = std::move(live);
  parked.boards["old"]["a1"] = new_idle_session();  // had exited
  handle({start("a2"), start("a1")});
  EXPECT_TRUE(said("[gui] REATTACH parked a2 on Start \u2014 one body, no respawn"));
  EXPECT_TRUE(said("[gui] parked a1 had exited \u2014 dropping stale handle, relaunching"));
  EXPECT_TRUE(parked.boards.empty());
  EXPECT_EQ(sessions.find("a2")->token, "kept");
  ASSERT_EQ(launches.size(), 1u);  // only the exited one starts anew
  EXPECT_EQ(launches[0].agent_id, "a1");
}

TEST_F(GuiHostingControl, ParkedSessionsComeBackOnTheirStart) {
  handle({start("a2")});
  sessions.find("a2")->shared.alive->store(true);
  park_sessions(sessions, parked, "one|http://e");
  EXPECT_TRUE(sessions.by_id.empty());
  ASSERT_EQ(parked.boards.at("one|http://e").size(), 1u);
  handle({start("a2")});
  EXPECT_TRUE(said("[gui] REATTACH parked a2 on Start — one body, no respawn"));
  EXPECT_EQ(launches.size(), 1u);
  park_sessions(sessions, parked, "empty");
  sessions.by_id.clear();
  park_sessions(sessions, parked, "nothing");
  EXPECT_FALSE(parked.boards.contains("nothing"));
}

TEST_F(GuiHostingControl, HarnessOrContextChangesRestartAndCloudStops) {
  const std::vector<InjectedContextEntry> one = {{"n", "one"}};
  board.insert(a2, pc::InjectedContext{one});
  handle({start("a2")});
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].contexts, one);
  restart();
  EXPECT_EQ(launches.size(), 1u);  // nothing changed
  board.insert(a2, pc::InjectedContext{{{"n", "two"}}});
  restart();
  EXPECT_TRUE(said("[gui] RESTART agent Coder [a2]: injected context changed"));
  board.insert(a2, pc::AgentHarness{"codex"}, pc::InjectedContext{{{"n", "three"}}});
  restart();
  EXPECT_TRUE(said("[gui] RESTART agent Coder [a2]: harness -> codex"));
  EXPECT_EQ(launches.back().harness, "codex");
  board.insert(a2, pc::AgentHarness{""});  // empty counts as claude-code, as the session's empty harness does
  sessions.find("a2")->harness = "";
  restart();
  EXPECT_EQ(launches.size(), 3u);
  board.insert(a2, AgentKind::Cloud);
  restart();
  EXPECT_TRUE(said("[gui] STOP local TUI for a2 \u2014 now Cloud (server-hosted)"));
  EXPECT_FALSE(sessions.find("a2")->started);
}

struct GuiHostingAutoStart : ::testing::Test {
  ecs::World nodes;
  Sessions sessions;
  std::set<std::string> history = {"a1", "c"};
  std::vector<std::string> asked, out;
  AutoStartEnv env(std::optional<std::string> cmd = std::nullopt) {
    return AutoStartEnv{std::move(cmd), [this](const std::string& id) { return history.contains(id); },
                        [this](std::string id) { asked.push_back(std::move(id)); },
                        [this](std::string_view l) { out.emplace_back(l); }};
  }
  void SetUp() override {
    agent(nodes, "a1", "Planner");
    agent(nodes, "a2", "Coder");
    nodes.insert(agent(nodes, "c", "Cloudy"), AgentKind::Cloud);
  }
};

TEST_F(GuiHostingAutoStart, ASelectedAgentWithHistoryIsAskedForOnce) {
  std::set<std::string> started;
  std::set<std::string> two = {"a1", "a2"}, none, a1 = {"a1"}, a2 = {"a2"}, cloud = {"c"};
  auto_start_selected_agent(&two, nodes, sessions, started, env());
  auto_start_selected_agent(&none, nodes, sessions, started, env());
  auto_start_selected_agent(nullptr, nodes, sessions, started, env());
  auto_start_selected_agent(&cloud, nodes, sessions, started, env());
  auto_start_selected_agent(&a1, nodes, sessions, started, env("claude-code"));
  auto_start_selected_agent(&a1, nodes, sessions, started, env("/usr/bin/claude"));
  EXPECT_TRUE(asked.empty());
  auto_start_selected_agent(&a2, nodes, sessions, started, env());
  EXPECT_TRUE(asked.empty());  // no history yet, not remembered
  history.insert("a2");
  auto_start_selected_agent(&a2, nodes, sessions, started, env());
  auto_start_selected_agent(&a2, nodes, sessions, started, env());
  EXPECT_EQ(asked, std::vector<std::string>{"a2"});
  EXPECT_EQ(out,
            std::vector<std::string>{"[gui] AUTO-START a2 on select \u2014 claude history on this machine, resuming"});
  sessions.by_id.emplace("a1", new_idle_session());
  sessions.find("a1")->started = true;
  auto_start_selected_agent(&a1, nodes, sessions, started, env("claude"));
  EXPECT_EQ(asked.size(), 1u);  // a started session is never asked for
  sessions.find("a1")->started = false;
  auto_start_selected_agent(&a1, nodes, sessions, started, env("claude"));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(GuiHostingAutoStart, ResumeAsksOncePerConnectionKey) {
  ResumeState state;
  std::optional<connection::ConnectedSpawnTarget> target = connection::ConnectedSpawnTarget{"http://e", std::nullopt};
  std::string swarm = "one", other = "two";
  auto_resume_hosted_on_connect(false, target, &swarm, nodes, sessions, state, env());
  EXPECT_TRUE(state.key.empty());
  auto_resume_hosted_on_connect(true, target, &swarm, nodes, sessions, state, env());
  auto_resume_hosted_on_connect(true, target, &swarm, nodes, sessions, state, env());
  EXPECT_EQ(asked, std::vector<std::string>{"a1"});
  EXPECT_EQ(out.back(), "[gui] AUTO-RESUME a1 on connect to 'one' \u2014 hosted here before");
  auto_resume_hosted_on_connect(true, target, &other, nodes, sessions, state, env("codex"));
  EXPECT_EQ(state.key, "two|http://e");  // the key moves even when nothing may be asked
  auto_resume_hosted_on_connect(true, target, &swarm, nodes, sessions, state, env());
  EXPECT_EQ(asked, (std::vector<std::string>{"a1", "a1"}));
}

// A folder without history is listed again only a recheck later, one
// agent's answer does not hold back another's, and a found history is
// never held back.
TEST(GuiHostingHistoryMisses, AMissIsReadAgainOnlyAfterTheRecheck) {
  HistoryMisses misses;
  std::map<std::string, int> looks;
  std::map<std::string, bool> on_disk = {{"a1", false}, {"a2", false}};
  const auto ask = [&](const std::string& id, Instant at) {
    return misses.has_history(id, at, [&] {
      ++looks[id];
      return on_disk[id];
    });
  };
  const Instant t0{};
  EXPECT_FALSE(ask("a1", t0));
  EXPECT_FALSE(ask("a1", t0 + std::chrono::milliseconds(16)));
  EXPECT_FALSE(ask("a2", t0 + std::chrono::milliseconds(16)));
  on_disk["a1"] = true;
  EXPECT_FALSE(ask("a1", t0 + kHistoryRecheck - std::chrono::milliseconds(1)));
  EXPECT_EQ(looks, (std::map<std::string, int>{{"a1", 1}, {"a2", 1}}));
  EXPECT_TRUE(ask("a1", t0 + kHistoryRecheck));
  EXPECT_TRUE(ask("a1", t0 + kHistoryRecheck));
  EXPECT_EQ(looks["a1"], 3);
}

// The plugin in a headless app: orders scripted into the link's inbox.
TEST(GuiHostingPlugin, TheHeadlessHostRunsTheChainFromTheLink) {
  ecs::App app;
  HostingEnv env;
  std::vector<LaunchSpec> launched;
  std::vector<std::string> out;
  env.out = [&](std::string_view l) { out.emplace_back(l); };
  env.err = [](std::string_view) {};
  vumo::testing::TempDir dir;
  env.launch.agent_cmd = (dir.path() / "missing" / "agent").string();
  env.launch.out = [](std::string_view) {};
  env.launch.pty_event = [](std::string_view, StartFailure) {};
  env.launch.lifecycle = [](std::string_view, std::string_view, std::optional<std::string>) {};
  env.launch.gui_event = [](std::string_view, std::string_view, std::string_view) {};
  env.data_dir = std::nullopt;
  app.insert_resource(std::move(env));
  app.add_plugin(PtyHostPlugin(true));
  ecs::World& w = app.world();
  EXPECT_EQ(w.get_resource<PtyHostConfig>()->idle_after, std::chrono::milliseconds(150));
  EXPECT_FALSE(w.get_resource<PtyHostConfig>()->require_paint);
  EXPECT_NE(w.get_resource<TranscriptTails>(), nullptr);  // headless hosts forward transcripts too

  w.spawn(protocol::NodeId{"a2"}, protocol::NodeName{"Coder"});
  const ecs::Entity link = w.spawn(replication::MessageInbox{});
  w.insert_resource(common::SwarmConnection{"s", std::nullopt, link});
  w.insert_resource(connection::ConnectedSpawnTarget{"http://e", std::nullopt});
  w.get_mut<replication::MessageInbox>(link)->messages[typeid(net::AgentControl)].push_back(
      std::any(net::AgentControl{"a2", net::AgentActionKind::Start, std::nullopt}));
  app.update();
  EXPECT_NE(std::find(out.begin(), out.end(), "[gui] START agent Coder [a2]"), out.end());
  const AgentSession* s = w.get_resource<Sessions>()->find("a2");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->started);  // failed: the program is missing, and it is not relaunched every frame
  EXPECT_TRUE(s->shared.start_failure->lock()->has_value());
  app.request_exit();
  app.update();
  EXPECT_TRUE(w.get_resource<Sessions>()->by_id.empty());
}

}  // namespace
}  // namespace vumo::gui::hosting
