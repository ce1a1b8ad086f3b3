#include "vumo/gui/connection/connect_systems.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/theme.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/local_engine.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/netlink/registry.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"
#include "vumo/base/log.hpp"

namespace vumo::gui::connection {
namespace {

namespace pc = protocol;

std::optional<std::string> superseded_by_of(const SwarmStore& store, const std::string& name) {
  if (!store.load) return std::nullopt;
  auto entry = find_swarm(store.load(), name);
  return entry ? entry->superseded_by : std::nullopt;
}

// Runs on the worker: everything that blocks.
ConnectOutcome run_connect(const SessionSources& sources, ConnectOutcome out, const std::string& fingerprint,
                           std::chrono::milliseconds link_timeout, std::stop_token stop) {
  const common::ConnectTarget& target = out.target;
  auto plan = connect_to_swarm(sources, target, stop);
  if (!plan) {
    out.error = plan.error();
    return out;
  }
  if (stop.stop_requested()) {
    out.error = "stopped";
    return out;
  }
  out.engine_api = engine_api_for_target(sources, target, plan->session_token);
  out.superseded_by = superseded_by_of(sources.store, common::target_name(target));
  auto link = netlink::LinkClient::connect(plan->ws_url, fingerprint, plan->connect_token,
                                           net::link_client_options(link_timeout));
  if (!link) {
    out.link_failed = true;
    out.error = fmt::format("link to {} {}: {}", plan->ws_url, link.error().refused ? "refused" : "failed",
                            link.error().reason);
    if (link.error().refused) out.refusal = link.error().reason;
    return out;
  }
  out.link = std::move(*link);
  out.plan = std::move(*plan);
  return out;
}

void connected(ecs::World& world, ConnectOutcome& out) {
  const auto* env = world.get_resource<ConnectEnv>();
  const std::string& name = common::target_name(out.target);
  const uint64_t client_id = out.link->client_id();
  const ecs::Entity link = net::attach_link_client(world, out.link);
  const std::string principal = out.plan->principal ? *out.plan->principal : anonymous_principal();
  base::write_stdout_line(fmt::format("[NET] presence identity: principal={} client_id={}", principal, client_id));
  world.insert_resource(LocalClientId{client_id});
  world.init_resource<common::ReconnectState>().on_dial(link);
  world.insert_resource(common::SwarmConnection{name, out.superseded_by, link});
  world.insert_resource(EngineApi{out.engine_api});
  world.insert_resource(spawn_target_for(out.target));
  env->log.info("[gui] dialing engine at {} (client entity {}, swarm '{}')", out.plan->ws_url, link, name);
  presence_on_connect(world, client_id, principal);
  auto& reconnect = world.init_resource<common::ReconnectState>();
  reconnect.connected = true;
  reconnect.escalations = 0;
  // A lost link is redialled as it was asked for, not as it was found.
  auto& watch = world.init_resource<RedialWatch>();
  const auto* sw = world.get_resource<SwarmSwitch>();
  watch.target = out.origin == ConnectOrigin::Switch && sw != nullptr && sw->requested ? *sw->requested : out.target;
  watch.lost_at.reset();
  if (out.origin == ConnectOrigin::Switch) switch_connected(world, out.target, out.plan->ws_url, link);
}

bool started_here(ecs::World& world, const common::ConnectTarget& target) {
  const auto* local = std::get_if<common::LocalTarget>(&target);
  const auto* engines = world.get_resource<LocalEngines>();
  if (local == nullptr || local->attach_only || engines == nullptr) return false;
  return std::any_of(engines->engines.begin(), engines->engines.end(),
                     [&](const auto& e) { return e->name() == local->name; });
}

void failed(ecs::World& world, const ConnectOutcome& out) {
  const std::string& name = common::target_name(out.target);
  const auto* env = world.get_resource<ConnectEnv>();
  // A refusal the guard took over (another protocol revision) is torn down
  // by the mismatch handler and never retried.
  const bool taken_over =
      out.refusal && env != nullptr && env->refusal_guard && env->refusal_guard(world, *out.refusal);
  if (out.origin == ConnectOrigin::Switch) {
    switch_failed(world, out.target, out.error);
    // The engine this client started for a local swarm may be ending (its
    // link drops before its end can be reaped): the retry starts it again.
    // A lost link is redialled whatever the failure, until it is back.
    const auto* sw = world.get_resource<SwarmSwitch>();
    const bool redial = sw != nullptr && sw->redial;
    if ((out.link_failed || started_here(world, out.target) || redial) && !taken_over) note_cold_failure(world, name);
    return;
  }
  if (taken_over) {
    world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
    return;
  }
  base::write_stderr_line(fmt::format("[gui] initial connect to '{}' failed: {}", name, out.error));
  if (std::holds_alternative<common::RemoteTarget>(out.target) && common::target_attach_only(out.target)) {
    // The connect variable names the one engine to use: no other one (least
    // of all a local engine in the operator's data folder) stands in.
    base::write_stderr_line(
        fmt::format("[gui] FATAL: {} set but connect-info failed: {}", "VUMO_CONNECT_URL", out.error));
    world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
    world.send_event(ecs::AppExit{1});
    return;
  }
  world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
}

}  // namespace

std::string anonymous_principal() {
  if (auto user = common::env_text("VUMO_USER")) return "anon:" + *user;
  if (auto host = common::env_text("HOSTNAME")) return "anon:" + *host;
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string("anon:") + host;
  return "anon:local";
}

ConnectEnv connect_env_from_process(base::Log log, std::shared_ptr<files::SwarmRegistryFile> file,
                                    const account::AccessToken& access_token,
                                    const account::HostedBoxes& hosted_boxes) {
  ConnectEnv env;
  env.sources.http = common::curl_http_client();
  env.sources.access_token = [access_token] { return access_token.get(); };
  env.sources.hosted_boxes = [hosted_boxes] { return hosted_boxes.get(); };
  env.sources.store = registry_store(std::move(file));
  env.log = std::move(log);
  return env;
}

bool begin_connect(ecs::World& world, const common::ConnectTarget& target, ConnectOrigin origin) {
  auto& worker = world.init_resource<ConnectWorker>();
  const auto* env = world.get_resource<ConnectEnv>();
  const auto* protocol = world.get_resource<netlink::ProtocolRegistry>();
  if (env == nullptr || protocol == nullptr) return false;
  const std::string& name = common::target_name(target);
  worker.in_flight = name;
  worker.since = std::chrono::steady_clock::now();
  ConnectOutcome start{target, origin, ++worker.generation, std::nullopt, nullptr, std::nullopt, std::nullopt, {}};
  base::write_stdout_line(fmt::format("[gui] connecting to {} \u2026", name));
  common::spawn_worker("gui-connect", [tx = worker.tx, sources = env->sources, start = std::move(start),
                                       fingerprint = protocol->fingerprint(),
                                       timeout = env->link_connect_timeout](std::stop_token stop) {
    ConnectOutcome out = run_connect(sources, start, fingerprint, timeout, stop);
    if (stop.stop_requested()) return;  // the run is ending: nobody takes it
    tx.send(std::move(out));
  });
  return true;
}

void start_initial_connect(ecs::World& world) {
  const auto* env = world.get_resource<ConnectEnv>();
  if (env == nullptr) return;
  common::ConnectTarget target = initial_connect_target(env->sources.store, env->log);
  const std::string name = common::target_name(target);
  if (common::target_attach_only(target)) {
    world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
    begin_connect(world, target);
    return;
  }
  env->log.info("[gui] auto-connecting to swarm '{}' (spawn-capable)", name);
  world.insert_resource(common::SwarmConnection{name, std::nullopt, std::nullopt});
  world.init_resource<common::ConnectRequest>().replace(std::move(target));
}

void connect_when_authed(ecs::World& world) {
  auto* gate = world.get_resource<common::LoginGate>();
  const auto* env = world.get_resource<ConnectEnv>();
  if (gate == nullptr || !gate->waiting || env == nullptr) return;
  if (!env->sources.access_token || !env->sources.access_token()) return;
  gate->waiting = false;
  env->log.info("[gui] signed in \u2014 starting the initial connect");
  start_initial_connect(world);
}

void cancel_connect(ecs::World& world) {
  auto& worker = world.init_resource<ConnectWorker>();
  ++worker.generation;
  worker.in_flight.reset();
}

void receive_connect_outcome(ecs::World& world) {
  auto* worker = world.get_resource<ConnectWorker>();
  if (worker == nullptr) return;
  auto out = worker->rx->try_recv();
  if (!out) return;
  if (out->generation != worker->generation) {
    if (out->link) out->link->close();  // a switch superseded it
    return;
  }
  worker->in_flight.reset();
  if (out->link)
    connected(world, *out);
  else
    failed(world, *out);
}

void watch_link_teardown(ecs::World& world) {
  const auto* conn = world.get_resource<common::SwarmConnection>();
  if (conn == nullptr || !conn->client) return;
  const ecs::Entity link = *conn->client;
  const bool gone = !world.alive(link) || world.has<transport::Disconnected>(link);
  if (!gone) return;
  if (world.has_resource<EngineApi>()) world.remove_resource<EngineApi>();
  if (world.has_resource<ConnectedSpawnTarget>()) world.remove_resource<ConnectedSpawnTarget>();
}

std::array<uint8_t, 3> presence_colour(uint64_t client_id) {
  return theme::rgb(theme::kClients[client_id % theme::kClients.size()]);
}

void presence_on_connect(ecs::World& world, uint64_t client_id, const std::string& shown_label) {
  for ([[maybe_unused]] auto [e, meta] : world.view<const pc::CursorMeta>().with<replication::Replicate>()) return;
  base::write_stdout_line(
      fmt::format("[NET] presence: spawning local cursor ({}, client_id {})", shown_label, client_id));
  world.spawn(pc::CursorPos{0, 0}, pc::CursorMeta{client_id, "", presence_colour(client_id)}, pc::CursorDrag{},
              pc::CursorMarquee{}, replication::Replicate{});
}

}  // namespace vumo::gui::connection
