#include "vumo/gui/connection/swarm_switch.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/org_swarm_choice.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::connection {
namespace {

using common::ConnectTarget;
using common::LocalTarget;

void out_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

const ConnectEnv* env_of(const ecs::World& world) { return world.get_resource<ConnectEnv>(); }

std::shared_ptr<common::HttpClient> http_of(const ecs::World& world) {
  const auto* env = env_of(world);
  if (env != nullptr && env->sources.http) return env->sources.http;
  return common::curl_http_client();
}

void set_menu_error(ecs::World& world, std::string error) {
  if (auto* menu = world.get_resource<SwarmMenuState>()) menu->error = std::move(error);
}

void clear_connection_records(ecs::World& world) {
  if (world.has_resource<EngineApi>()) world.remove_resource<EngineApi>();
  if (world.has_resource<ConnectedSpawnTarget>()) world.remove_resource<ConnectedSpawnTarget>();
}

void dial(ecs::World& world, SwarmSwitch& sw) {
  sw.phase = SwitchPhase::Connecting;
  if (!begin_connect(world, *sw.target, ConnectOrigin::Switch)) {
    switch_failed(world, *sw.target, "the client cannot connect (no connection environment)");
  }
}

// Items 5 to 7 of a local engine's start failed: the teardown stands.
void fail_local(ecs::World& world, SwarmSwitch& sw, const std::string& name, std::string error) {
  sw.phase = SwitchPhase::Failed;
  sw.error = error;
  auto& conn = world.init_resource<common::SwarmConnection>();
  conn.name = name;
  conn.client.reset();
  clear_connection_records(world);
  set_menu_error(world, std::move(error));
}

void start_engine(ecs::World& world, SwarmSwitch& sw) {
  auto& local = std::get<LocalTarget>(*sw.target);
  const std::string name = local.name;
  const std::string dir = local.data_dir ? *local.data_dir : new_local_data_dir(name);
  const auto* env = env_of(world);
  const auto records = env != nullptr && env->sources.store.load ? env->sources.store.load()
                                                                 : std::vector<files::SwarmEntry>{};
  auto ports = assign_local_ports(local.engine_bind, webhook_host(local), ports_of_other_swarms(records, name));
  if (!ports) {
    base::write_stderr_line(fmt::format("[swarm] could not assign ports for '{}': {}", name, ports.error()));
    return fail_local(world, sw, name, ports.error());
  }
  auto engine = spawn_local_engine(name, dir, ports->first, ports->second);
  if (!engine) {
    base::write_stderr_line(fmt::format("[swarm] could not spawn local engine '{}': {}", name, engine.error()));
    return fail_local(world, sw, name, engine.error());
  }
  out_line(fmt::format("[swarm] local engine '{}' started (pid {})", name, (*engine)->pid()));
  local.engine_bind = ports->first.to_string();
  local.webhook_bind = ports->second.to_string();
  local.data_dir = dir;
  sw.phase = SwitchPhase::WaitingForHttp;
  std::shared_ptr<LocalEngine> started = std::move(*engine);
  sw.starting = started;
  sw.starting_dir = dir;
  common::spawn_worker("gui-engine-wait", [tx = sw.tx, gen = sw.generation, http = http_of(world),
                                           started](std::stop_token stop) {
    auto ready = wait_for_engine_http(*http, started->webhook_bind(), kEngineReadyLimit, true, stop);
    EngineStep step{gen, false, ready.ok(), ready ? "" : ready.error(), started};
    // An engine that never answered is stopped here, off the frame; when the
    // client is ending, within the workers' join bound (the engine has its
    // SIGTERM either way).
    if (!ready) stop.stop_requested() ? started->stop(common::kWorkerJoinBound * 3 / 4) : started->stop();
    tx.send(std::move(step));
  });
}

void ensure_local_engine(ecs::World& world, SwarmSwitch& sw) {
  auto& local = std::get<LocalTarget>(*sw.target);
  // Its engine is still coming up from an earlier switch: wait for that one
  // rather than start a second on the same folder.
  if (sw.starting && sw.starting->name() == local.name) {
    local.engine_bind = sw.starting->engine_bind().to_string();
    local.webhook_bind = sw.starting->webhook_bind().to_string();
    local.data_dir = sw.starting_dir;
    sw.phase = SwitchPhase::WaitingForHttp;
    return;
  }
  for (auto& engine : world.init_resource<LocalEngines>().engines) {
    if (engine->name() == local.name && !engine->exited()) return dial(world, sw);
  }
  auto addr = net::parse_socket_addr(webhook_host(local));
  if (!addr) return start_engine(world, sw);
  sw.phase = SwitchPhase::ProbingEngine;
  common::spawn_worker("gui-probe", [tx = sw.tx, gen = sw.generation, http = http_of(world),
                                     addr = *addr](std::stop_token stop) {
    auto live = wait_for_engine_http(*http, addr, kEngineProbeLimit, false, stop);
    tx.send(EngineStep{gen, true, live.ok(), live ? "" : live.error(), nullptr});
  });
}

void take_step(ecs::World& world, SwarmSwitch& sw, EngineStep& step) {
  // An engine the client started stays the client's to stop, even when the
  // switch it was started for was superseded.
  if (step.engine && step.ok) world.init_resource<LocalEngines>().engines.push_back(step.engine);
  const bool awaited = step.engine != nullptr && step.engine == sw.starting;
  const std::string dir = awaited ? sw.starting_dir : "";
  if (awaited) sw.starting.reset();
  auto* local = sw.target ? std::get_if<LocalTarget>(&*sw.target) : nullptr;
  if (local == nullptr) return;
  const bool current = step.generation == sw.generation ||
                       (awaited && sw.phase == SwitchPhase::WaitingForHttp && local->name == step.engine->name());
  if (!current) return;
  if (step.probe) {
    if (!step.ok) return start_engine(world, sw);
    out_line(fmt::format("[swarm] local '{}': engine already live at http://{}, dialing it", local->name,
                         webhook_host(*local)));
    return dial(world, sw);
  }
  const std::string& name = local->name;
  if (!step.ok) {
    base::write_stderr_line(fmt::format("[swarm] local engine '{}' never came up: {}", name, step.error));
    return fail_local(world, sw, name, step.error);
  }
  if (auto saved = persist_local_binds(dir, step.engine->engine_bind(), step.engine->webhook_bind()); !saved) {
    base::write_stderr_line(fmt::format("[swarm] '{}': could not persist binds to config.toml: {}", name, saved.error()));
  }
  const auto* env = env_of(world);
  if (env != nullptr && env->sources.store.record_local_binds) {
    auto recorded = env->sources.store.record_local_binds(name, step.engine->engine_bind().to_string(),
                                                          step.engine->webhook_bind().to_string(), dir);
    if (!recorded) {
      base::write_stderr_line(
          fmt::format("[swarm] '{}': could not persist binds to swarms.toml: {}", name, recorded.error()));
    }
  }
  dial(world, sw);
}

void start_switch(ecs::World& world, SwarmSwitch& sw, ConnectTarget target) {
  const std::string name = common::target_name(target);
  ++sw.generation;
  sw.target = std::move(target);
  sw.error.clear();
  cancel_connect(world);
  auto& conn = world.init_resource<common::SwarmConnection>();
  const std::string previous = conn.name;
  out_line(fmt::format("[swarm] connect request \u2192 '{}'", name));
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
      out_line(fmt::format("[swarm] parked {} live session(s) for board '{}' \u2014 PTYs kept alive across the switch",
                           parked, previous));
    }
  }
  if (hooks != nullptr) {
    for (auto& reset : hooks->on_teardown) reset(world);
  }
  if (hooks != nullptr && hooks->parking) {
    if (auto back = hooks->parking->reattach(world, name)) {
      out_line(fmt::format(
          "[swarm] re-attached {} live session(s) to board '{}' ({} had exited while parked \u2192 fresh host)",
          back->reattached, name, back->exited));
    }
  }
  out_line(fmt::format("[swarm] tore down previous connection ({} replicated entities cleared)", cleared));

  auto& reconnect = world.init_resource<common::ReconnectState>();
  reconnect.client.reset();
  reconnect.attempts = 1;
  reconnect.connected = false;
  reconnect.gave_up = false;
  reconnect.deadline.reset();

  const auto* local = std::get_if<LocalTarget>(&*sw.target);
  if (local != nullptr && !local->attach_only) return ensure_local_engine(world, sw);
  dial(world, sw);
}

}  // namespace

