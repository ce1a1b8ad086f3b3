#include "vumo/gui/canvas/avatar_input.hpp"

#include <cmath>
#include <vector>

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

}  // namespace

void buffer_avatar_input(ecs::World& world) {
  const auto link = common::single_entity(world.view<const net::LinkClientConn>());
  if (!link) return;
  const auto& in = world.init_resource<CharInput>();
  auto& state = world.init_resource<AvatarInputState>();
  const net::AvatarInputs next{in.move_x, in.move_y, in.facing.value_or(state.inputs.facing), in.embodied};
  if (!(next == state.inputs)) {
    state.inputs = next;
    ++state.changes;
  }
  // The wire refuses an entity whose low half is zero: name the predicted
  // avatar as the engine knows it, or a placeholder until it has arrived.
  net::WireEntity target{1};
  for (auto [e, r] : world.view<const replication::Replicated>().with<replication::Predicted>())
    if (static_cast<uint32_t>(r.remote) != 0) target = net::WireEntity{r.remote};
  (void)replication::send_message(world, *link, net::kAvatarInputChannel,
                                  net::AvatarInputMessage{target, state.tick++, {state.inputs}});
}

void predicted_avatar_movement(ecs::World& world, float dt) {
  const auto avatar =
      common::single_entity(world.view<const pc::AvatarPos, const pc::CursorMeta>().with<replication::Predicted>());
  if (!avatar) return;
  const auto& in = world.init_resource<AvatarInputState>().inputs;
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
  if (!(next == *world.get<pc::AvatarPos>(*avatar))) world.insert(*avatar, next);
}

}  // namespace vumo::gui::canvas
