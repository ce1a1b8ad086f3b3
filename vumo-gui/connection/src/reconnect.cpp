#include "vumo/gui/connection/reconnect.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/ecs/time.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::connection {
namespace {

ecs::Time::Duration now_of(const ecs::World& world) {
  const auto* time = world.get_resource<ecs::Time>();
  return time != nullptr ? time->elapsed : ecs::Time::Duration{0};
}

std::optional<common::ConnectTarget> registry_target(const ecs::World& world, const std::string& swarm) {
  const auto* env = world.get_resource<ConnectEnv>();
  if (env == nullptr) return std::nullopt;
  return swarm_connect_target(env->sources.store, swarm);
}

// What a redial of `swarm` asks for: the link's own target as it was asked
// for (an environment target stays one), else the registry's.
std::optional<common::ConnectTarget> redial_target(const ecs::World& world, const std::string& swarm) {
  const auto* watch = world.get_resource<RedialWatch>();
  if (watch != nullptr && watch->target && common::target_name(*watch->target) == swarm) return watch->target;
  return registry_target(world, swarm);
}

// The escalation's target: the switch's own request, else the registry's.
std::optional<common::ConnectTarget> escalation_target(const ecs::World& world, const std::string& swarm) {
  const auto* sw = world.get_resource<SwarmSwitch>();
  if (sw != nullptr && sw->requested && common::target_name(*sw->requested) == swarm) return sw->requested;
  return redial_target(world, swarm);
}

// Given up on the cold retries and escalations: said once, then the slow
// steady retry.
void give_up(ecs::World& world, common::ReconnectState& s, const std::string& swarm) {
  if (!s.gave_up) {
    connection_event(world, "ERROR", "reconnect",
                     fmt::format("event=gave-up swarm={} attempts={} escalations={} remedy=reopen-from-jaxo-menu",
                                 swarm, s.attempts, s.escalations));
  }
  s.gave_up = true;
  s.deadline = now_of(world) + kSteadyRetry;
  if (const auto* sw = world.get_resource<SwarmSwitch>())
    world.init_resource<RedialWatch>().generation = sw->generation;
}

void give_up_for(ecs::World& world, common::ReconnectState& s, const char* reason) {
  s.gave_up = true;
  connection_event(world, "ERROR", "reconnect",
                   fmt::format("event=gave-up reason={} remedy=reopen-from-jaxo-menu", reason));
}

}  // namespace

std::chrono::milliseconds reconnect_delay(uint32_t attempts) {
  const uint32_t exp = std::min<uint32_t>(attempts == 0 ? 0 : attempts - 1, 20);
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(50) * (uint64_t{1} << exp),
                                             std::chrono::milliseconds(2000));
}

void connection_event(ecs::World& world, const char* level, const char* component, const std::string& text) {
  const auto* env = world.get_resource<ConnectEnv>();
  if (env == nullptr) return;
  if (env->events) env->events(level, component, text);
  const std::string line = "[swarm] " + text;
  if (std::string_view(level) == "ERROR")
    env->log.error("{}", line);
  else if (std::string_view(level) == "WARN")
    env->log.warn("{}", line);
  else
    env->log.info("{}", line);
}

void note_cold_failure(ecs::World& world, const std::string& swarm) {
  auto& s = world.init_resource<common::ReconnectState>();
  if (s.attempts < kColdRetries) {
    s.attempts += 1;
    const auto delay = reconnect_delay(s.attempts);
    s.deadline = now_of(world) + delay;
    if (const auto* sw = world.get_resource<SwarmSwitch>())
      world.init_resource<RedialWatch>().generation = sw->generation;
    connection_event(
        world, "INFO", "reconnect",
        fmt::format("event=retry-scheduled swarm={} attempt={} delay_ms={}", swarm, s.attempts, delay.count()));
    return;
  }
  auto target = escalation_target(world, swarm);
  if (s.gave_up || s.escalations + 1 > kMaxEscalations || !target) return give_up(world, s, swarm);
  s.escalations += 1;
  s.deadline.reset();
  connection_event(
      world, "WARN", "reconnect",
      fmt::format("event=escalate swarm={} escalation={} reason=cold-retries-exhausted", swarm, s.escalations));
  // The escalation of a redial is a redial too.
  const auto* sw = world.get_resource<SwarmSwitch>();
  if (sw != nullptr && sw->redial) world.init_resource<RedialWatch>().offered = target;
  world.init_resource<common::ConnectRequest>().replace(std::move(*target));
}

