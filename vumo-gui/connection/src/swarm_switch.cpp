#include "vumo/gui/connection/swarm_switch.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "swarm_switch_steps.hpp"
#include "vumo/base/log.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/org_swarm_choice.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/connection/text.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::connection {
namespace detail {

using common::ConnectTarget;
using common::LocalTarget;

const ConnectEnv* env_of(const ecs::World& world) { return world.get_resource<ConnectEnv>(); }

std::shared_ptr<common::HttpClient> http_of(const ecs::World& world) {
  const auto* env = env_of(world);
  if (env != nullptr && env->sources.http) return env->sources.http;
  return common::curl_http_client();
}

void set_menu_error(ecs::World& world, std::string error) {
  if (auto* menu = world.get_resource<SwarmMenuState>()) menu->error = std::move(error);
}

void set_phase(SwarmSwitch& sw, SwitchPhase phase) {
  sw.phase = phase;
  sw.since = SwitchClock::now();
}

void clear_connection_records(ecs::World& world) {
  if (world.has_resource<EngineApi>()) world.remove_resource<EngineApi>();
  if (world.has_resource<ConnectedSpawnTarget>()) world.remove_resource<ConnectedSpawnTarget>();
}

void dial(ecs::World& world, SwarmSwitch& sw) {
  set_phase(sw, SwitchPhase::Connecting);
  if (!begin_connect(world, *sw.target, ConnectOrigin::Switch)) {
    switch_failed(world, *sw.target, "the client cannot connect (no connection environment)");
  }
}

void fail_local(ecs::World& world, SwarmSwitch& sw, std::string error, bool retry) {
  const std::string name = common::target_name(*sw.target);
  // A retry that fails for the same reason says nothing new.
  if (retry && error != sw.error) base::write_stderr_line(fmt::format("[swarm] '{}': {}", name, error));
  set_phase(sw, SwitchPhase::Failed);
  sw.error = error;
  auto& conn = world.init_resource<common::SwarmConnection>();
  conn.name = name;
  conn.client.reset();
  clear_connection_records(world);
  set_menu_error(world, std::move(error));
  if (retry) note_cold_failure(world, name);
}

}  // namespace detail

namespace {

using common::ConnectTarget;
using common::LocalTarget;
using detail::clear_connection_records;
using detail::env_of;
using detail::set_menu_error;

void start_switch(ecs::World& world, SwarmSwitch& sw, ConnectTarget target) {
  const std::string name = common::target_name(target);
  ++sw.generation;
  // A redial asks again for what the lost link was dialled as; the swarm
  // menu (or anyone else) replacing the request makes it the operator's.
  auto& watch = world.init_resource<RedialWatch>();
  sw.redial = watch.offered && *watch.offered == target;
  watch.offered.reset();
  sw.requested = target;
  sw.target = std::move(target);
  if (!sw.redial) sw.error.clear();  // a redial's last failure stays shown while it tries again
  cancel_connect(world);
  auto& conn = world.init_resource<common::SwarmConnection>();
  const std::string previous = conn.name;
  base::write_stdout_line(fmt::format("[swarm] connect request \u2192 '{}'", name));
  set_menu_error(world, "");

  // Nothing may reach the old engine from here on, nor the new one before
  // its dial says where it is.
  clear_connection_records(world);
  world.insert_resource(OperatorApi{fmt::format("swarm '{}' (switching)", name),
                                    fmt::format("refusing to query: switching to swarm '{}'", name)});
  const size_t cleared = tear_down_link(world);
  conn.name = name;
  conn.superseded_by.reset();

  auto* hooks = world.get_resource<SwitchHooks>();
  if (hooks != nullptr && hooks->parking && !previous.empty() && previous != name) {
    const size_t parked = hooks->parking->park(world, previous);
    if (parked > 0) {
      base::write_stdout_line(
          fmt::format("[swarm] parked {} live session(s) for board '{}' \u2014 PTYs kept alive across the switch",
                      parked, previous));
    }
  }
  if (hooks != nullptr) {
    for (auto& reset : hooks->on_teardown) reset(world);
  }
  if (hooks != nullptr && hooks->parking) {
    if (auto back = hooks->parking->reattach(world, name)) {
      base::write_stdout_line(fmt::format(
          "[swarm] re-attached {} live session(s) to board '{}' ({} had exited while parked \u2192 fresh host)",
          back->reattached, name, back->exited));
    }
  }
  base::write_stdout_line(
      fmt::format("[swarm] tore down previous connection ({} replicated entities cleared)", cleared));

  auto& reconnect = world.init_resource<common::ReconnectState>();
  reconnect.client.reset();
  reconnect.attempts = 1;
  reconnect.connected = false;
  reconnect.gave_up = false;
  reconnect.deadline.reset();

  const auto* local = std::get_if<LocalTarget>(&*sw.target);
  if (local != nullptr && !local->attach_only) return detail::ensure_local_engine(world, sw);
  detail::dial(world, sw);
}

}  // namespace

