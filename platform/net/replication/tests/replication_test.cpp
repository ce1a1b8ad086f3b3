#include "vumo/replication/replication.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replication_fixture.hpp"

namespace vumo::replication::testing {
namespace {

TEST(Replication, SpawnChangeRemovalAndDespawnReachThePeer) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::Entity node = sw.spawn(Position{1, 2}, Label{"n1"}, Replicate{});
  p.frames(6);
  ecs::Entity seen = p.client.local_of(node);
  ASSERT_FALSE(seen.is_null());
  ecs::World& cw = p.client.world();
  EXPECT_EQ(*cw.get<Position>(seen), (Position{1, 2}));
  EXPECT_EQ(cw.get<Label>(seen)->text, "n1");

  sw.get_mut<Position>(node)->x = 5;
  p.frames(6);
  EXPECT_EQ(*cw.get<Position>(seen), (Position{5, 2}));

  sw.remove<Label>(node);
  p.frames(6);
  EXPECT_FALSE(cw.has<Label>(seen));
  EXPECT_TRUE(cw.has<Position>(seen));

  sw.insert(node, Label{"back"});
  p.frames(6);
  ASSERT_TRUE(cw.has<Label>(seen));
  EXPECT_EQ(cw.get<Label>(seen)->text, "back");

  sw.despawn(node);
  p.frames(6);
  EXPECT_FALSE(cw.alive(seen));
  EXPECT_TRUE(p.client.local_of(node).is_null());
}

// Updates are unreliable: what a lost one carried must come with a later
// one, because each carries everything since the last acknowledged send.
TEST(Replication, ALostUpdateIsHealedByTheNextSend) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::Entity a = sw.spawn(Position{0, 0}, Label{"a"}, Replicate{});
  ecs::Entity b = sw.spawn(Position{9, 9}, Replicate{});
  p.frames(6);
  ASSERT_FALSE(p.client.local_of(a).is_null());

  p.server_io->lose = true;
  sw.get_mut<Position>(a)->x = 3;  // only ever sent while packets are lost
  sw.remove<Label>(a);
  sw.despawn(b);
  ecs::Entity c = sw.spawn(Position{4, 4}, Replicate{});
  p.frames(4);
  ASSERT_GT(p.server_io->lost, 0);
  p.server_io->lose = false;
  p.frames(8);

  ecs::World& cw = p.client.world();
  ecs::Entity seen_a = p.client.local_of(a);
  EXPECT_EQ(*cw.get<Position>(seen_a), (Position{3, 0}));
  EXPECT_FALSE(cw.has<Label>(seen_a));
  EXPECT_TRUE(p.client.local_of(b).is_null());
  ASSERT_FALSE(p.client.local_of(c).is_null());
  EXPECT_EQ(*cw.get<Position>(p.client.local_of(c)), (Position{4, 4}));

  // Once acknowledged, an unchanged entity is no longer sent.
  auto* sender = sw.get<ReplicationSender>(p.on_server);
  const uint64_t sends = sender->sends;
  p.frames(8);
  EXPECT_EQ(sw.get<ReplicationSender>(p.on_server)->sends, sends);
}

// A send compares with the peer's copy only the entities that changed since
// the acknowledged send, yet every kind of change still reaches the peer:
// a removal or a new control flag leaves no change tick on the entity's
// replicated components, so they must not be mistaken for "unchanged".
TEST(Replication, OnlyEntitiesChangedSinceTheAcknowledgedSendAreCompared) {
  struct Case {
    const char* name;
    std::function<void(ecs::World&, ecs::Entity node, ecs::Entity link)> change;
    std::function<bool(ecs::World&, ecs::Entity seen)> arrived;  // null: nothing changed
  };
  const Case cases[] = {
      {"nothing", [](ecs::World&, ecs::Entity, ecs::Entity) {}, nullptr},
      {"value", [](ecs::World& w, ecs::Entity n, ecs::Entity) { w.get_mut<Position>(n)->x = 42; },
       [](ecs::World& w, ecs::Entity s) { return w.get<Position>(s)->x == 42; }},
      {"removed", [](ecs::World& w, ecs::Entity n, ecs::Entity) { w.remove<Label>(n); },
       [](ecs::World& w, ecs::Entity s) { return !w.has<Label>(s) && w.has<Position>(s); }},
      {"added", [](ecs::World& w, ecs::Entity n, ecs::Entity) { w.insert(n, Label{"new"}); },
       [](ecs::World& w, ecs::Entity s) { return w.has<Label>(s) && w.get<Label>(s)->text == "new"; }},
      {"controlled", [](ecs::World& w, ecs::Entity n, ecs::Entity link) { w.insert(n, ControlledBy{link}); },
       [](ecs::World& w, ecs::Entity s) { return w.has<Controlled>(s); }},
  };
  constexpr int kNodes = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ecs::World& sw = p.server.world();
    std::vector<ecs::Entity> nodes;
    for (int i = 0; i < kNodes; ++i)
      nodes.push_back(c.name == std::string("added") && i == 7
                          ? sw.spawn(Position{float(i), 0}, Replicate{})
                          : sw.spawn(Position{float(i), 0}, Label{"n"}, Replicate{}));
    p.frames(10);
    ecs::Entity seen = p.client.local_of(nodes[7]);
    ASSERT_FALSE(seen.is_null());
    const ReplicationSender before = *sw.get<ReplicationSender>(p.on_server);

    c.change(sw, nodes[7], p.on_server);
    p.frames(10);

    const auto* after = sw.get<ReplicationSender>(p.on_server);
    const uint64_t compared = after->entities_compared - before.entities_compared;
    const uint64_t sends = after->sends - before.sends;
    if (!c.arrived) {
      EXPECT_EQ(compared, 0u);
      EXPECT_EQ(sends, 0u);
      continue;
    }
    EXPECT_TRUE(c.arrived(p.client.world(), seen));
    // The changed entity alone, in each send until the peer acknowledged it
    // (and once more to settle an acknowledged removal), never its neighbours.
    EXPECT_GE(compared, 1u);
    EXPECT_LE(compared, sends + 1);
    // The untouched neighbours still hold what they held.
    EXPECT_EQ(p.client.world().get<Position>(p.client.local_of(nodes[3]))->x, 3);
  }
}

