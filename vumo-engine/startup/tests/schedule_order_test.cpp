// The engine's frame order and replay gating, with every planned system
// replaced by a stand-in that records when it ran.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vumo/engine/common/engine_server_plugin.hpp"
#include "vumo/engine/startup/engine_runtime_plugin.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace vumo::engine::startup {
namespace {

struct Trace {
  int frame = 0;
  std::map<int, std::vector<std::string>> ran;  // frame -> systems in run order

  bool ran_in(int frame_no, const std::string& name) const {
    auto it = ran.find(frame_no);
    return it != ran.end() && std::count(it->second.begin(), it->second.end(), name) > 0;
  }
  int index(int frame_no, const std::string& name) const {
    const auto& v = ran.at(frame_no);
    return static_cast<int>(std::find(v.begin(), v.end(), name) - v.begin());
  }
};

const std::vector<std::string> kAnchors = {"trigger_source_system", "prompt_loader_system", "wire_drain_system",
                                           "webhook_dispatch_system"};
// The PostUpdate systems of the link and replication plugins that send what
// a frame leaves for the clients.
const std::vector<std::string> kSendAnchors = {"pump_links_out", "send_replication"};

// The systems of other plugins that the engine plugins order against (the
// wire runtime's four and the two that send). Added after the engine plugins
// in these tests, so only the constraints can put them where they belong.
class AnchorPlugin : public ecs::Plugin {
 public:
  explicit AnchorPlugin(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
  void build(ecs::App& app) override {
    for (const auto& name : kAnchors) {
      auto trace = trace_;
      app.add_system(ecs::Update, name, [trace, name] { trace->ran[trace->frame].push_back(name); });
    }
    for (const auto& name : kSendAnchors) {
      auto trace = trace_;
      app.add_system(ecs::PostUpdate, name, [trace, name] { trace->ran[trace->frame].push_back(name); });
    }
  }
  std::string name() const override { return "AnchorPlugin"; }

 private:
  std::shared_ptr<Trace> trace_;
};

struct Harness {
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  std::shared_ptr<bool> should_reconcile = std::make_shared<bool>(true);
  int replay_done_frame = 0;  // 0: no replay queue at all
  ecs::App app;

