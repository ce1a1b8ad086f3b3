// The message receivers over scripted inboxes: catalog, pulses, bug hits,
// shots and arriving nodes, nothing left queued.
#include <gtest/gtest.h>

#include "canvas_test_support.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

// The list is keyed by typeid(M), so a message must be queued as the exact type its receiver looks
// up. Passing by value copies named arguments, which leaves the caller's object intact for later
// comparison.
template <class M>
void queue(ecs::World& w, ecs::Entity link, M message) {
  w.get_mut<replication::MessageInbox>(link)->messages[typeid(M)].push_back(std::any(std::move(message)));
}

bool inbox_empty(ecs::World& w, ecs::Entity link) {
  // A type's key may stay in the map after its messages are taken; only a non-empty list counts as
  // left over.
  for (const auto& [type, list] : w.get<replication::MessageInbox>(link)->messages)
    if (!list.empty()) return false;
  return true;
}

TEST(GuiCanvasReceivers, ScriptedMessagesFillTheResourcesAndLeaveNothingQueued) {
  testing::Lines lines;
  ecs::World w;
  w.insert_resource(CanvasLog{lines.log()});
  const auto link = w.spawn(replication::MessageInbox{});
  net::CatalogMessage first, second;
  first.templates.resize(3);
  second.templates.resize(2);
  second.blueprints.resize(1);
  queue(w, link, first);
  queue(w, link, second);
  // Time is passed in explicitly, so ageing is tested without sleeping.
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  queue(w, link, net::ActivityPulse{"a", "b", {}});
  for (uint32_t i = 0; i < 300; ++i) {
    queue(w, link, net::ShotFired{i, {0, 0}, 0, "pistol"});
    queue(w, link, net::BugHit{i, 1, 2});
  }
  receive_catalog(w);
  receive_activity_at(w, t0);
  receive_bug_hits(w);
  receive_shots(w);
  EXPECT_TRUE(inbox_empty(w, link));
  EXPECT_TRUE(lines.has("[NET] catalog received: 3 templates, 0 blueprints"));
  EXPECT_TRUE(lines.has("[NET] catalog received: 2 templates, 1 blueprints"));
  // Both catalogs arrive in one pass and are each logged, but the later one replaces the earlier.
  EXPECT_EQ(w.get_resource<Catalog>()->catalog, second);
  const auto& shots = w.get_resource<ShotFx>()->shots;
  // Fatal on mismatch, since front() and back() below need a non-empty container.
  ASSERT_EQ(shots.size(), kFxCap);
  // The oldest shots are dropped first: shooters run 0 to 299, so the survivors start at 300 -
  // kFxCap.
  EXPECT_EQ(shots.front().shooter, 300u - kFxCap);
  EXPECT_EQ(shots.back().shooter, 299u);
  EXPECT_EQ(w.get_resource<BugFx>()->hits.size(), kFxCap);

  // Pulses age out after 0.7 s; one 0.69 s old stays.
  queue(w, link, net::ActivityPulse{"b", "c", {}});
  receive_activity_at(w, t0 + std::chrono::milliseconds(20));
  // The inbox is empty on this call, so expiry must not depend on new pulses. The first pulse is
  // now 710 ms old and goes; the second, received at 20 ms, is 690 ms old.
  receive_activity_at(w, t0 + std::chrono::milliseconds(710));
  const auto& traces = w.get_resource<WireTraces>()->entries;
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].from_id, "b");
}

TEST(GuiCanvasReceivers, EachArrivingNodeIsLoggedOnce) {
  testing::Lines lines;
  ecs::App app;
  app.insert_resource(CanvasLog{lines.log()});
  app.add_system(ecs::Update, "log_arrived_nodes", log_arrived_nodes);
  auto& w = app.world();
  w.spawn(protocol::NodeName{"Scout"}, replication::Replicated{});
  // Without Replicated this node must not be logged.
  w.spawn(protocol::NodeName{"local only"});
  app.update();
  w.spawn(protocol::NodeName{"Relay"}, replication::Replicated{});
  app.update();
  // Nothing has spawned since the last update, so a repeated line here would push the count past
  // 2.
  app.update();
  ASSERT_EQ(lines.count(), 2u);
  EXPECT_TRUE(lines.has("[NET] node arrived: Scout"));
  EXPECT_TRUE(lines.has("[NET] node arrived: Relay"));
}

}  // namespace
}  // namespace vumo::gui::canvas
