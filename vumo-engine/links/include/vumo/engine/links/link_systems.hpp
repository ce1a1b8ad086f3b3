#pragma once
// The client-link systems by the names the engine's schedule plan uses.
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::links {

// server_startup, load_catalog, send_catalog_on_connect, reap_stale_links,
// spawn_live_avatars, engine_avatar_movement, hydrate_presence_roster,
// track_live_avatars, reconcile_sleeping_avatars, flush_presence_roster and
// broadcast_chain_warnings.
void provide_link_systems(SystemTable& table);

}  // namespace vumo::engine::links
