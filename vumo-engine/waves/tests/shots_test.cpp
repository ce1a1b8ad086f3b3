// Shots from clients: relay, hit test, kills and score, friendly fire,
// health entities, death and respawn.
#include <gtest/gtest.h>

#include "wave_world.hpp"

namespace vumo::engine::waves {
namespace {

constexpr float kRight = 0.0f;

struct ShotsTest : ::testing::Test {
  WaveWorld ww;
  double now = 10.0;
  void SetUp() override {
    ww.link(1);
    ww.link(2);
    ww.link(3);
    ww.avatar(1, 0, 0);
    ww.avatar(2, 20, 20);
    ww.avatar(3, -20, -20, false);
    ww.sync_health();
  }
  // One frame of relay_shots, commands applied; the next frame 0.5 s later.
  void frame() {
    relay_shots_at(ww.w, now);
    ww.w.flush();
    now += 0.5;
  }
};

TEST_F(ShotsTest, NoLiveAvatarShotsAreRefusedOneLineEach) {
  ww.link(4);
  ww.shoot(4, kRight);
  ww.shoot(4, kRight);
  frame();
  EXPECT_EQ(ww.count_lines("[engine] dropping ShotFired from Netcode(4): no live avatar (untrusted origin)"), 2u);
  for (uint64_t c : {1, 2, 3}) EXPECT_TRUE(ww.sent<net::ShotFired>(c).empty());
}

TEST_F(ShotsTest, RelayCarriesTheEngineShooterAndOriginToEveryoneButTheSender) {
  ww.shoot(1, 0.75f, "pistol", 55, -3);
  frame();
  EXPECT_TRUE(ww.sent<net::ShotFired>(1).empty());
  for (uint64_t c : {2, 3}) {
    auto got = ww.sent<net::ShotFired>(c);
    ASSERT_EQ(got.size(), 1u) << c;
    EXPECT_EQ(got[0], (net::ShotFired{1, {0.0f, 0.0f}, 0.75f, "pistol"}));
  }
}

TEST_F(ShotsTest, WeaponIsCutToThirtyTwoBytesOnACharacterBoundary) {
  struct Case {
    std::string weapon, want;
  };
  const Case cases[] = {
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::string(31, 'a') + "\xC3\xA9" + "zz", std::string(31, 'a')},  // é would straddle byte 32
      {"laser", "laser"},
  };
  for (const auto& c : cases) {
    ww.link_of(2).messages.clear();
    ww.shoot(1, kRight, c.weapon);
    frame();
    auto got = ww.sent<net::ShotFired>(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].weapon, c.want);
  }
}

TEST_F(ShotsTest, NonFiniteDirectionIsDropped) {
  for (float dir : {NAN, INFINITY, -INFINITY}) ww.shoot(1, dir);
  ww.bug(1, 3, 0);
  frame();
  EXPECT_TRUE(ww.sent<net::ShotFired>(2).empty());
  EXPECT_EQ(ww.bugs()[0].hp, 3);
}

TEST_F(ShotsTest, HeavyBugTakesTwoShotsThenDiesScoresAndIsAnnounced) {
  ww.bug(7, 5, 0, 6, 1);
  ww.shoot(1, kRight);
  frame();
  ASSERT_EQ(ww.bugs().size(), 1u);
  EXPECT_EQ(ww.bugs()[0].hp, 3);
  for (uint64_t c : {1, 2, 3}) EXPECT_EQ(ww.sent<net::BugHit>(c), (std::vector<net::BugHit>{{7, 5, 0}})) << c;
  ww.shoot(1, kRight);
  frame();
  EXPECT_TRUE(ww.bugs().empty());
  EXPECT_EQ(ww.director().score, 1u);
  for (uint64_t c : {1, 2, 3}) EXPECT_EQ(ww.sent<net::BugDied>(c), (std::vector<net::BugDied>{{7, 5, 0}})) << c;
}

TEST_F(ShotsTest, ABugKilledThisFrameTakesNoSecondShot) {
  // Two clients fire along the same line in one frame: the first kills the
  // near bug, the second's ray goes on to the far one.
  for (auto [e, pos, meta] : ww.w.view<pc::AvatarPos, const pc::CursorMeta>())
    if (meta.client_id == 2) pos->x = -1, pos->y = 0;
  ww.bug(7, 3, 0);
  ww.bug(8, 6, 0);
  ww.shoot(1, kRight);
  ww.shoot(2, kRight);
  relay_shots_at(ww.w, now);
  EXPECT_EQ(ww.director().score, 2u);
  EXPECT_EQ(ww.sent<net::BugDied>(3), (std::vector<net::BugDied>{{7, 3, 0}, {8, 6, 0}}));
  ww.w.flush();
  EXPECT_TRUE(ww.bugs().empty());
}

