#include "vumo/gui/panels/protocol_guard.hpp"

#include <vector>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::panels {

std::string protocol_mismatch_line(std::string_view text) {
  return fmt::format(
      "[swarm] PROTOCOL MISMATCH: {} \u2014 refusing to sync with this engine (it runs a different protocol revision)",
      text);
}

bool protocol_guard(std::string_view reason) {
  if (reason != kProtocolMismatchReason) return false;
  base::write_stderr_line(protocol_mismatch_line(reason));
  common::note_protocol_mismatch(std::string(reason));
  return true;
}

std::string version_mismatch_notice(std::string_view swarm) {
  return fmt::format(
      "Version mismatch with '{}': the remote engine runs a different protocol version. Redeploy the box engine or use "
      "a matching client.",
      swarm);
}

void handle_protocol_mismatch(ecs::World& world) {
  auto text = common::take_protocol_mismatch();
  if (!text) return;
  std::string swarm;
  if (auto* conn = world.get_resource<common::SwarmConnection>()) {
    swarm = conn->name;
    if (conn->client && world.alive(*conn->client)) world.despawn(*conn->client);  // closes the link
    conn->client.reset();
  }
  std::vector<ecs::Entity> replicated;
  for (auto [e, r] : world.view<const replication::Replicated>()) replicated.push_back(e);
  for (const ecs::Entity e : replicated) world.despawn(e);
  if (world.has_resource<connection::EngineApi>()) world.remove_resource<connection::EngineApi>();
  if (world.has_resource<connection::ConnectedSpawnTarget>()) world.remove_resource<connection::ConnectedSpawnTarget>();
  if (auto* reconnect = world.get_resource<common::ReconnectState>()) {
    reconnect->gave_up = true;
    reconnect->connected = false;
    reconnect->deadline.reset();
    reconnect->client.reset();
  }
  base::write_stderr_line(fmt::format(
      "[swarm] {} with '{}' \u2014 link torn down ({} replicated entities cleared; auto-reconnect stopped)", *text, swarm,
      replicated.size()));
  const std::string notice = version_mismatch_notice(swarm);
  base::write_stderr_line(notice);
  if (auto* log = world.get_resource<common::ClientLog>()) common::push_client_log(*log, notice);
}

}  // namespace vumo::gui::panels
