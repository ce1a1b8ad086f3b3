#include "vumo/engine/links/link_systems.hpp"

#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/links/catalog.hpp"
#include "vumo/engine/links/link_release.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/links/presence.hpp"

namespace vumo::engine::links {

void provide_link_systems(SystemTable& table) {
  table.provide_fn("server_startup", server_startup);
  table.provide_fn("load_catalog", load_catalog);
  table.provide_fn("send_catalog_on_connect", send_catalog_on_connect);
  table.provide_fn("reap_stale_links", reap_stale_links);
  table.provide_fn("spawn_live_avatars", spawn_live_avatars);
  table.provide_fn("engine_avatar_movement", engine_avatar_movement);
  table.provide_fn("hydrate_presence_roster", hydrate_presence_roster);
  table.provide_fn("track_live_avatars", track_live_avatars);
  table.provide_fn("reconcile_sleeping_avatars", reconcile_sleeping_avatars);
  table.provide_fn("flush_presence_roster", flush_presence_roster);
  table.provide_fn("broadcast_chain_warnings", broadcast_chain_warnings);
}

}  // namespace vumo::engine::links