SwarmSwitch::SwarmSwitch() {
  auto [s, r] = base::make_channel<EngineStep>();
  tx = std::move(s);
  rx = std::make_shared<base::Receiver<EngineStep>>(std::move(r));
}

std::string switch_banner(const SwarmSwitch& s) {
  const std::string name = s.target ? common::target_name(*s.target) : "";
  switch (s.phase) {
    case SwitchPhase::Idle: return "";
    case SwitchPhase::ProbingEngine: return fmt::format("'{}': looking for its engine\u2026", name);
    case SwitchPhase::WaitingForHttp: return fmt::format("'{}': starting the local engine\u2026", name);
    case SwitchPhase::Connecting: return fmt::format("'{}': connecting\u2026", name);
    case SwitchPhase::Connected: return fmt::format("'{}': connected", name);
    case SwitchPhase::Failed: return fmt::format("'{}': {}", name, s.error);
  }
  return "";
}

void process_connect_requests(ecs::World& world) {
  auto& sw = world.init_resource<SwarmSwitch>();
  if (auto* request = world.get_resource<common::ConnectRequest>()) {
    if (auto target = request->take()) start_switch(world, sw, std::move(*target));
  }
  while (auto step = sw.rx->try_recv()) take_step(world, sw, *step);
}

void retry_switch(ecs::World& world, SwarmSwitch& sw) {
  const auto* local = sw.target ? std::get_if<LocalTarget>(&*sw.target) : nullptr;
  if (local != nullptr && !local->attach_only) return ensure_local_engine(world, sw);
  if (!sw.target) return;
  sw.phase = SwitchPhase::Connecting;
  begin_connect(world, *sw.target, ConnectOrigin::Switch);
}

