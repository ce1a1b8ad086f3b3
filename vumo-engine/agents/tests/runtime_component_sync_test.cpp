#include <gtest/gtest.h>

#include "vumo/engine/runtime/api_drains.hpp"

namespace vumo::engine::runtime {
namespace {

using protocol::Direction;
using std::chrono::milliseconds;
namespace pt = protocol::trigger;

const MonoInstant t0 = MonoInstant{} + std::chrono::hours(1);
const MonoInstant later = t0 + milliseconds(5000);

std::optional<MonoInstant> last_fired(const Trigger& t) {
  return std::visit([](const auto& k) { return k.last_fired; }, t.kind);
}

TEST(BuildRuntimeTrigger, CountdownsCarryOverOrRestart) {
  const Trigger timer = build_runtime_trigger(pt::Timer{1000, "p"}, true, Direction::Up, nullptr, t0);
  const Trigger off = build_runtime_trigger(pt::Timer{1000, "p"}, false, Direction::Up, &timer, later);
  const Trigger fetch = build_runtime_trigger(pt::HttpFetch{protocol::HttpMethod::Get, "http://127.0.0.1/", {}, "", 1000},
                                              true, Direction::Up, nullptr, t0);
  Trigger hook = build_runtime_trigger(pt::Webhook{"/a", std::nullopt, {}}, true, Direction::Up, nullptr, t0);
  std::get<trigger_kind::Webhook>(hook.kind).last_fired = t0;
  struct Case {
    const char* name;
    protocol::TriggerConfig config;
    bool enabled;
    const Trigger* previous;
    std::optional<MonoInstant> expected;
  };
  const std::vector<Case> cases = {
      {"new timer starts now", pt::Timer{1000, "p"}, true, nullptr, later},
      {"payload edit keeps the countdown", pt::Timer{1000, "q"}, true, &timer, t0},
      {"interval edit restarts it", pt::Timer{2000, "p"}, true, &timer, later},
      {"disabling keeps it", pt::Timer{1000, "p"}, false, &timer, t0},
      {"re-enabling restarts it", pt::Timer{1000, "p"}, true, &off, later},
      {"a fetch keeps its own countdown", pt::HttpFetch{protocol::HttpMethod::Post, "http://127.0.0.1/b", {}, "x", 1000},
       true, &fetch, t0},
      {"a fetch does not take a timer's", pt::HttpFetch{protocol::HttpMethod::Get, "http://127.0.0.1/", {}, "", 1000},
       true, &timer, later},
      {"a webhook keeps its state whatever its path", pt::Webhook{"/b", "s", {}}, true, &hook, t0},
      {"a new webhook starts empty", pt::Webhook{"/b", "s", {}}, true, &timer, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Trigger t = build_runtime_trigger(c.config, c.enabled, Direction::Left, c.previous, later);
    EXPECT_EQ(last_fired(t), c.expected);
    EXPECT_EQ(t.enabled, c.enabled);
    EXPECT_EQ(t.orientation, Direction::Left);
  }
}

TEST(TriggerFireStamp, OnlyEnabledTimersWithAnIntervalShowANextFire) {
  const uint64_t now_ms = 1'000'000;
  auto timer = [](uint64_t interval, bool enabled, std::optional<MonoInstant> last) {
    Trigger t;
    t.kind = trigger_kind::Timer{"p", last, interval};
    t.enabled = enabled;
    return t;
  };
  Trigger fetch;
  fetch.kind = trigger_kind::HttpFetch{"http://127.0.0.1/", {}, "", t0, 1000, protocol::HttpMethod::Get};
  using P = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(trigger_fire_stamp(timer(1000, true, t0), now_ms, t0 + milliseconds(300)), (P{now_ms + 700, 1000}));
  EXPECT_EQ(trigger_fire_stamp(timer(1000, true, std::nullopt), now_ms, t0), (P{now_ms, 1000}));
  EXPECT_EQ(trigger_fire_stamp(timer(1000, false, t0), now_ms, t0), (P{0, 0}));
  EXPECT_EQ(trigger_fire_stamp(timer(0, true, t0), now_ms, t0), (P{0, 0}));
  EXPECT_EQ(trigger_fire_stamp(fetch, now_ms, t0), (P{0, 0}));
  // A reference older than the wall clock's epoch count gives just the interval.
  EXPECT_EQ(trigger_fire_stamp(timer(1000, true, t0), 10, t0 + milliseconds(20)), (P{1000, 1000}));
}

TEST(TriggerFireStamp, SmallDriftsAreNotRewritten) {
  const protocol::TriggerFire stored{10'000, 1000};
  EXPECT_FALSE(fire_stamp_moved(stored, 10'064, 1000));
  EXPECT_FALSE(fire_stamp_moved(stored, 9'936, 1000));
  EXPECT_TRUE(fire_stamp_moved(stored, 10'065, 1000));
  EXPECT_TRUE(fire_stamp_moved(stored, 9'935, 1000));
  EXPECT_TRUE(fire_stamp_moved(stored, 10'000, 2000));
}

// Frames as the schedule runs them: what changes between two runs of a
// system carries a newer tick than its last run.
class SyncWorld : public ::testing::Test {
 protected:
  SyncWorld() { world.increment_change_tick(); }
  ecs::Entity node(std::string id, protocol::ProtocolNodeKind kind) {
    return world.spawn(protocol::NodeId{std::move(id)}, protocol::NodeKindTag{kind});
  }
  void frame(std::initializer_list<void (*)(ecs::World&)> systems) {
    for (auto* system : systems) system(world);
    world.flush();
    world.set_last_run(world.change_tick());
    world.increment_change_tick();
  }
  ecs::World world;
};

TEST_F(SyncWorld, AWireGetsItsRuntimeOnceBothEndsExist) {
  auto a = node("a", protocol::ProtocolNodeKind::Agent);
  auto wire = world.spawn(protocol::WireLink{"a", "b"});
  frame({sync_runtime_wires});
  EXPECT_FALSE(world.has<Wire>(wire));
  auto b = node("b", protocol::ProtocolNodeKind::Context);
  frame({sync_runtime_wires});
  ASSERT_TRUE(world.has<Wire>(wire));
  EXPECT_EQ(world.get<Wire>(wire)->from, a);
  EXPECT_EQ(world.get<Wire>(wire)->to, b);
  EXPECT_EQ(world.get<Buffer>(wire)->capacity, kRuntimeBufferCapacity);
}

TEST_F(SyncWorld, AgentNodesAloneGetTheMarker) {
  auto a = node("a", protocol::ProtocolNodeKind::Agent);
  auto c = node("c", protocol::ProtocolNodeKind::Context);
  frame({sync_runtime_agent_markers});
  EXPECT_TRUE(world.has<Agent>(a));
  EXPECT_FALSE(world.has<Agent>(c));
}

TEST_F(SyncWorld, TriggersAndLoadersFaceRightWithoutOrientationAndFollowEdits) {
  auto t = world.spawn(protocol::TriggerConfig{pt::Timer{1000, "p"}}, protocol::TriggerEnabled{true});
  auto l = world.spawn(protocol::PromptTemplate{"hello {}"});
  frame({sync_runtime_triggers, sync_runtime_prompt_loaders});
  ASSERT_TRUE(world.has<Trigger>(t));
  EXPECT_EQ(world.get<Trigger>(t)->orientation, Direction::Right);
  const auto first = last_fired(*world.get<Trigger>(t));
  ASSERT_TRUE(world.has<PromptLoader>(l));
  EXPECT_EQ(world.get<PromptLoader>(l)->template_text, "hello {}");
  EXPECT_EQ(world.get<PromptLoader>(l)->orientation, Direction::Right);
  EXPECT_TRUE(world.has<Buffer>(l));

  // Turning the timer node keeps its countdown.
  world.insert(t, protocol::Orientation{Direction::Down});
  frame({sync_runtime_triggers});
  EXPECT_EQ(world.get<Trigger>(t)->orientation, Direction::Down);
  EXPECT_EQ(last_fired(*world.get<Trigger>(t)), first);
}

TEST_F(SyncWorld, AScriptResultKeepsTheNodesBufferedPayloads) {
  auto s = world.spawn(protocol::ScriptResult{});
  frame({sync_runtime_scripts});
  ASSERT_TRUE(world.has<ScriptInbox>(s));
  push_bounded(*world.get_mut<Buffer>(s), WirePayload{"kept", std::nullopt, 1, std::nullopt});
  *world.get_mut<protocol::ScriptResult>(s) = protocol::ScriptResult{true, "out", 1, 2};
  frame({sync_runtime_scripts});
  ASSERT_EQ(world.get<Buffer>(s)->queue.size(), 1u);
  EXPECT_EQ(world.get<Buffer>(s)->queue.front().body, "kept");
}

TEST_F(SyncWorld, StampsFollowTheTimerAndLeaveOthersAtZero) {
  Trigger hook;
  hook.kind = trigger_kind::Webhook{"/x", {}, std::nullopt, std::nullopt};
  auto h = world.spawn(hook, protocol::TriggerFire{5, 5});
  Trigger off;
  off.kind = trigger_kind::Timer{"p", std::chrono::steady_clock::now(), 1000};
  off.enabled = false;
  auto o = world.spawn(off, protocol::TriggerFire{});
  frame({stamp_trigger_fire});
  EXPECT_EQ(*world.get<protocol::TriggerFire>(h), (protocol::TriggerFire{0, 0}));
  EXPECT_EQ(*world.get<protocol::TriggerFire>(o), (protocol::TriggerFire{0, 0}));
  // An unchanged stamp is not written again, so it is not replicated.
  const auto tick = world.ticks<protocol::TriggerFire>(o)->changed;
  frame({stamp_trigger_fire});
  EXPECT_EQ(world.ticks<protocol::TriggerFire>(o)->changed, tick);
}

TEST(PushBounded, AFullBufferDropsTheNewPayload) {
  Buffer b;
  b.capacity = 0;  // counts as 1
  EXPECT_TRUE(push_bounded(b, WirePayload{"a", std::nullopt, 0, std::nullopt}));
  EXPECT_FALSE(push_bounded(b, WirePayload{"b", std::nullopt, 0, std::nullopt}));
  ASSERT_EQ(b.queue.size(), 1u);
  EXPECT_EQ(b.queue.front().body, "a");
}

}  // namespace
}  // namespace vumo::engine::runtime
