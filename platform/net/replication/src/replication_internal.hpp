#pragma once
// Helpers shared by the sending and receiving halves.
#include "vumo/ecs/world.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"
#include "vumo/netlink/registry.hpp"

namespace vumo::replication::detail {

transport::Instant now_of(const ecs::World& world);
uint64_t peer_of(const ecs::World& world, ecs::Entity link);
// World resource: the buffers a send gathers the interest's places in.
struct InterestScratch {
  std::vector<InterestPlace> places;
  std::vector<uint32_t> place_of;  // by entity index; all zeros between sends
};

// Alive and not marked Disconnected.
bool link_up(const ecs::World& world, ecs::Entity link);
// Raises the link's acknowledged tick from the transport's acks of the
// latest receive pass.
void take_acks(ReplicationSender& sender, transport::Transport& transport);

}  // namespace vumo::replication::detail