TEST_F(ShotsTest, BugsShieldAvatarsAndNodesShieldBugs) {
  // Client 2 stands between the shooter and the bug: the bug is hit, 2 is not.
  for (auto [e, pos, meta] : ww.w.view<pc::AvatarPos, const pc::CursorMeta>())
    if (meta.client_id == 2) pos->x = 2, pos->y = 0;
  ww.bug(7, 4, 0);
  ww.shoot(1, kRight);
  frame();
  EXPECT_EQ(ww.director().score, 1u);
  EXPECT_EQ(ww.health(2)->hp, 100);
  // Without a bug on the ray, the avatar takes 20.
  ww.shoot(1, kRight);
  frame();
  EXPECT_EQ(ww.health(2)->hp, 80);
  // A node between shooter and bug stops the shot.
  ww.node(6, -1, 2, 2);
  ww.bug(8, 10, 3);
  ww.shoot(2, 0.0f);  // client 2 at (2, 0), bug 8 at (10, 3) is not on this ray
  ww.bug(9, 10, 0);
  frame();
  EXPECT_EQ(ww.bugs().size(), 2u);
  EXPECT_EQ(ww.director().score, 1u);
}

TEST_F(ShotsTest, OneShotPerClientPerCooldownWithOneCountedWarningPerSecond) {
  for (int i = 0; i < 5; ++i) ww.shoot(1, kRight);
  relay_shots_at(ww.w, now);
  EXPECT_EQ(ww.sent<net::ShotFired>(2).size(), 1u);
  EXPECT_EQ(ww.count_lines("dropping ShotFired from Netcode(1): 1 shots faster than one per 0.4 s"), 1u);
  ww.shoot(1, kRight);
  relay_shots_at(ww.w, now + 0.2);  // too soon, and within the second of the last warning
  EXPECT_EQ(ww.sent<net::ShotFired>(2).size(), 1u);
  ww.shoot(1, kRight);
  relay_shots_at(ww.w, now + 0.4);
  EXPECT_EQ(ww.sent<net::ShotFired>(2).size(), 2u);
  ww.shoot(1, kRight);
  relay_shots_at(ww.w, now + 1.1);  // 0.7 after the last shot: accepted
  EXPECT_EQ(ww.sent<net::ShotFired>(2).size(), 3u);
  ww.shoot(1, kRight);
  relay_shots_at(ww.w, now + 1.2);
  EXPECT_EQ(ww.count_lines("dropping ShotFired from Netcode(1): 5 shots faster"), 1u)
      << "the line tells every drop since the last one";
  EXPECT_EQ(ww.count_lines("dropping ShotFired"), 2u);
  // Another client's cooldown is its own.
  ww.shoot(2, kRight);
  relay_shots_at(ww.w, now + 1.2);
  EXPECT_EQ(ww.sent<net::ShotFired>(1).size(), 1u);
}

TEST_F(ShotsTest, FiveHitsKillRespawnThreeSecondsLaterAtFullHealthOutsideNodes) {
  for (auto [e, pos, meta] : ww.w.view<pc::AvatarPos, const pc::CursorMeta>())
    if (meta.client_id == 2) pos->x = 5, pos->y = 0;
  for (int i = 0; i < 5; ++i) {
    ww.shoot(1, kRight);
    frame();
  }
  EXPECT_EQ(ww.health(2)->hp, 0);
  ASSERT_TRUE(ww.dead(2));
  const double died = ww.dead(2)->died_at;
  EXPECT_DOUBLE_EQ(died, 10.0 + 4 * 0.5);
  // Dead: its shots are dropped silently, more hits change nothing.
  ww.link_of(1).messages.clear();
  ww.shoot(2, 3.1415927f);
  ww.shoot(1, kRight);
  frame();
  EXPECT_TRUE(ww.sent<net::ShotFired>(1).empty());
  EXPECT_EQ(ww.count_lines("dropping ShotFired"), 0u);
  EXPECT_DOUBLE_EQ(ww.dead(2)->died_at, died);
  // A node placed over the corpse meanwhile.
  ww.node(4, -1, 2, 2);
  respawn_dead_at(ww.w, died + 2.99);
  ww.w.flush();
  EXPECT_TRUE(ww.dead(2));
  respawn_dead_at(ww.w, died + 3.0);
  ww.w.flush();
  EXPECT_FALSE(ww.dead(2));
  EXPECT_EQ(ww.health(2)->hp, 100);
  for (auto [e, pos, meta] : ww.w.view<const pc::AvatarPos, const pc::CursorMeta>())
    if (meta.client_id == 2) {
      EXPECT_FALSE(pos.x > 3.7f && pos.x < 6.3f && pos.y > -1.3f && pos.y < 1.3f) << pos.x << "," << pos.y;
    }
}

TEST_F(ShotsTest, HealthFollowsLiveAvatars) {
  ASSERT_TRUE(ww.health(3));
  EXPECT_EQ(*ww.health(3), (pc::Health{3, 100, 100}));
  std::vector<ecs::Entity> gone;
  for (auto [e, meta] : ww.w.view<const pc::CursorMeta>())
    if (meta.client_id == 3) gone.push_back(e);
  damage_client(ww.w, 3, 30, now);
  for (auto e : gone) ww.w.despawn(e);
  ww.sync_health();
  EXPECT_FALSE(ww.health(3));
  size_t healths = 0;
  for (const auto& item : ww.w.view<const pc::Health>()) {
    (void)item;
    ++healths;
  }
  EXPECT_EQ(healths, 2u);
  ww.avatar(3, 0, 5);
  ww.sync_health();
  EXPECT_EQ(ww.health(3)->hp, 100) << "a returning client starts afresh";
  // Damage to a client without an entry does nothing.
  damage_client(ww.w, 77, 20, now);
}

}  // namespace
}  // namespace vumo::engine::waves