std::string switch_banner(const SwarmSwitch& s, SwitchClock::time_point now) {
  const std::string name = s.target ? common::target_name(*s.target) : "";
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - s.since).count();
  const int64_t elapsed = std::max<int64_t>(secs, 0);
  switch (s.phase) {
    case SwitchPhase::Idle:
      return "";
    case SwitchPhase::ProbingEngine:
      return fmt::format("looking for the engine of '{}'\u2026 {} s", name, elapsed);
    case SwitchPhase::WaitingForHttp:
      return fmt::format("starting the local engine of '{}'\u2026 {} s", name, elapsed);
    case SwitchPhase::Connecting:
      return fmt::format("{} to '{}'\u2026 {} s", s.redial ? "reconnecting" : "connecting", name, elapsed);
    case SwitchPhase::Connected:
      return fmt::format("'{}': connected", name);
    case SwitchPhase::Failed:
      return fmt::format("'{}': {}", name, s.error);
  }
  return "";
}

void process_connect_requests(ecs::World& world) {
  auto& sw = world.init_resource<SwarmSwitch>();
  if (auto* request = world.get_resource<common::ConnectRequest>()) {
    if (auto target = request->take()) start_switch(world, sw, std::move(*target));
  }
  while (auto step = sw.rx->try_recv()) detail::take_step(world, sw, *step);
}

void retry_switch(ecs::World& world, SwarmSwitch& sw) {
  if (!sw.target) return;
  // Found again each time: an engine that came back may listen elsewhere.
  if (sw.requested) sw.target = sw.requested;
  const auto* local = std::get_if<LocalTarget>(&*sw.target);
  if (local != nullptr && !local->attach_only) return detail::ensure_local_engine(world, sw);
  detail::dial(world, sw);
}

void switch_connected(ecs::World& world, const ConnectTarget& target, const std::string& ws_url, ecs::Entity link) {
  auto& sw = world.init_resource<SwarmSwitch>();
  detail::set_phase(sw, SwitchPhase::Connected);
  sw.error.clear();
  set_menu_error(world, "");  // the failures of its retries are over
  const std::string& name = common::target_name(target);
  if (const auto* env = env_of(world)) {
    if (env->sources.store.touch_last_connected) env->sources.store.touch_last_connected(name);
    env->log.info("[swarm] connected to '{}' at {} (client {})", name, ws_url, link);
  }
}

void switch_failed(ecs::World& world, const ConnectTarget& target, const std::string& error) {
  auto& sw = world.init_resource<SwarmSwitch>();
  detail::set_phase(sw, SwitchPhase::Failed);
  const std::string& name = common::target_name(target);
  std::string shown = error;
  if (auto* menu = world.get_resource<SwarmMenuState>()) shown = explain_connect_failure(*menu, name, error);
  sw.error = shown;
  connection_event(world, "ERROR", "connect", fmt::format("event=connect-failed swarm={} detail={}", name, shown));
  set_menu_error(world, shown);
  world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
  if (world.has_resource<ConnectedSpawnTarget>()) world.remove_resource<ConnectedSpawnTarget>();
}

namespace {
void poll_swarm_menu_system(ecs::World& world) {
  auto* menu = world.get_resource<SwarmMenuState>();
  if (menu == nullptr || menu->logins_in_flight == 0) return;
  poll_swarm_menu(*files::swarm_registry_of(world), *menu, world.init_resource<common::ConnectRequest>().target);
}
}  // namespace

void add_swarm_switching(ecs::App& app) {
  app.init_resource<common::ConnectRequest>();
  app.init_resource<common::ReconnectState>();
  app.init_resource<LocalEngines>();
  app.init_resource<SwarmSwitch>();
  app.init_resource<SwitchHooks>();
  app.init_resource<SwarmMenuState>();
  app.init_resource<RedialWatch>();
  app.add_system(ecs::Update, "handle_protocol_mismatch", handle_protocol_mismatch);
  app.add_system(ecs::Update, "reconnect_on_disconnect", reconnect_on_disconnect);
  app.add_system(ecs::Update, "drive_reconnect_backoff", drive_reconnect_backoff);
  app.add_system(ecs::Update, "apply_org_swarm_choice", apply_org_swarm_choice);
  app.add_system(ecs::Update, "poll_swarm_menu", poll_swarm_menu_system);
  app.add_system(ecs::Update, "process_connect_requests", process_connect_requests);
}

std::string swarm_folder_name(const std::string& name) {
  const bool risky = name.empty() || name == "." || name.find('/') != std::string::npos ||
                     name.find('\\') != std::string::npos || name.find("..") != std::string::npos;
  if (!risky) return name;
  // One path component whatever the name holds: the characters that could
  // leave the swarms folder, and the escape itself, are percent-encoded.
  std::string out;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '.' || c == '%')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out.empty() ? "%00" : out;
}

std::string new_local_data_dir(const std::string& name) {
  const std::string folder = swarm_folder_name(name);
  if (auto dir = client_data_dir()) return (std::filesystem::path(*dir) / "swarms" / folder).string();
  return fmt::format("./vumo-swarms/{}", folder);
}

std::vector<uint16_t> ports_of_other_swarms(const std::vector<files::SwarmEntry>& entries, const std::string& name) {
  std::vector<uint16_t> ports;
  for (const auto& e : entries) {
    if (e.name == name) continue;
    for (const auto& bind : {e.engine_bind, e.webhook_bind}) {
      if (!bind) continue;
      if (auto addr = net::parse_socket_addr(trim(*bind))) ports.push_back(addr->port);
    }
  }
  return ports;
}

}  // namespace vumo::gui::connection
