#include <gtest/gtest.h>

#include <functional>

#include "vumo/engine/drains/api_drains.hpp"

namespace vumo::engine::drains {
namespace {

using protocol::Direction;
using std::chrono::milliseconds;
namespace pt = protocol::trigger;

const runtime::wires::MonoInstant t0 = runtime::wires::MonoInstant{} + std::chrono::hours(1);
const runtime::wires::MonoInstant later = t0 + milliseconds(5000);

std::optional<runtime::wires::MonoInstant> last_fired(const runtime::wires::Trigger& t) {
  return std::visit([](const auto& k) { return k.last_fired; }, t.kind);
}

TEST(BuildRuntimeTrigger, CountdownsCarryOverOrRestart) {
  const runtime::wires::Trigger timer = build_runtime_trigger(pt::Timer{1000, "p"}, true, Direction::Up, nullptr, t0);
  const runtime::wires::Trigger off = build_runtime_trigger(pt::Timer{1000, "p"}, false, Direction::Up, &timer, later);
  const runtime::wires::Trigger fetch = build_runtime_trigger(
      pt::HttpFetch{protocol::HttpMethod::Get, "http://127.0.0.1/", {}, "", 1000}, true, Direction::Up, nullptr, t0);
  runtime::wires::Trigger hook =
      build_runtime_trigger(pt::Webhook{"/a", std::nullopt, {}}, true, Direction::Up, nullptr, t0);
  std::get<runtime::wires::trigger_kind::Webhook>(hook.kind).last_fired = t0;
  struct Case {
    const char* name;
    protocol::TriggerConfig config;
    bool enabled;
    const runtime::wires::Trigger* previous;
    std::optional<runtime::wires::MonoInstant> expected;
  };
  const std::vector<Case> cases = {
      {"new timer starts now", pt::Timer{1000, "p"}, true, nullptr, later},
      {"payload edit keeps the countdown", pt::Timer{1000, "q"}, true, &timer, t0},
      {"interval edit restarts it", pt::Timer{2000, "p"}, true, &timer, later},
      {"disabling keeps it", pt::Timer{1000, "p"}, false, &timer, t0},
      {"re-enabling restarts it", pt::Timer{1000, "p"}, true, &off, later},
      {"a fetch keeps its own countdown",
       pt::HttpFetch{protocol::HttpMethod::Post, "http://127.0.0.1/b", {}, "x", 1000}, true, &fetch, t0},
      {"a fetch does not take a timer's", pt::HttpFetch{protocol::HttpMethod::Get, "http://127.0.0.1/", {}, "", 1000},
       true, &timer, later},
      {"a webhook keeps its state whatever its path", pt::Webhook{"/b", "s", {}}, true, &hook, t0},
      {"a new webhook starts empty", pt::Webhook{"/b", "s", {}}, true, &timer, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const runtime::wires::Trigger t = build_runtime_trigger(c.config, c.enabled, Direction::Left, c.previous, later);
    EXPECT_EQ(last_fired(t), c.expected);
    EXPECT_EQ(t.enabled, c.enabled);
    EXPECT_EQ(t.orientation, Direction::Left);
  }
}

TEST(TriggerFireStamp, OnlyEnabledTimersWithAnIntervalShowANextFire) {
  const uint64_t now_ms = 1'000'000;
  auto timer = [](uint64_t interval, bool enabled, std::optional<runtime::wires::MonoInstant> last) {
    runtime::wires::Trigger t;
    t.kind = runtime::wires::trigger_kind::Timer{"p", last, interval};
    t.enabled = enabled;
    return t;
  };
  runtime::wires::Trigger fetch;
  fetch.kind =
      runtime::wires::trigger_kind::HttpFetch{"http://127.0.0.1/", {}, "", t0, 1000, protocol::HttpMethod::Get};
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
  EXPECT_FALSE(world.has<runtime::wires::Wire>(wire));
  auto b = node("b", protocol::ProtocolNodeKind::Context);
  frame({sync_runtime_wires});
  ASSERT_TRUE(world.has<runtime::wires::Wire>(wire));
  EXPECT_EQ(world.get<runtime::wires::Wire>(wire)->from, a);
  EXPECT_EQ(world.get<runtime::wires::Wire>(wire)->to, b);
  EXPECT_EQ(world.get<runtime::wires::Buffer>(wire)->capacity, runtime::wires::kRuntimeBufferCapacity);
}

TEST_F(SyncWorld, AgentNodesAloneGetTheMarker) {
  auto a = node("a", protocol::ProtocolNodeKind::Agent);
  auto c = node("c", protocol::ProtocolNodeKind::Context);
  frame({sync_runtime_agent_markers});
  EXPECT_TRUE(world.has<runtime::wires::Agent>(a));
  EXPECT_FALSE(world.has<runtime::wires::Agent>(c));
}

// The markers are looked at again only after a frame that touched a node's
// kind or a marker, and every such change still ends with each agent node
// marked.
TEST_F(SyncWorld, EveryAgentNodeKeepsItsMarkerThroughKindAndMarkerChanges) {
  auto a = node("a", protocol::ProtocolNodeKind::Agent);
  auto c = node("c", protocol::ProtocolNodeKind::Context);
  frame({sync_runtime_agent_markers});
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"nothing", [] {}},
      {"marker taken off", [&] { world.remove<runtime::wires::Agent>(a); }},
      {"context becomes an agent", [&] { world.insert(c, protocol::NodeKindTag{protocol::ProtocolNodeKind::Agent}); }},
      {"kind rewritten in place",
       [&] {
         world.remove<runtime::wires::Agent>(a);
         world.get_mut<protocol::NodeKindTag>(a)->value = protocol::ProtocolNodeKind::Agent;
       }},
      {"an agent placed", [&] { node("n", protocol::ProtocolNodeKind::Agent); }},
      {"another node despawned", [&] { world.despawn(c); }},
  };
  for (const auto& s : steps) {
    s.change();
    frame({sync_runtime_agent_markers});
    for (auto [e, tag] : world.view<const protocol::NodeKindTag>()) {
      if (tag.value == protocol::ProtocolNodeKind::Agent) {
        EXPECT_TRUE(world.has<runtime::wires::Agent>(e)) << s.step;
      }
    }
  }
}

TEST_F(SyncWorld, TriggersAndLoadersFaceRightWithoutOrientationAndFollowEdits) {
  auto t = world.spawn(protocol::TriggerConfig{pt::Timer{1000, "p"}}, protocol::TriggerEnabled{true});
  auto l = world.spawn(protocol::PromptTemplate{"hello {}"});
  frame({sync_runtime_triggers, sync_runtime_prompt_loaders});
  ASSERT_TRUE(world.has<runtime::wires::Trigger>(t));
  EXPECT_EQ(world.get<runtime::wires::Trigger>(t)->orientation, Direction::Right);
  const auto first = last_fired(*world.get<runtime::wires::Trigger>(t));
  ASSERT_TRUE(world.has<runtime::wires::PromptLoader>(l));
  EXPECT_EQ(world.get<runtime::wires::PromptLoader>(l)->template_text, "hello {}");
  EXPECT_EQ(world.get<runtime::wires::PromptLoader>(l)->orientation, Direction::Right);
  EXPECT_TRUE(world.has<runtime::wires::Buffer>(l));

  // Turning the timer node keeps its countdown.
  world.insert(t, protocol::Orientation{Direction::Down});
  frame({sync_runtime_triggers});
  EXPECT_EQ(world.get<runtime::wires::Trigger>(t)->orientation, Direction::Down);
  EXPECT_EQ(last_fired(*world.get<runtime::wires::Trigger>(t)), first);
}

TEST_F(SyncWorld, AScriptResultKeepsTheNodesBufferedPayloads) {
  auto s = world.spawn(protocol::ScriptResult{});
  frame({sync_runtime_scripts});
  ASSERT_TRUE(world.has<runtime::wires::ScriptInbox>(s));
  runtime::wires::push_bounded(*world.get_mut<runtime::wires::Buffer>(s),
                               runtime::wires::WirePayload{"kept", std::nullopt, 1, std::nullopt});
  *world.get_mut<protocol::ScriptResult>(s) = protocol::ScriptResult{true, "out", 1, 2};
  frame({sync_runtime_scripts});
  ASSERT_EQ(world.get<runtime::wires::Buffer>(s)->queue.size(), 1u);
  EXPECT_EQ(world.get<runtime::wires::Buffer>(s)->queue.front().body, "kept");
}

TEST_F(SyncWorld, StampsFollowTheTimerAndLeaveOthersAtZero) {
  runtime::wires::Trigger hook;
  hook.kind = runtime::wires::trigger_kind::Webhook{"/x", {}, std::nullopt, std::nullopt};
  auto h = world.spawn(hook, protocol::TriggerFire{5, 5});
  runtime::wires::Trigger off;
  off.kind = runtime::wires::trigger_kind::Timer{"p", std::chrono::steady_clock::now(), 1000};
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
  runtime::wires::Buffer b;
  b.capacity = 0;  // counts as 1
  EXPECT_TRUE(runtime::wires::push_bounded(b, runtime::wires::WirePayload{"a", std::nullopt, 0, std::nullopt}));
  EXPECT_FALSE(runtime::wires::push_bounded(b, runtime::wires::WirePayload{"b", std::nullopt, 0, std::nullopt}));
  ASSERT_EQ(b.queue.size(), 1u);
  EXPECT_EQ(b.queue.front().body, "a");
}

}  // namespace
}  // namespace vumo::engine::drains
