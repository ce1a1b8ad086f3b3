// The predicted avatar stepped with the engine's movement rule, and the
// presence gathered from a replicated world: the own cursor and avatar
// (LocalClientId) are never drawn as remote ones.
#include <gtest/gtest.h>

#include "vumo/gui/canvas/avatar_input.hpp"
#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/movement.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/netlink/kind_prefix.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;

ecs::Entity predicted_avatar(ecs::World& w, float x, float y, uint64_t client = 7) {
  return w.spawn(pc::AvatarPos{x, y, 0, false}, pc::CursorMeta{client, "me", {1, 2, 3}},
                 replication::Replicated{ecs::Entity::null(), 42}, replication::Predicted{});
}

// A world with the protocol and one connected client link whose queued
// messages the test takes instead of a send pass.
struct InputLink {
  ecs::World w;
  ecs::Entity link;
  InputLink() {
    netlink::ProtocolRegistry reg;
    EXPECT_TRUE(net::register_protocol(reg));
    w.insert_resource(std::move(reg));
    link = w.spawn(net::LinkClientConn{}, transport::LinkEnd{transport::LinkSide::Client}, transport::Transport{},
                   transport::Linked{});
  }
  // One frame of the system; the avatar inputs it queued.
  std::vector<net::AvatarInputMessage> frame() {
    buffer_avatar_input(w);
    std::vector<net::AvatarInputMessage> out;
    const auto* reg = w.get_resource<netlink::ProtocolRegistry>();
    for (auto& m : w.get_mut<transport::Transport>(link).bypass_change_detection().drain_send_queue()) {
      const auto prefix = netlink::read_kind_prefix(m.bytes.span());
      const auto* kind = prefix ? reg->message_by_number(prefix->value) : nullptr;
      if (kind == nullptr || kind->type != typeid(net::AvatarInputMessage)) continue;
      auto value = kind->decode(m.bytes.span().subspan(prefix->length));
      if (value) out.push_back(std::any_cast<net::AvatarInputMessage>(*value));
    }
    return out;
  }
};

// Steady inputs stay home: a change leaves in its own frame and the next
// four, steady inputs once a second (the engine holds the newest it got).
TEST(GuiAvatarInput, SentOnChangeWithRepeatsAndOtherwiseOnlyAsAKeepAlive) {
  InputLink t;
  std::vector<uint32_t> sent_at;
  std::vector<net::AvatarInputs> sent;
  for (uint32_t tick = 0; tick < 300; ++tick) {
    auto& in = t.w.init_resource<CharInput>();
    if (tick == 100) in = CharInput{0.5f, 1, 0, true};  // walking off
    if (tick == 101) in.move_x = 1;                     // held: no change
    if (tick == 250) in = CharInput{0.5f, 0, 0, true};  // stopped
    for (const auto& m : t.frame()) {
      EXPECT_EQ(m.end_tick, tick);
      ASSERT_EQ(m.inputs.size(), 1u);
      ASSERT_TRUE(m.inputs.back());
      sent_at.push_back(tick);
      sent.push_back(*m.inputs.back());
    }
  }
  const std::vector<uint32_t> want = {0, 1, 2, 3, 4, 68, 100, 101, 102, 103, 104, 168, 232, 250, 251, 252, 253, 254};
  EXPECT_EQ(sent_at, want);
  ASSERT_EQ(sent.size(), want.size());
  EXPECT_EQ(sent[5], (net::AvatarInputs{0, 0, 0, false}));
  EXPECT_EQ(sent[6], (net::AvatarInputs{1, 0, 0.5f, true}));
  EXPECT_EQ(sent[13], (net::AvatarInputs{0, 0, 0.5f, true}));
  EXPECT_EQ(t.w.get_resource<AvatarInputState>()->changes, 2u);
}