void reconnect_on_disconnect(ecs::World& world) {
  const auto* conn = world.get_resource<common::SwarmConnection>();
  if (conn == nullptr || !conn->client) return;
  const ecs::Entity link = *conn->client;
  if (world.alive(link) && !world.has<transport::Disconnected>(link)) return;
  auto& watch = world.init_resource<RedialWatch>();
  if (watch.handled_link == link) return;
  watch.handled_link = link;
  auto& s = world.init_resource<common::ReconnectState>();
  if (!s.connected || s.client != link) return;
  watch.lost_at = std::chrono::steady_clock::now();
  const std::string swarm = conn->name;
  auto& request = world.init_resource<common::ConnectRequest>();
  if (request.target) return;
  auto target = redial_target(world, swarm);
  if (!target) return give_up(world, s, swarm);
  s.deadline.reset();
  connection_event(world, "INFO", "reconnect", fmt::format("event=mid-session-redial swarm={}", swarm));
  watch.offered = target;
  request.offer(std::move(*target));
}

void drive_reconnect_backoff(ecs::World& world) {
  auto* s = world.get_resource<common::ReconnectState>();
  if (s == nullptr || !s->deadline || now_of(world) < *s->deadline) return;
  s->deadline.reset();
  if (s->connected) return;
  auto* sw = world.get_resource<SwarmSwitch>();
  if (sw == nullptr || !sw->target) return give_up_for(world, *s, "no-client-to-retry");
  const auto* watch = world.get_resource<RedialWatch>();
  // The retry belongs to a dial a later switch replaced.
  if (watch == nullptr || watch->generation != sw->generation || sw->phase != SwitchPhase::Failed) {
    return give_up_for(world, *s, "stale-client-entity");
  }
  retry_switch(world, *sw);
}

bool retry_reconnect_now(ecs::World& world) {
  auto* s = world.get_resource<common::ReconnectState>();
  if (s == nullptr || !s->deadline || s->connected) return false;
  s->deadline = now_of(world);
  return true;
}

size_t tear_down_link(ecs::World& world) {
  if (auto* conn = world.get_resource<common::SwarmConnection>()) {
    if (conn->client) {
      world.despawn(*conn->client);  // the link closes with its entity (the engine is told)
      conn->client.reset();
    }
  }
  std::vector<ecs::Entity> gone;
  for (auto [e, r] : world.view<const replication::Replicated>()) gone.push_back(e);
  const size_t replicated = gone.size();
  for (auto [e, meta] : world.view<const protocol::CursorMeta>().without<replication::Replicated>()) gone.push_back(e);
  for (ecs::Entity e : gone) world.despawn(e);
  return replicated;
}

void handle_protocol_mismatch(ecs::World& world) {
  auto text = common::take_protocol_mismatch(world);
  if (!text) return;
  const auto* conn = world.get_resource<common::SwarmConnection>();
  const std::string swarm = conn != nullptr && !conn->name.empty() ? conn->name : "remote engine";
  auto& request = world.init_resource<common::ConnectRequest>();
  if (request.target && common::target_name(*request.target) == swarm) request.target.reset();
  const std::string message = fmt::format(
      "Version mismatch with '{}': the remote engine runs a different protocol version. Redeploy the box engine or "
      "use a matching client.",
      swarm);
  auto& s = world.init_resource<common::ReconnectState>();
  s.client.reset();
  s.connected = false;
  s.attempts = 0;
  const size_t cleared = tear_down_link(world);
  base::write_stderr_line(
      fmt::format("[swarm] {} ({}; tore down the connection, {} replicated entities cleared; auto-reconnect stopped)",
                  message, *text, cleared));
  common::push_client_log(world.init_resource<common::ClientLog>(), "WARN " + message);
  if (auto* menu = world.get_resource<SwarmMenuState>()) menu->error = message;
}

}  // namespace vumo::gui::connection