TEST(Replication, SendsNoOftenerThanTheInterval) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::Entity a = sw.spawn(Position{0, 0}, Replicate{});
  for (int i = 0; i < 20; ++i) {  // 20 frames of 10 ms, a change in each
    sw.get_mut<Position>(a)->x = float(i);
    p.server.frame(10ms);
    p.client.frame(10ms);
  }
  const uint64_t sends = sw.get<ReplicationSender>(p.on_server)->sends;
  EXPECT_GE(sends, 6u);
  EXPECT_LE(sends, 7u);
}

TEST(Replication, TargetsDecideWhichPeersHoldTheEntity) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::Entity e = sw.spawn(Position{1, 1}, Replicate{ReplicationTarget::only(8)});
  p.frames(6);
  EXPECT_TRUE(p.client.local_of(e).is_null());

  sw.insert(e, Replicate{ReplicationTarget::all_except(8)}, ControlledBy{p.on_server},
            PredictionTarget{ReplicationTarget::only(7)});
  p.frames(6);
  ecs::Entity seen = p.client.local_of(e);
  ASSERT_FALSE(seen.is_null());
  EXPECT_TRUE(p.client.world().has<Controlled>(seen));
  EXPECT_TRUE(p.client.world().has<Predicted>(seen));
  EXPECT_FALSE(p.client.world().has<Interpolated>(seen));

  sw.insert(e, Replicate{ReplicationTarget::all_except(7)});
  p.frames(6);
  EXPECT_FALSE(p.client.world().alive(seen));
}

TEST(Replication, InterpolatedValuesAreShownBetweenUpdates) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::Entity e = sw.spawn(Position{0, 0}, Replicate{}, InterpolationTarget{});
  p.frames(6);
  ecs::Entity seen = p.client.local_of(e);
  ASSERT_FALSE(seen.is_null());
  EXPECT_TRUE(p.client.world().has<Interpolated>(seen));
  sw.get_mut<Position>(e)->x = 10;
  // Between the two samples the shown value lies strictly inside.
  bool between = false;
  for (int i = 0; i < 30 && !between; ++i) {
    p.frames(1);
    const float x = p.client.world().get<Position>(seen)->x;
    between = x > 0 && x < 10;
  }
  EXPECT_TRUE(between);
  p.frames(30);
  EXPECT_EQ(p.client.world().get<Position>(seen)->x, 10);
}

TEST(Replication, APredictedValueIsOverwrittenOnlyOnAMismatch) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::World& cw = p.client.world();
  ecs::Entity e = sw.spawn(Position{0, 0}, Replicate{}, PredictionTarget{});
  sw.insert(p.on_server, LinkInputTick{1});
  p.frames(6);
  ecs::Entity seen = p.client.local_of(e);
  ASSERT_FALSE(seen.is_null());
  ASSERT_TRUE(cw.has<Predicted>(seen));

  // The client predicted tick 2 right and runs ahead to x = 7.
  ASSERT_TRUE(record_prediction(cw, seen, 0, 2, std::any(Position{2, 0})).ok());
  cw.insert(seen, Position{7, 0});
  sw.get_mut<Position>(e)->x = 2;
  sw.insert(p.on_server, LinkInputTick{2});
  p.frames(6);
  EXPECT_EQ(cw.get<Position>(seen)->x, 7);
  EXPECT_FALSE(cw.get<Prediction>(seen)->rollback_from.has_value());

  // Tick 3 was predicted wrong: the confirmed value wins and a replay is asked for.
  ASSERT_TRUE(record_prediction(cw, seen, 0, 3, std::any(Position{3, 0})).ok());
  sw.get_mut<Position>(e)->x = -1;
  sw.insert(p.on_server, LinkInputTick{3});
  p.frames(6);
  EXPECT_EQ(cw.get<Position>(seen)->x, -1);
  EXPECT_EQ(cw.get<Prediction>(seen)->rollback_from, std::optional<uint32_t>(3));
}

