// The local engine of a swarm switch: the engine the client started itself
// and that still runs is dialled; otherwise the data folder says whose
// engine it is (its listen file, its chain lock) and the HTTP port is
// probed only for an engine that holds the folder; an engine is started
// only where nothing holds the folder or the swarm's ports, and on a redial
// only in place of one this client started.
#include <fmt/format.h>

#include "swarm_switch_steps.hpp"
#include "vumo/base/log.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::connection::detail {
namespace {

using common::LocalTarget;

std::string folder_of(const LocalTarget& local) {
  return local.data_dir ? *local.data_dir : new_local_data_dir(local.name);
}

std::optional<net::SocketAddr> parsed_addr(const std::string& text) {
  auto addr = net::parse_socket_addr(text);
  if (!addr) return std::nullopt;
  return *addr;
}

bool started_here_before(ecs::World& world, const std::string& name) {
  for (const auto& engine : world.init_resource<LocalEngines>().engines) {
    if (engine->name() == name) return true;
  }
  return false;
}

// Why the engine may not be started on `got`: the port the swarm is known
// by was taken (the search moved off it). None when it was free, or an
// environment pin chose the port.
std::optional<std::string> moved_port(const char* what, const std::optional<std::string>& hint,
                                      const net::SocketAddr& got, const char* pin,
                                      const std::vector<uint16_t>& in_use) {
  if (env_socket_addr(pin)) return std::nullopt;
  if (!hint) return std::nullopt;
  auto want = net::parse_socket_addr(trim(*hint));
  if (!want || want->port == 0 || want->port == got.port) return std::nullopt;
  const bool registry = std::find(in_use.begin(), in_use.end(), want->port) != in_use.end();
  return fmt::format(
      "its {} port {} is held by {}: not starting its engine there, nor on other ports its agents and records do "
      "not know",
      what, want->port, registry ? "another swarm of the registry" : "another process");
}

void start_engine(ecs::World& world, SwarmSwitch& sw) {
  auto& local = std::get<LocalTarget>(*sw.target);
  const std::string name = local.name;
  const std::string dir = folder_of(local);
  const auto* env = env_of(world);
  const auto records =
      env != nullptr && env->sources.store.load ? env->sources.store.load() : std::vector<files::SwarmEntry>{};
  const auto in_use = ports_of_other_swarms(records, name);
  auto ports = assign_local_ports(local.engine_bind, webhook_host(local), in_use);
  if (!ports) {
    base::write_stderr_line(fmt::format("[swarm] could not assign ports for '{}': {}", name, ports.error()));
    return fail_local(world, sw, ports.error(), false);
  }
  auto moved = moved_port("engine/WS", local.engine_bind, ports->first, "VUMO_ENGINE_BIND", in_use);
  if (!moved) moved = moved_port("HTTP/webhook", webhook_host(local), ports->second, "VUMO_WEBHOOK_BIND", in_use);
  if (moved) {
    return fail_local(world, sw, *moved, true);
  }
  auto engine = spawn_local_engine(name, dir, ports->first, ports->second);
  if (!engine) {
    base::write_stderr_line(fmt::format("[swarm] could not spawn local engine '{}': {}", name, engine.error()));
    return fail_local(world, sw, engine.error(), false);
  }
  base::write_stdout_line(fmt::format("[swarm] local engine '{}' started (pid {})", name, (*engine)->pid()));
  local.engine_bind = ports->first.to_string();
  local.webhook_bind = ports->second.to_string();
  local.data_dir = dir;
  set_phase(sw, SwitchPhase::WaitingForHttp);
  std::shared_ptr<LocalEngine> started = std::move(*engine);
  sw.starting = started;
  sw.starting_dir = dir;
  common::spawn_worker(
      "gui-engine-wait", [tx = sw.tx, gen = sw.generation, http = http_of(world), started](std::stop_token stop) {
        auto ready = wait_for_engine_http(*http, started->webhook_bind(), kEngineReadyLimit, true, stop);
        EngineStep step{gen, false, ready.ok(), ready ? "" : ready.error(), started, {}};
        // An engine that never answered is stopped here, off the frame; when the
        // client is ending, within the workers' join bound (the engine has its
        // SIGTERM either way).
        if (!ready) stop.stop_requested() ? started->stop(common::kWorkerJoinBound * 3 / 4) : started->stop();
        tx.send(std::move(step));
      });
}

void found_live(ecs::World& world, SwarmSwitch& sw, LocalTarget& local) {
  base::write_stdout_line(
      fmt::format("[swarm] local '{}': engine already live at http://{}, dialing it", local.name, webhook_host(local)));
  dial(world, sw);
}

// The probe's answer: dial the engine that holds the swarm's folder, refuse
// what another process holds, start an engine where the rules allow one.
void after_probe(ecs::World& world, SwarmSwitch& sw, LocalTarget& local, const EngineStep& step) {
  if (const auto& listen = step.folder.listen) {
    local.webhook_bind = trim(listen->webhook_bind);
    local.engine_bind = trim(listen->engine_bind.value_or(""));
    return found_live(world, sw, local);
  }
  const std::string dir = folder_of(local);
  if (const auto& holder = step.folder.lock_holder) {
    if (step.ok) return found_live(world, sw, local);
    return fail_local(world, sw,
                      fmt::format("its data folder {} is in use by {} (its event chain is locked), but no engine "
                                  "answers at http://{}: not starting a second engine on it",
                                  dir, holder_text(*holder), webhook_host(local)),
                      true);
  }
  // Nothing holds the folder: whatever answers on the port serves another.
  if (step.ok) {
    return fail_local(world, sw,
                      fmt::format("http://{} answers, but no engine holds its data folder {}: that is another "
                                  "engine's port, so it is neither dialled nor used for an engine of its own",
                                  webhook_host(local), dir),
                      true);
  }
  if (sw.redial && !started_here_before(world, local.name)) {
    return fail_local(world, sw,
                      fmt::format("its engine, which this client did not start, is gone from {} and does not "
                                  "answer at http://{}: waiting for it to come back",
                                  dir, webhook_host(local)),
                      true);
  }
  start_engine(world, sw);
}

}  // namespace