void switch_connected(ecs::World& world, const ConnectTarget& target, const std::string& ws_url, ecs::Entity link) {
  auto& sw = world.init_resource<SwarmSwitch>();
  sw.phase = SwitchPhase::Connected;
  const std::string& name = common::target_name(target);
  if (const auto* env = env_of(world)) {
    if (env->sources.store.touch_last_connected) env->sources.store.touch_last_connected(name);
    env->log.info("[swarm] connected to '{}' at {} (client {})", name, ws_url, link);
  }
}

void switch_failed(ecs::World& world, const ConnectTarget& target, const std::string& error) {
  auto& sw = world.init_resource<SwarmSwitch>();
  sw.phase = SwitchPhase::Failed;
  sw.error = error;
  const std::string& name = common::target_name(target);
  connection_event(world, "ERROR", "connect", fmt::format("event=connect-failed swarm={} detail={}", name, error));
  set_menu_error(world, error);
  world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
  if (world.has_resource<ConnectedSpawnTarget>()) world.remove_resource<ConnectedSpawnTarget>();
}

namespace {
void poll_swarm_menu_system(ecs::World& world) {
  auto* menu = world.get_resource<SwarmMenuState>();
  if (menu == nullptr || menu->logins_in_flight == 0) return;
  poll_swarm_menu(*menu, world.init_resource<common::ConnectRequest>().target);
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
  const bool risky = name.empty() || name == "." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                     name.find("..") != std::string::npos;
  if (!risky) return name;
  // One path component whatever the name holds: the characters that could
  // leave the swarms folder, and the escape itself, are percent-encoded.
  std::string out;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '.' || c == '%') out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else out += c;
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