TEST(Replication, SessionBoundAndReceivedEntitiesGoWithTheirLink) {
  Pair p;
  ecs::World& sw = p.server.world();
  ecs::Entity avatar = sw.spawn(Position{0, 0}, Replicate{}, ControlledBy{p.on_server});
  ecs::Entity kept = sw.spawn(Position{0, 0}, Replicate{}, ControlledBy{p.on_server, false});
  p.frames(6);
  ecs::Entity seen = p.client.local_of(avatar);
  ASSERT_FALSE(seen.is_null());
  p.server_io->close();
  p.frames(2);
  EXPECT_FALSE(sw.alive(avatar));
  EXPECT_TRUE(sw.alive(kept));
  EXPECT_FALSE(p.client.world().alive(seen));
}

// The server takes from clients only what its policy allows.
TEST(Replication, InboundPolicyDropsAndCountsWhatItDoesNotAllow) {
  Pair p;
  InboundPolicy policy;
  policy.max_entities_per_link = 1;
  policy.allowed = {typeid(Position)};
  policy.max_updates_per_second = 10;
  policy.validate = [](std::type_index t, const std::any& v) {
    return t != typeid(Position) || std::any_cast<const Position&>(v).x >= 0;
  };
  p.server.world().insert_resource(policy);
  ecs::World& cw = p.client.world();
  ecs::Entity cursor = cw.spawn(Position{1, 1}, Label{"not allowed"}, Replicate{});
  p.frames(6);
  ecs::Entity seen = p.server.local_of(cursor);
  ASSERT_FALSE(seen.is_null());
  EXPECT_TRUE(p.server.world().has<Position>(seen));
  EXPECT_FALSE(p.server.world().has<Label>(seen));

  ecs::Entity second = cw.spawn(Position{2, 2}, Replicate{});
  p.frames(6);
  EXPECT_TRUE(p.server.local_of(second).is_null());

  cw.get_mut<Position>(cursor)->x = -5;  // fails validation
  p.frames(6);
  EXPECT_EQ(p.server.world().get<Position>(seen)->x, 1);

  // 100 updates/s against a limit of 10: most are dropped.
  for (int i = 0; i < 100; ++i) {
    cw.get_mut<Position>(cursor)->x = float(i);
    p.server.frame(10ms);
    p.client.frame(10ms);
  }
  const auto* recv = p.server.world().get<ReplicationReceiver>(p.on_server);
  EXPECT_GE(recv->dropped_total, 3u + 10u);
  // One line for the first drops; the rest wait for the next minute.
  size_t lines = 0;
  for (const auto& l : p.server.lines) lines += l.find("replicated updates from client 7") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  p.server.frame(61s);
  for (int i = 0; i < 3; ++i) {
    cw.get_mut<Position>(cursor)->y = float(i);
    cw.insert(cursor, Label{"again"});
    p.frames(3);
  }
  lines = 0;
  for (const auto& l : p.server.lines) lines += l.find("replicated updates from client 7") != std::string::npos;
  EXPECT_EQ(lines, 2u);
}

// Bytes a client's updates carry that cannot be read cost a count each, not
// a log line each: a client could send them every frame.
TEST(Replication, UndecodableUploadsUnderAPolicyAreCountedNotLoggedOneByOne) {
  Pair p;
  InboundPolicy policy;
  policy.max_entities_per_link = 1;
  policy.allowed = {typeid(Position)};
  p.server.world().insert_resource(policy);
  p.server.world().insert_resource(test_protocol([](const Position& pos) { return pos.x < 0; }));
  ecs::World& cw = p.client.world();
  ecs::Entity cursor = cw.spawn(Position{1, 1}, Replicate{});
  p.frames(6);
  ecs::Entity seen = p.server.local_of(cursor);
  ASSERT_FALSE(seen.is_null());
  for (int i = 1; i <= 40; ++i) {
    cw.get_mut<Position>(cursor)->x = -float(i);
    p.frames(1);
  }
  p.frames(6);
  EXPECT_EQ(p.server.world().get<Position>(seen)->x, 1);
  const auto* recv = p.server.world().get<ReplicationReceiver>(p.on_server);
  EXPECT_GE(recv->dropped_total, 20u);
  size_t per_value = 0, per_minute = 0;
  for (const auto& l : p.server.lines) {
    per_value += l.find("replication: dropped") != std::string::npos;
    per_minute += l.find("replicated updates from client 7") != std::string::npos;
  }
  EXPECT_EQ(per_value, 0u);
  EXPECT_EQ(per_minute, 1u);
}

}  // namespace
}  // namespace vumo::replication::testing
