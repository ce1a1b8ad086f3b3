#include "vumo/gui/canvas/avatar_input.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "vumo/gui/common/single_entity.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/movement.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;

// World resource: the predicted avatar found at rest (a step of `dt` left
// it where it was) with these inputs at this tick. The step depends on
// nothing but those, the avatar, its health and the board's solid and
// pushing cells, so while none of them changed, the next step leaves it
// there too.
struct AvatarAtRest {
  ecs::Tick since = 0;
  ecs::Entity avatar = ecs::Entity::null();
  net::AvatarInputs inputs;
  float dt = 0;
};

bool still_at_rest(const ecs::World& world, const AvatarAtRest* rest, ecs::Entity avatar, const net::AvatarInputs& in,
                   float dt) {
  return rest != nullptr && rest->avatar == avatar && rest->inputs == in && rest->dt == dt &&
         !world.touched_since<pc::AvatarPos, pc::CursorMeta, replication::Predicted, pc::Health, pc::GridPos,
                              pc::GridSize, pc::NodeKindTag, pc::PipeDirTag, pc::Unplaced>(rest->since);
}

}  // namespace

void attach_avatar_input_marker(ecs::World& world) {
  std::vector<ecs::Entity> arrived;
  for (auto [e, pos] : world.view<const pc::AvatarPos>().with<replication::Predicted>().added<replication::Predicted>())
    arrived.push_back(e);
  for (ecs::Entity e : arrived) {
    const std::string line =
        fmt::format("[NET] predicted avatar arrived (entity {}) \u2014 marking it for this client's input\n", e);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    world.insert(e, AvatarInputMarker{});
  }
}

void buffer_avatar_input(ecs::World& world) {
  const auto link = common::single_entity(world.view<const net::LinkClientConn>());
  if (!link) return;
  const auto& in = world.init_resource<CharInput>();
  auto& state = world.init_resource<AvatarInputState>();
  const net::AvatarInputs next{in.move_x, in.move_y, in.facing.value_or(state.inputs.facing), in.embodied};
  // The wire refuses an entity whose low half is zero: name the predicted
  // avatar as the engine knows it, or a placeholder until it has arrived.
  net::WireEntity target{1};
  for (auto [e, r] : world.view<const replication::Replicated>().with<replication::Predicted>())
    if (static_cast<uint32_t>(r.remote) != 0) target = net::WireEntity{r.remote};
  const uint32_t tick = state.tick++;
  const bool changed = !(next == state.inputs);
  if (changed) {
    state.inputs = next;
    ++state.changes;
  }
  if (changed || state.link != *link || state.target != target.bits) state.repeats_left = kInputRepeats;
  const bool keep_alive = !state.sent_tick || tick - *state.sent_tick >= kInputKeepAlive;
  if (state.repeats_left == 0 && !keep_alive) return;
  if (!replication::send_message(world, *link, net::kAvatarInputChannel,
                                 net::AvatarInputMessage{target, tick, {state.inputs}}))
    return;
  if (state.repeats_left > 0) --state.repeats_left;
  state.sent_tick = tick;
  state.link = *link;
  state.target = target.bits;
}

void predicted_avatar_movement(ecs::World& world, float dt) {
  const auto avatar =
      common::single_entity(world.view<const pc::AvatarPos, const pc::CursorMeta>().with<replication::Predicted>());
  if (!avatar) return;
  const auto& in = world.init_resource<AvatarInputState>().inputs;
  if (still_at_rest(world, world.get_resource<AvatarAtRest>(), *avatar, in, dt)) return;
  pc::AvatarPos next = *world.get<pc::AvatarPos>(*avatar);
  const uint64_t client = world.get<pc::CursorMeta>(*avatar)->client_id;
  if (std::isfinite(in.facing) && std::fabs(next.facing - in.facing) > 0.0001f) next.facing = in.facing;
  next.embodied = in.embodied;
  bool dead = false;
  for (auto [e, h] : world.view<const pc::Health>())
    if (h.client_id == client && h.hp == 0) dead = true;
  if (!dead) {
    // Built as the engine builds them, so both step the same world.
    std::vector<net::ObstacleRect> solid;
    std::vector<net::CellPush> pushes;
    for (auto [e, pos, size, kind] :
         world.view<const pc::GridPos, const pc::GridSize, const pc::NodeKindTag>().without<pc::Unplaced>()) {
      if (kind.value != pc::ProtocolNodeKind::Pipe) {
        solid.push_back({pos.x, pos.y, size.width, size.height});
        continue;
      }
      float px = 1, py = 0;
      if (const auto* dir = world.get<pc::PipeDirTag>(e)) {
        if (*dir == pc::PipeDirTag::Left) px = -1;
        if (*dir == pc::PipeDirTag::Up) px = 0, py = -1;
        if (*dir == pc::PipeDirTag::Down) px = 0, py = 1;
      }
      pushes.push_back({pos.x, pos.y, px, py});
    }
    const auto [x, y] = net::step_avatar(solid, pushes, next.x, next.y, in.move_x, in.move_y, dt);
    next.x = x;
    next.y = y;
  }
  if (!(next == *world.get<pc::AvatarPos>(*avatar))) {
    world.insert(*avatar, next);
    if (auto* rest = world.get_resource<AvatarAtRest>()) rest->avatar = ecs::Entity::null();
  } else {
    world.init_resource<AvatarAtRest>() = AvatarAtRest{world.change_tick(), *avatar, in, dt};
  }
}

}  // namespace vumo::gui::canvas
