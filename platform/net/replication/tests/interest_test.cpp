// Interest: entities with a place reach a link's peer only near the view
// the link holds, leave it (a despawn there) once well outside, and come
// back whole; entities without a place and links without a view are sent
// as if there were no interest.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "replication_fixture.hpp"

namespace vumo::replication::testing {
namespace {

// The server places entities by their Position, with a margin of 1 around
// each view.
void place_by_position(Program& server) {
  ReplicationInterest interest;
  interest.margin = 1;
  interest.place_by<Position>([](const Position& p) { return std::pair{p.x, p.y}; });
  server.world().insert_resource(std::move(interest));
}

TEST(Interest, APlacedEntityReachesAPeerNearItsViewOnly) {
  struct Case {
    const char* name;
    Position start;
    std::optional<Position> then;
    bool seen_first, seen_then;
  };
  const Case cases[] = {
      {"inside the view", {5, 5}, std::nullopt, true, true},
      {"within the margin", {10.5f, 5}, std::nullopt, true, true},
      {"beyond the margin is not sent", {11.5f, 5}, std::nullopt, false, false},
      {"one held stays within twice the margin", {5, 5}, Position{11.5f, 5}, true, true},
      {"one held goes beyond twice the margin", {5, 5}, Position{12.5f, -3}, true, false},
      {"one coming in is sent whole", {40, 40}, Position{2, 3}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    place_by_position(p.server);
    ecs::World& sw = p.server.world();
    sw.insert(p.on_server, LinkView{0, 0, 10, 10});
    const ecs::Entity bug = sw.spawn(c.start, Label{"bug"}, Replicate{});
    p.frames(8);
    EXPECT_EQ(!p.client.local_of(bug).is_null(), c.seen_first);
    if (c.then) *sw.get_mut<Position>(bug) = *c.then;
    p.frames(8);
    const ecs::Entity seen = p.client.local_of(bug);
    ASSERT_EQ(!seen.is_null(), c.seen_then);
    if (seen.is_null()) continue;
    ecs::World& cw = p.client.world();
    EXPECT_EQ(*cw.get<Position>(seen), c.then.value_or(c.start));
    EXPECT_EQ(cw.get<Label>(seen)->text, "bug");
  }
}

// Despawned at the peer when it left, an entity that comes back is spawned
// again with every component, the unchanged ones too, and is one entity there.
TEST(Interest, OneThatLeftAndComesBackIsSentWhole) {
  Pair p;
  place_by_position(p.server);
  ecs::World& sw = p.server.world();
  sw.insert(p.on_server, LinkView{0, 0, 10, 10});
  const ecs::Entity bug = sw.spawn(Position{5, 5}, Label{"bug"}, Replicate{});
  p.frames(8);
  ASSERT_FALSE(p.client.local_of(bug).is_null());
  *sw.get_mut<Position>(bug) = Position{40, 40};
  p.frames(8);
  ASSERT_TRUE(p.client.local_of(bug).is_null());
  *sw.get_mut<Position>(bug) = Position{3, 4};
  p.frames(8);
  const ecs::Entity back = p.client.local_of(bug);
  ASSERT_FALSE(back.is_null());
  ecs::World& cw = p.client.world();
  EXPECT_EQ(*cw.get<Position>(back), (Position{3, 4}));
  ASSERT_NE(cw.get<Label>(back), nullptr);
  EXPECT_EQ(cw.get<Label>(back)->text, "bug");
  size_t labelled = 0;
  for (auto [e, label] : cw.view<const Label>()) labelled += label.text == "bug";
  EXPECT_EQ(labelled, 1u);
}

TEST(Interest, UnplacedEntitiesAndLinksWithoutAViewAreNotFiltered) {
  Pair p;
  place_by_position(p.server);
  ecs::World& sw = p.server.world();
  const ecs::Entity far = sw.spawn(Position{500, 500}, Replicate{});
  const ecs::Entity unplaced = sw.spawn(Label{"board"}, Replicate{});
  p.frames(8);
  EXPECT_FALSE(p.client.local_of(far).is_null()) << "no view: everything";

  sw.insert(p.on_server, LinkView{0, 0, 10, 10});
  p.frames(8);
  EXPECT_TRUE(p.client.local_of(far).is_null()) << "a view: the far one leaves";
  EXPECT_FALSE(p.client.local_of(unplaced).is_null()) << "what has no place stays";

  sw.remove<LinkView>(p.on_server);
  p.frames(8);
  EXPECT_FALSE(p.client.local_of(far).is_null()) << "the view gone: back";
}

}  // namespace
}  // namespace vumo::replication::testing