  explicit Harness(int replay_frames) : replay_done_frame(replay_frames) {
    auto table = std::make_shared<SystemTable>();
    std::vector<std::string> names = planned_names(engine_server_plan());
    for (const auto& n : planned_names(engine_runtime_plan())) names.push_back(n);
    for (const auto& name : names) {
      auto t = trace;
      table->provide_fn(name, [t, name] { t->ran[t->frame].push_back(name); });
    }
    // The replay stand-in empties the queue in its frame.
    int done = replay_done_frame;
    auto t = trace;
    table->provide_fn("replay_chain_events", [t, done](ecs::OptResMut<ReplayQueue> queue) {
      t->ran[t->frame].push_back("replay_chain_events");
      if (queue && t->frame >= done) queue->pending = false;
    });
    auto flag = should_reconcile;
    table->provide_condition("reconcile_should_run", [flag] { return ecs::make_condition([flag] { return *flag; }); });
    if (replay_done_frame > 0) app.insert_resource(ReplayQueue{true});
    app.add_plugin(EngineServerPlugin(table));
    app.add_plugin(EngineRuntimePlugin(table));
    app.add_plugin(AnchorPlugin(trace));
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      ++trace->frame;
      app.update();
    }
  }
};

// Every Update system that must wait for the replay; all others run from the
// first frame.
const std::set<std::string> kGated = {"apply_commands",
                                      "autostart_placed_tui_agents",
                                      "poll_computed_portal_counts",
                                      "sweep_held_ttl",
                                      "engine_script_system",
                                      "drain_inbound_prompts",
                                      "drain_api_prompts",
                                      "drain_state_queries",
                                      "drain_api_wires",
                                      "drain_place_requests",
                                      "drain_agent_control_requests",
                                      "drain_script_requests",
                                      "expire_host_grace",
                                      "drain_secret_audits",
                                      "drain_breakglass",
                                      "drain_data_writes",
                                      "sense_worker_turns",
                                      "drain_cap_agents",
                                      "drain_endpoint_serves",
                                      "hydrate_agent_transcripts",
                                      "hydrate_agent_usage",
                                      "push_cloud_context",
                                      "reconcile_cloud_bodies",
                                      "release_delivered_prompts",
                                      "delivery_timeout_watch",
                                      "drain_email_sends",
                                      "check_chain_prefix"};

const std::set<std::string> kStartup = {
    "server_startup",           "spawn_canvas_from_snapshot", "load_catalog",
    "hydrate_presence_roster",  "spawn_wave_scoreboard",      "install_script_runtime",
    "install_runtime_channels", "start_api_server_system"};

// (earlier, later) within one Update frame.
const std::vector<std::pair<std::string, std::string>> kOrder = {
    {"es_topology_recognize", "es_drive"},
    {"es_topology_watch", "es_drive"},
    {"es_drive", "es_visuals"},
    {"track_live_avatars", "reconcile_sleeping_avatars"},
    {"reconcile_sleeping_avatars", "flush_presence_roster"},
    {"replay_chain_events", "apply_commands"},
    {"apply_commands", "autostart_placed_tui_agents"},
    {"sync_runtime_agent_markers", "trigger_source_system"},
    {"sync_runtime_triggers", "trigger_source_system"},
    {"sync_runtime_prompt_loaders", "trigger_source_system"},
    {"sync_runtime_scripts", "trigger_source_system"},
    {"sync_runtime_wires", "trigger_source_system"},
    {"trigger_source_system", "stamp_trigger_fire"},
    {"sweep_held_ttl", "held_prompt_maintenance"},
    {"wire_drain_system", "engine_script_system"},
    {"prompt_loader_system", "drain_event_sink"},
    {"webhook_dispatch_system", "drain_event_sink"},
    {"drain_event_sink", "drain_inbound_prompts"},
    {"drain_inbound_prompts", "drain_api_prompts"},
    {"drain_api_prompts", "drain_state_queries"},
    {"drain_api_prompts", "drain_api_wires"},
    {"drain_api_wires", "drain_place_requests"},
    {"drain_place_requests", "drain_agent_control_requests"},
    {"drain_agent_control_requests", "drain_script_requests"},
    {"prompt_loader_system", "drain_engine_queue"},
    {"expire_host_grace", "apply_pending_unhosts"},
    {"sense_worker_turns", "drain_cap_agents"},
    {"hydrate_agent_transcripts", "drain_cap_agents"},
    {"hydrate_agent_usage", "drain_cap_agents"},
    {"drain_cap_agents", "release_delivered_prompts"},
    {"release_delivered_prompts", "delivery_timeout_watch"},
    {"publish_api_agents", "mark_engine_ready"},
    {"publish_api_nodes", "mark_engine_ready"},
    {"publish_data_grants", "mark_engine_ready"},
};

TEST(ScheduleOrder, EveryConstraintHoldsInEveryFrame) {
  Harness h(0);
  h.frames(3);
  for (int frame = 1; frame <= 3; ++frame) {
    for (const auto& [earlier, later] : kOrder) {
      ASSERT_TRUE(h.trace->ran_in(frame, earlier)) << earlier;
      ASSERT_TRUE(h.trace->ran_in(frame, later)) << later;
      EXPECT_LT(h.trace->index(frame, earlier), h.trace->index(frame, later))
          << earlier << " before " << later << " in frame " << frame;
    }
  }
}

// Answers and lines of a frame wait for its commit: it comes after every
// system that may append, and before anything is sent to a client.
TEST(ScheduleOrder, TheFrameCommitComesAfterTheFramesWorkAndBeforeItsSending) {
  Harness h(0);
  h.frames(3);
  for (int frame = 1; frame <= 3; ++frame) {
    const auto& ran = h.trace->ran.at(frame);
    ASSERT_EQ(std::count(ran.begin(), ran.end(), "commit_frame"), 1) << "frame " << frame;
    const auto commit = std::find(ran.begin(), ran.end(), "commit_frame");
    std::vector<std::string> after(std::next(commit), ran.end());
    std::sort(after.begin(), after.end());
    std::vector<std::string> sending = kSendAnchors;
    std::sort(sending.begin(), sending.end());
    EXPECT_EQ(after, sending) << "frame " << frame;
  }
}

TEST(ScheduleOrder, StartupRunsOnceAndFixedUpdateHoldsTheAvatarMovement) {
  Harness h(0);
  h.frames(2);
  for (const auto& name : kStartup) {
    EXPECT_TRUE(h.trace->ran_in(1, name)) << name;
    EXPECT_FALSE(h.trace->ran_in(2, name)) << name;
  }
  // Startup comes before every Update system of the first frame.
  for (const auto& name : kStartup) EXPECT_LT(h.trace->index(1, name), h.trace->index(1, "replay_chain_events"));
  auto& fixed = h.app.schedule(ecs::FixedUpdate);
  ASSERT_TRUE(fixed.build().ok());
  EXPECT_EQ(fixed.order(), std::vector<std::string>{"engine_avatar_movement"});
}

TEST(ReplayGating, WithoutAReplayQueueGatedSystemsRunFromTheFirstFrame) {
  Harness h(0);
  h.frames(1);
  for (const auto& name : kGated) EXPECT_TRUE(h.trace->ran_in(1, name)) << name;
}

TEST(ReplayGating, GatedSystemsWaitForTheReplayAndTheOthersDoNot) {
  Harness h(3);  // the replay stand-in finishes in frame 3
  h.frames(4);
  std::vector<std::string> update = h.app.schedule(ecs::Update).order();
  for (int frame = 1; frame <= 2; ++frame) {
    for (const auto& name : update) {
      bool gated = kGated.count(name) != 0;
      EXPECT_EQ(h.trace->ran_in(frame, name), !gated) << name << " in frame " << frame;
    }
  }
  // In the frame that completes the replay, commands and autostart already run
  // (they come after the replay step); everything gated runs by the next frame.
  EXPECT_TRUE(h.trace->ran_in(3, "apply_commands"));
  EXPECT_TRUE(h.trace->ran_in(3, "autostart_placed_tui_agents"));
  for (const auto& name : kGated) EXPECT_TRUE(h.trace->ran_in(4, name)) << name;
}

TEST(ReplayGating, CloudBodiesNeedBothConditions) {
  Harness h(2);
  *h.should_reconcile = false;
  h.frames(3);
  EXPECT_FALSE(h.trace->ran_in(3, "reconcile_cloud_bodies"));  // replay done, nothing changed
  *h.should_reconcile = true;
  h.frames(1);
  EXPECT_TRUE(h.trace->ran_in(4, "reconcile_cloud_bodies"));
  EXPECT_FALSE(h.trace->ran_in(1, "reconcile_cloud_bodies"));
}

TEST(SchedulePlan, MissingSystemsAndConditionsLeaveTheRestInPlace) {
  auto trace = std::make_shared<Trace>();
  auto table = std::make_shared<SystemTable>();
  for (const std::string name :
       {"drain_api_prompts", "drain_state_queries", "reconcile_cloud_bodies", "mark_engine_ready"}) {
    table->provide_fn(name, [trace, name] { trace->ran[trace->frame].push_back(name); });
  }
  ecs::App app;
  app.add_plugin(EngineRuntimePlugin(table));
  app.update();
  // reconcile_cloud_bodies is never run without its own condition.
  EXPECT_EQ(trace->ran[0], (std::vector<std::string>{"drain_api_prompts", "drain_state_queries", "mark_engine_ready"}));
}

TEST(ReplayFinished, ReadsOnlyThePendingFlag) {
  ecs::World world;
  auto cond = ecs::make_condition(replay_finished);
  EXPECT_TRUE(*cond->evaluate(world));
  world.insert_resource(ReplayQueue{true});
  EXPECT_FALSE(*cond->evaluate(world));
  world.get_resource<ReplayQueue>()->pending = false;
  EXPECT_TRUE(*cond->evaluate(world));
}

}  // namespace
}  // namespace vumo::engine::startup

