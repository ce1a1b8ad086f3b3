// tick_bugs: who is chased, who is bitten and when.
#include <gtest/gtest.h>

#include "wave_world.hpp"

namespace vumo::engine::waves {
namespace {

struct PursuitTest : ::testing::Test {
  WaveWorld ww;
  void tick(float dt, double now = 1.0) {
    tick_bugs_dt(ww.w, dt, now);
    ww.w.flush();
  }
};

TEST_F(PursuitTest, WithoutAnEmbodiedPilotBugsStandStillAndNobodyIsBitten) {
  ww.avatar(1, 0.2f, 0, false);
  ww.sync_health();
  ww.bug(1, 0, 0);
  ww.director().contact_timer = 0.49f;
  tick(0.1f);
  EXPECT_EQ(ww.bugs()[0].x, 0.0f);
  EXPECT_FLOAT_EQ(ww.director().contact_timer, 0.49f);
  EXPECT_EQ(ww.health(1)->hp, 100);
}

TEST_F(PursuitTest, BugsChaseTheNearestPilotAtTheirSpeed) {
  ww.avatar(1, 10, 0);
  ww.avatar(2, -10, 0);
  ww.avatar(3, 1, 0, false);  // nearest, but not a pilot
  ww.bug(1, 2, 0);
  ww.bug(2, -3, 0);
  tick(0.5f);
  const auto bugs = ww.bugs();
  EXPECT_FLOAT_EQ(bugs[0].x, 2 + 1.1f);
  EXPECT_FLOAT_EQ(bugs[1].x, -3 - 1.1f);
}

// Every write marks a bug changed and replicates it to every client again,
// so a bug that did not move must not be written.
TEST_F(PursuitTest, OnlyBugsThatMovedAreMarkedChanged) {
  ww.avatar(1, 5, 0);
  const ecs::Entity resting = ww.bug(1, 5, 0);  // already on its pilot
  const ecs::Entity walking = ww.bug(2, 0, 0);
  const ecs::Tick before = ww.w.change_tick();
  ww.w.increment_change_tick();
  tick(0.1f);
  EXPECT_LE(ww.w.ticks<pc::BugState>(resting)->changed, before);
  EXPECT_GT(ww.w.ticks<pc::BugState>(walking)->changed, before);
}

TEST_F(PursuitTest, BitesEveryHalfSecondEightEachNearerPilotOnly) {
  ww.avatar(1, 0, 0);
  ww.avatar(2, 1.0f, 0);
  ww.sync_health();
  ww.bug(1, -0.3f, 0);  // touches 1
  ww.bug(2, 0, -0.3f);  // touches 1
  ww.bug(3, 0.55f, 0);  // touches both, nearer to 2
  tick(0.3f);
  EXPECT_EQ(ww.health(1)->hp, 100);
  tick(0.3f);  // 0.6: bite pass, timer back to 0 (not 0.1)
  EXPECT_EQ(ww.health(1)->hp, 84);
  EXPECT_EQ(ww.health(2)->hp, 92);
  EXPECT_FLOAT_EQ(ww.director().contact_timer, 0.0f);
  tick(0.45f);
  EXPECT_EQ(ww.health(1)->hp, 84);
}

TEST_F(PursuitTest, BitesDownToZeroMarkDeadAndStop) {
  ww.avatar(1, 0, 0);
  ww.sync_health();
  ww.bug(1, 0, 0);
  for (int i = 0; i < 13; ++i) tick(0.5f, 2.0 + i);
  EXPECT_EQ(ww.health(1)->hp, 0);
  ASSERT_TRUE(ww.dead(1));
  EXPECT_DOUBLE_EQ(ww.dead(1)->died_at, 14.0) << "the thirteenth bite: 100 - 12 x 8 = 4 -> 0";
  tick(0.5f, 20.0);
  EXPECT_DOUBLE_EQ(ww.dead(1)->died_at, 14.0);
}

TEST_F(PursuitTest, ABugKilledThisFrameNeitherMovesNorBites) {
  ww.avatar(1, 0, 0);
  ww.sync_health();
  ww.bug(1, 0.3f, 0, 0);
  ww.bug(2, 5, 0, 0);
  tick(0.5f);
  const auto bugs = ww.bugs();
  EXPECT_FLOAT_EQ(bugs[1].x, 5.0f);
  EXPECT_EQ(ww.health(1)->hp, 100);
}

TEST_F(PursuitTest, BugsWalkAroundNodesToTheirPilot) {
  ww.avatar(1, 10, 0.2f);
  ww.node(4, -1, 2, 2);
  ww.bug(1, 0, 0.2f);
  for (int i = 0; i < 64 * 6; ++i) tick(1.0f / 64);
  const auto b = ww.bugs()[0];
  EXPECT_FLOAT_EQ(b.x, 10.0f);
  EXPECT_FLOAT_EQ(b.y, 0.2f);
}

}  // namespace
}  // namespace vumo::engine::waves
