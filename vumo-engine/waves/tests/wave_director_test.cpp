// The wave phase machine, its spawns and the scoreboard.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "wave_world.hpp"

namespace vumo::engine::waves {
namespace {

struct DirectorWorld {
  WaveWorld ww;
  DirectorWorld() { spawn_wave_scoreboard(ww.w); }
  const pc::WaveState& board() { return *ww.w.get<pc::WaveState>(*ww.director().scoreboard); }
  void tick(float dt) {
    tick_wave_director_dt(ww.w, dt);
    ww.w.flush();
  }
};
struct DirectorTest : ::testing::Test, DirectorWorld {};

TEST_F(DirectorTest, ScoreboardStartsZeroedAndReplicated) {
  ASSERT_TRUE(ww.director().scoreboard);
  EXPECT_EQ(board(), pc::WaveState{});
  EXPECT_TRUE(ww.w.has<replication::Replicate>(*ww.director().scoreboard));
}

TEST_F(DirectorTest, FirstPilotStartsTheCountdownAndWaveOneComesThreeSecondsLater) {
  struct Case {
    int pilots;
    size_t bugs;
  };
  for (const Case c : {Case{1, 6}, Case{2, 10}}) {
    DirectorWorld t;
    for (int i = 0; i < c.pilots; ++i) t.ww.avatar(i + 1, 4.0f * i, 2.0f * i);
    t.ww.avatar(9, 50, 50, false);  // not embodied: no pilot, not in the centre
    t.tick(0.016f);
    EXPECT_EQ(t.board().phase, 1);
    EXPECT_EQ(t.board().countdown_ms, 3000u);
    t.tick(1.5f);
    t.tick(1.49f);
    EXPECT_TRUE(t.ww.bugs().empty());
    t.tick(0.02f);
    EXPECT_EQ(t.board().phase, 2);
    EXPECT_EQ(t.board().wave, 1u);
    EXPECT_EQ(t.board().countdown_ms, 0u);
    EXPECT_EQ(t.board().alive, 0u) << "alive trails the spawn by a frame";
    const auto bugs = t.ww.bugs();
    ASSERT_EQ(bugs.size(), c.bugs);
    const float cx = c.pilots == 1 ? 0.0f : 2.0f, cy = c.pilots == 1 ? 0.0f : 1.0f;
    for (const auto& b : bugs) {
      EXPECT_NEAR(std::hypot(b.x - cx, b.y - cy), 9.0f, 1e-3);
      EXPECT_EQ(b.hp, 3);
      EXPECT_EQ(b.kind, 0);
    }
    EXPECT_EQ(t.ww.count_lines(fmt::format("[engine] bug-waves: wave 1 — spawned {} bugs", c.bugs)), 1u);
    t.tick(0.016f);
    EXPECT_EQ(t.board().alive, c.bugs);
  }
}

TEST_F(DirectorTest, BugEntityCarriesItsStateAndTheReplicationMarkerOnly) {
  ww.avatar(1, 0, 0);
  ww.director().phase = 1;
  ww.director().countdown = 0.01f;
  tick(0.02f);
  for (auto [e, b] : ww.w.view<const pc::BugState>()) {
    EXPECT_TRUE(ww.w.has<replication::Replicate>(e));
    EXPECT_FALSE(ww.w.has<pc::AvatarPos>(e));
  }
}

TEST_F(DirectorTest, ClearedPauseThenIncomingThenNextWaveWithHeavyBugsOnEveryFourth) {
  ww.avatar(1, 0, 0);
  auto& d = ww.director();
  d.phase = 2;
  d.wave = 3;
  d.next_bug_id = 40;
  tick(0.1f);  // Active without bugs
  EXPECT_EQ(board().phase, 3);
  EXPECT_EQ(board().countdown_ms, 4000u);
  tick(3.9f);
  EXPECT_EQ(board().phase, 3);
  tick(0.2f);
  EXPECT_EQ(board().phase, 1);
  EXPECT_EQ(board().countdown_ms, 3000u);
  tick(3.0f);
  EXPECT_EQ(board().wave, 4u);
  const auto bugs = ww.bugs();
  ASSERT_EQ(bugs.size(), 17u);
  for (const auto& b : bugs) {
    const bool even = (b.id - 40) % 2 == 0;
    EXPECT_EQ(b.kind, even ? 1 : 0) << b.id;
    EXPECT_EQ(b.hp, even ? 6 : 3) << b.id;
  }
  EXPECT_EQ(d.next_bug_id, 57u);
}

TEST_F(DirectorTest, LastPilotLeavingMidWaveFallsDormantOnce) {
  ecs::Entity pilot = ww.avatar(1, 0, 0);
  auto& d = ww.director();
  d.phase = 1;
  d.countdown = 0.01f;
  tick(0.02f);
  d.score = 5;
  d.contact_timer = 0.3f;
  ASSERT_FALSE(ww.bugs().empty());
  const uint32_t next_id = d.next_bug_id;
  ww.w.despawn(pilot);
  tick(0.02f);
  EXPECT_TRUE(ww.bugs().empty());
  EXPECT_EQ(board(), (pc::WaveState{0, 0, 0, 6, 0})) << "alive counts what stood at the start of the frame";
  EXPECT_EQ(d.next_bug_id, next_id);
  EXPECT_FLOAT_EQ(d.contact_timer, 0.3f);
  tick(0.02f);
  EXPECT_EQ(board(), pc::WaveState{});
  EXPECT_EQ(ww.count_lines("[engine] bug-waves: horde dormant — no embodied pilot"), 1u);
  // Ids keep counting when the horde wakes again.
  ww.avatar(1, 0, 0);
  tick(0.02f);
  tick(3.0f);
  EXPECT_EQ(ww.bugs().front().id, next_id);
}

// Every change of the scoreboard goes to every client, which redraws for it:
// a frame that leaves its values alone must not mark it changed, whether the
// horde sleeps or a wave is being fought; a running countdown does change it.
TEST_F(DirectorTest, ScoreboardIsMarkedChangedOnlyWhenItsValuesChange) {
  const auto touched_by_tick = [&](float dt) {
    const ecs::Tick before = ww.w.change_tick();
    ww.w.increment_change_tick();
    tick(dt);
    return ww.w.touched_since<pc::WaveState>(before);
  };
  tick(0.016f);
  EXPECT_FALSE(touched_by_tick(0.016f)) << "dormant, no pilot";
  ww.avatar(1, 0, 0);
  EXPECT_TRUE(touched_by_tick(0.016f)) << "the countdown starts";
  EXPECT_TRUE(touched_by_tick(0.5f)) << "the countdown runs";
  tick(3.0f);
  tick(0.016f);
  ASSERT_EQ(board().phase, 2);
  EXPECT_FALSE(touched_by_tick(0.016f)) << "a wave in progress, nothing hit";
}

TEST_F(DirectorTest, CountdownNeverNegativeWhateverTheFrameLength) {
  ww.avatar(1, 0, 0);
  const float frames[] = {0.016f, 7.0f, 0.5f, 100.0f, 0.0f, 4.5f, 3.0f};
  for (int round = 0; round < 6; ++round) {
    for (float dt : frames) {
      tick(dt);
      const auto& s = board();
      if (s.phase == 0 || s.phase == 2) {
        EXPECT_EQ(s.countdown_ms, 0u);
      }
      EXPECT_LE(s.countdown_ms, 4000u);
      // Clear the wave so the cycle goes on.
      std::vector<ecs::Entity> bugs;
      for (auto [e, b] : ww.w.view<const pc::BugState>()) bugs.push_back(e);
      for (auto e : bugs) ww.w.despawn(e);
    }
  }
}

TEST_F(DirectorTest, WithNodesBugsSpawnOutsideThem) {
  ww.avatar(1, 0, 0);
  ww.node(0, 0, 6, 3);
  ww.node(20, 5, 2, 2);
  ww.node(8, 8, 1, 1, pc::ProtocolNodeKind::Pipe);
  const auto rects = node_obstacles(ww.w);
  ASSERT_EQ(rects.size(), 2u) << "pipes are not obstacles";
  ww.director().phase = 1;
  ww.director().countdown = 0.01f;
  tick(0.02f);
  for (const auto& b : ww.bugs())
    for (const auto& r : rects) EXPECT_FALSE(inside_grown(r, 2.0f, {b.x, b.y}));
}

}  // namespace
}  // namespace vumo::engine::waves