void ensure_local_engine(ecs::World& world, SwarmSwitch& sw) {
  auto& local = std::get<LocalTarget>(*sw.target);
  // Its engine is still coming up from an earlier switch: wait for that one
  // rather than start a second on the same folder.
  if (sw.starting && sw.starting->name() == local.name) {
    local.engine_bind = sw.starting->engine_bind().to_string();
    local.webhook_bind = sw.starting->webhook_bind().to_string();
    local.data_dir = sw.starting_dir;
    set_phase(sw, SwitchPhase::WaitingForHttp);
    return;
  }
  for (auto& engine : world.init_resource<LocalEngines>().engines) {
    if (engine->name() == local.name && !engine->exited()) return dial(world, sw);
  }
  set_phase(sw, SwitchPhase::ProbingEngine);
  common::spawn_worker("gui-probe", [tx = sw.tx, gen = sw.generation, http = http_of(world), dir = folder_of(local),
                                     addr = parsed_addr(webhook_host(local))](std::stop_token stop) {
    EngineStep step{gen, true, false, "", nullptr, {}};
    step.folder = inspect_engine_folder(dir, *http, kListenCheckLimit, stop);
    if (!step.folder.listen && addr) {
      auto live = wait_for_engine_http(*http, *addr, kEngineProbeLimit, false, stop);
      step.ok = live.ok();
      if (!live) step.error = live.error();
    }
    tx.send(std::move(step));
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
  if (step.probe) return after_probe(world, sw, *local, step);
  const std::string& name = local->name;
  if (!step.ok) {
    base::write_stderr_line(fmt::format("[swarm] local engine '{}' never came up: {}", name, step.error));
    return fail_local(world, sw, step.error, false);
  }
  if (auto saved = persist_local_binds(dir, step.engine->engine_bind(), step.engine->webhook_bind()); !saved) {
    base::write_stderr_line(
        fmt::format("[swarm] '{}': could not persist binds to config.toml: {}", name, saved.error()));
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

}  // namespace vumo::gui::connection::detail