// The predicted avatar's arrival names a new target, and a new link starts
// afresh: both send at once although the inputs stand still.
TEST(GuiAvatarInput, ANewTargetOrLinkSendsAtOnce) {
  InputLink t;
  for (int i = 0; i < 10; ++i) (void)t.frame();
  ASSERT_TRUE(t.frame().empty());
  t.w.spawn(replication::Replicated{ecs::Entity::null(), 0x0000'0002'0000'0009}, replication::Predicted{});
  auto named = t.frame();
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].target.bits, 0x0000'0002'0000'0009u);
  for (int i = 0; i < 10; ++i) (void)t.frame();
  ASSERT_TRUE(t.frame().empty());
  t.w.despawn(t.link);
  t.link = t.w.spawn(net::LinkClientConn{}, transport::LinkEnd{transport::LinkSide::Client}, transport::Transport{},
                     transport::Linked{});
  EXPECT_EQ(t.frame().size(), 1u);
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

// An avatar at rest is not stepped again until something the step reads
// changed: new inputs, a pushing cell put under it, or the engine's
// correction of its position. (Each step is its own system run.)
TEST(GuiPaintAvatar, AnAvatarAtRestWakesForEveryInputOfTheStep) {
  ecs::World w;
  const auto avatar = predicted_avatar(w, 0.5f, 0.5f);
  w.insert_resource(AvatarInputState{});
  const auto step = [&] {
    w.increment_change_tick();
    predicted_avatar_movement(w, 1.0f / 64);
    w.increment_change_tick();
    return *w.get<pc::AvatarPos>(avatar);
  };
  EXPECT_EQ(step().x, 0.5f);
  EXPECT_EQ(step().x, 0.5f);
  w.get_resource<AvatarInputState>()->inputs = net::AvatarInputs{1, 0, 0, false};
  const float walked = step().x;
  EXPECT_GT(walked, 0.5f);
  w.get_resource<AvatarInputState>()->inputs = net::AvatarInputs{};
  EXPECT_EQ(step().x, walked);
  EXPECT_EQ(step().x, walked);
  w.spawn(pc::GridPos{0, 0}, pc::GridSize{1, 1}, pc::NodeKindTag{pc::ProtocolNodeKind::Pipe}, pc::PipeDirTag::Down);
  EXPECT_GT(step().y, 0.5f);
  w.insert(avatar, pc::AvatarPos{4.5f, 4.5f, 0, false});  // off the pipe
  EXPECT_EQ(step().x, 4.5f);
  w.insert(avatar, pc::AvatarPos{0.5f, 0.5f, 0, false});  // corrected back onto it
  EXPECT_GT(step().y, 0.5f);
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
  EXPECT_EQ(board.avatars[0].look.colour, theme::kAsleep);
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
  EXPECT_EQ(board.local->look.colour, theme::kInfo);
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

// The step, not the draw, turns the model's fire into a shot: toward the
// pointer, from the predicted avatar, once per cooldown, never while dead
// and only in avatar mode.
TEST(GuiCanvasShots, AFireTheCooldownAllowsLeavesTowardThePointerFromTheAvatar) {
  ecs::World w;
  w.insert_resource(connection::LocalClientId{7});
  w.insert_resource(ViewMode{2});
  predicted_avatar(w, 2, 2, 7);
  CanvasState state = canvas_state_at_start(base::Log());
  state.last.fire = true;
  CanvasFrame frame;
  frame.canvas = Rect{{0, 0}, {1280, 800}};
  frame.pointer.pos = ui::Vec2{1000, 100};

  auto shot = step_local_avatar(w, state, frame, 10.0f);
  ASSERT_TRUE(shot);
  ASSERT_TRUE(state.shots.aim);
  const float dir = std::atan2((*state.shots.aim)[1] - 2, (*state.shots.aim)[0] - 2);
  EXPECT_EQ(shot->shooter, 7u);
  EXPECT_EQ(shot->from, (std::pair<float, float>{2, 2}));
  EXPECT_FLOAT_EQ(shot->dir, dir);
  EXPECT_EQ(shot->weapon, "pistol");
  EXPECT_FLOAT_EQ(*w.get_resource<CharInput>()->facing, dir);  // the avatar turns to the aim
  ASSERT_EQ(state.shots.tracers.size(), 1u);
  EXPECT_EQ(state.shots.tracers[0].x, 2.0f);

  EXPECT_FALSE(step_local_avatar(w, state, frame, 10.0f + kShotCooldown / 2));  // cooling down
  EXPECT_TRUE(step_local_avatar(w, state, frame, 10.0f + kShotCooldown + 0.01f));

  // Dead: no shot, and the avatar stands still.
  w.spawn(pc::Health{7, 0, 10});
  auto& input = w.init_resource<CharInput>();
  input.move_x = input.move_y = 1;
  EXPECT_FALSE(step_local_avatar(w, state, frame, 20.0f));
  EXPECT_EQ(input.move_x, 0.0f);
  EXPECT_EQ(input.move_y, 0.0f);

  // Outside avatar mode nothing happens at all.
  w.insert_resource(ViewMode{0});
  state.shots.aim.reset();
  EXPECT_FALSE(step_local_avatar(w, state, frame, 30.0f));
  EXPECT_FALSE(state.shots.aim);
}

}  // namespace
}  // namespace vumo::gui::canvas
