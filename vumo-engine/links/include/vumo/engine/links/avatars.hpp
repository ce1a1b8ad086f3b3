#pragma once
// Cursors and live avatars: a client's cursor, replicated up from it, is
// forwarded to the other clients; each connected client gets one
// engine-owned avatar that its inputs move on the fixed step under the
// shared movement rules, and that the presence roster remembers.
//
// Labels are never the client's own text: a cursor's and an avatar's label
// is the principal bound to the owner's link, empty for an unbound link.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/net/movement.hpp"

namespace vumo::engine::links {

// On the avatar entity of a connected client.
struct LiveAvatar {};

// World resource: whether a client's pilot is down, so that its avatar turns
// but does not move. Pilot health is kept by the game above the links, which
// installs this; without it no avatar is down. Any Health entity a client
// could bring along is never consulted.
struct AvatarDownCheck {
  std::function<bool(ecs::World&, uint64_t client_id)> is_down;
};

// The movement world of the placed nodes: every non-pipe node is an
// obstacle, every pipe a conveyor cell (direction Right when it has none).
struct MovementWorld {
  std::vector<net::ObstacleRect> obstacles;
  std::vector<net::CellPush> conveyors;
};
MovementWorld movement_world(ecs::World& w);

// The principal bound to the link's peer, else "".
std::string link_label(ecs::World& w, ecs::Entity link);

// Cursors received from a connected client: forwarded to every other client,
// controlled by the owner's link for its session, label and client id set
// by the engine. Update.
void replicate_cursors(ecs::World& w);
// One live avatar per connected client with a cursor, at its remembered or
// the default position moved out of obstacles. Update.
void spawn_live_avatars(ecs::World& w);
// Moves live avatars by their link's newest inputs; a down pilot's avatar
// only turns. FixedUpdate.
void engine_avatar_movement_dt(ecs::World& w, float dt);
void engine_avatar_movement(ecs::World& w);

}  // namespace vumo::engine::links
