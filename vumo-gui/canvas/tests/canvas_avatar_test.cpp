// The predicted avatar stepped with the engine's movement rule, and the
// presence gathered from a replicated world: the own cursor and avatar
// (LocalClientId) are never drawn as remote ones.
#include <gtest/gtest.h>

#include "vumo/gui/canvas/avatar_input.hpp"
#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/net/movement.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;

ecs::Entity predicted_avatar(ecs::World& w, float x, float y, uint64_t client = 7) {
  return w.spawn(pc::AvatarPos{x, y, 0, false}, pc::CursorMeta{client, "me", {1, 2, 3}},
                 replication::Replicated{ecs::Entity::null(), 42}, replication::Predicted{});
}

TEST(GuiPaintAvatar, PredictionStepsTheEngineRuleOver64Ticks) {
  ecs::World w;
  w.spawn(pc::GridPos{3, 0}, pc::GridSize{1, 2}, pc::NodeKindTag{pc::ProtocolNodeKind::Agent});
  w.spawn(pc::GridPos{1, 0}, pc::GridSize{1, 1}, pc::NodeKindTag{pc::ProtocolNodeKind::Pipe}, pc::PipeDirTag::Down);
  w.spawn(pc::GridPos{9, 9}, pc::GridSize{1, 1}, pc::NodeKindTag{pc::ProtocolNodeKind::Agent}, pc::Unplaced{"tray"});
  const auto avatar = predicted_avatar(w, 0.5f, 0.5f);
  w.insert_resource(AvatarInputState{net::AvatarInputs{1, 0.25f, 0.5f, true}, 0, 0});
  const std::vector<net::ObstacleRect> solid = {{3, 0, 1, 2}};
  const std::vector<net::CellPush> pushes = {{1, 0, 0, 1}};
  float x = 0.5f, y = 0.5f;
  const float dt = 1.0f / 64;
  for (int i = 0; i < 64; ++i) {
    predicted_avatar_movement(w, dt);
    std::tie(x, y) = net::step_avatar(solid, pushes, x, y, 1, 0.25f, dt);
    const auto* pos = w.get<pc::AvatarPos>(avatar);
    ASSERT_EQ(pos->x, x) << i;
    ASSERT_EQ(pos->y, y) << i;
    EXPECT_EQ(pos->facing, 0.5f);
    EXPECT_TRUE(pos->embodied);
  }
  EXPECT_LT(x, 3.0f);  // the node stopped it
}

TEST(GuiPaintAvatar, ADeadAvatarTurnsButStaysAndAnUntaggedPipePushesRight) {
  ecs::World w;
  const auto avatar = predicted_avatar(w, 0.5f, 0.5f);
  w.spawn(pc::Health{7, 0, 10});
  w.insert_resource(AvatarInputState{net::AvatarInputs{1, 0, 2.0f, true}, 0, 0});
  predicted_avatar_movement(w, 0.1f);
  EXPECT_EQ(w.get<pc::AvatarPos>(avatar)->x, 0.5f);
  EXPECT_EQ(w.get<pc::AvatarPos>(avatar)->facing, 2.0f);

  ecs::World pipe;
  const auto rider = predicted_avatar(pipe, 0.5f, 0.5f);
  pipe.spawn(pc::GridPos{0, 0}, pc::GridSize{1, 1}, pc::NodeKindTag{pc::ProtocolNodeKind::Pipe});
  predicted_avatar_movement(pipe, 0.1f);
  EXPECT_GT(pipe.get<pc::AvatarPos>(rider)->x, 0.5f);

  ecs::World two;
  const auto first = predicted_avatar(two, 0.5f, 0.5f);
  predicted_avatar(two, 5.5f, 0.5f, 8);
  two.insert_resource(AvatarInputState{net::AvatarInputs{1, 0, 0, true}, 0, 0});
  predicted_avatar_movement(two, 0.1f);
  EXPECT_EQ(two.get<pc::AvatarPos>(first)->x, 0.5f);
}

TEST(GuiPaintPresence, TheOwnCursorAndAvatarAreNotDrawnAsRemoteOnes) {
  ecs::World w;
  w.insert_resource(connection::LocalClientId{7});
  const replication::Replicated rep{ecs::Entity::null(), 1};
  w.spawn(pc::CursorPos{1, 1}, pc::CursorMeta{7, "me", {1, 1, 1}}, rep);
  w.spawn(pc::CursorPos{2, 3}, pc::CursorMeta{8, "principal-b", {200, 10, 10}}, rep, pc::CursorDrag{"n"});
  w.spawn(pc::CursorPos{5, 5}, pc::CursorMeta{9, "local-only", {1, 1, 1}});  // not replicated: the own cursor
  w.spawn(pc::AvatarPos{1, 1, 0, false}, pc::CursorMeta{7, "me", {1, 1, 1}}, rep);
  w.spawn(pc::AvatarPos{4, 4, 0, false}, pc::CursorMeta{8, "principal-b", {200, 10, 10}}, rep, pc::SleepingAvatar{});
  w.spawn(pc::WaveState{2, 2, 0, 5, 10});
  NodeRow n;
  n.id = "n";
  n.gx = 6;
  const std::vector<NodeRow> rows = {n};
  BoardPaint board;
  board.nodes.map = Mapping{{0, 0}, 64};
  gather_presence(w, board, rows);
  ASSERT_EQ(board.cursors.size(), 1u);
  EXPECT_EQ(board.cursors[0].label, "principal-b");
  ASSERT_TRUE(board.cursors[0].look.dragged);
  EXPECT_EQ(board.cursors[0].look.dragged->min.x, 6 * 64);
  ASSERT_EQ(board.avatars.size(), 1u);
  EXPECT_TRUE(board.avatars[0].look.sleeping);
  EXPECT_EQ(board.avatars[0].look.colour, (ui::Rgba8{85, 89, 102, 255}));
  EXPECT_FALSE(board.avatars[0].look.facing);
  EXPECT_EQ(board.banner, "WAVE 2    bugs: 5    score: 10");
}

TEST(GuiPaintPresence, TheLocalAvatarTakesThePaletteColourAndHealth) {
  ecs::World w;
  w.insert_resource(connection::LocalClientId{10});
  predicted_avatar(w, 2, 2, 10);
  auto health = w.spawn(pc::Health{10, 10, 10});
  BoardPaint board;
  HealthMemory memory;
  gather_local_avatar(w, board, 1.5f, memory);
  ASSERT_TRUE(board.local);
  EXPECT_EQ(board.local->look.colour, (ui::Rgba8{74, 158, 255, 255}));
  EXPECT_EQ(board.local->look.facing, 1.5f);
  EXPECT_FALSE(board.since_hit);
  w.insert(health, pc::Health{10, 0, 10});
  BoardPaint next;
  next.nodes.now = 1;
  gather_local_avatar(w, next, std::nullopt, memory);
  EXPECT_TRUE(next.dead);
  ASSERT_TRUE(next.since_hit);
  EXPECT_FLOAT_EQ(*next.since_hit, 0);
}

}  // namespace
}  // namespace vumo::gui::canvas