namespace vumo::engine::startup {
namespace {

// A planned name that no subsystem provides is skipped without a word by the
// plan, so a misspelt or missing system would silently drop out of the
// schedule. Every planned system and run condition must be provided by the
// engine's own table.
namespace drift {

struct PlanNames {
  std::set<std::string> systems;
  std::set<std::string> conditions;
  std::set<std::string> neighbours;  // after/before
};

PlanNames collect(const std::vector<const std::vector<PlannedStep>*>& plans) {
  PlanNames out;
  auto take = [&out](const PlannedSystem& s) {
    out.systems.insert(s.name);
    out.conditions.insert(s.run_if.begin(), s.run_if.end());
    out.neighbours.insert(s.after.begin(), s.after.end());
    out.neighbours.insert(s.before.begin(), s.before.end());
  };
  for (const auto* plan : plans) {
    for (const auto& step : *plan) {
      out.conditions.insert(step.group.run_if.begin(), step.group.run_if.end());
      for (const auto& member : step.group.members) take(member);
    }
  }
  return out;
}

}  // namespace drift

TEST(SchedulePlan, EveryPlannedSystemAndConditionIsProvided) {
  const auto names = drift::collect({&engine_server_plan(), &engine_runtime_plan()});
  ASSERT_FALSE(names.systems.empty());
  const auto table = default_engine_systems();

  for (const auto& name : names.systems) {
    EXPECT_TRUE(table->has(name)) << "planned system '" << name << "' is not provided";
  }
  for (const auto& name : names.conditions) {
    EXPECT_TRUE(table->condition(name).has_value()) << "run condition '" << name << "' is not provided";
  }
  for (const auto& name : names.neighbours) {
    const bool anchor = std::find(kAnchors.begin(), kAnchors.end(), name) != kAnchors.end() ||
                        std::find(kSendAnchors.begin(), kSendAnchors.end(), name) != kSendAnchors.end();
    EXPECT_TRUE(anchor || names.systems.count(name) != 0) << "ordering names an unplanned system '" << name << "'";
  }
}

}  // namespace
}  // namespace vumo::engine::startup
