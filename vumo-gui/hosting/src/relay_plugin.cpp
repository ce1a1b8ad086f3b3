#include "vumo/gui/hosting/relay_plugin.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/hosting/plugin.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::hosting {
namespace {

namespace pc = protocol;

void to_stderr(std::string_view line) {
  std::fputs(fmt::format("{}\n", line).c_str(), stderr);
  std::fflush(stderr);
}

struct Outgoing {
  std::string line;
  net::Cmd cmd;
};

Outgoing outgoing(RelayCommand item) {
  return std::visit(
      [](auto&& c) -> Outgoing {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, relay::Send>) {
          return {fmt::format("[gui] relay -> Cmd::Prompt {} -> {}", c.from, c.to),
                  net::Cmd{net::cmd::Prompt{c.from, c.to, c.content}}};
        } else if constexpr (std::is_same_v<T, relay::Run>) {
          return {fmt::format("[gui] relay -> Cmd::InvokeScript {} -> {}", c.from, c.script),
                  net::Cmd{net::cmd::InvokeScript{c.from, c.script, c.input}}};
        } else if constexpr (std::is_same_v<T, relay::SetScriptModule>) {
          return {fmt::format("[gui] relay -> Cmd::SetScriptModule {}", c.id),
                  net::Cmd{net::cmd::SetScriptModule{c.id, c.wasm_b64}}};
        } else if constexpr (std::is_same_v<T, relay::RunScript>) {
          return {fmt::format("[gui] relay -> Cmd::RunScript {}", c.id), net::Cmd{net::cmd::RunScript{c.id, c.input}}};
        } else {
          net::cmd::PlaceFromTemplate place;
          place.template_id = c.template_id;
          place.id = c.id;
          place.gx = c.gx;
          place.gy = c.gy;
          place.orientation = pc::Direction::Right;
          return {fmt::format("[gui] relay -> Cmd::PlaceFromTemplate {} -> {}", c.template_id, c.id),
                  net::Cmd{std::move(place)}};
        }
      },
      std::move(item));
}

}  // namespace

void insert_relay_resources(ecs::World& world, RelayHub& hub) {
  world.insert_resource(RelayRx{std::move(hub.rx)});
  world.insert_resource(RelayAgents{hub.shared.agents});
  world.insert_resource(RelayResults{hub.shared.results});
  world.insert_resource(RelayServed{hub.shared.serving});
}

void drain_relay_sends_system(ecs::World& world) {
  auto* rx = world.get_resource<RelayRx>();
  if (rx == nullptr) return;
  // Without a link the requests wait in the channel, in their order.
  const auto link = client_link(world);
  if (!link) return;
  for (auto& item : rx->rx.drain()) {
    auto out = outgoing(std::move(item));
    to_stderr(out.line);
    if (auto sent = replication::send_message(world, *link, net::kCmdChannel, out.cmd); !sent) {
      to_stderr(fmt::format("[gui] sending up the link failed: {}", sent.error()));
    }
  }
}

void publish_relay_agents_system(ecs::World& world) {
  auto* agents = world.get_resource<RelayAgents>();
  // A quiet board gives the same rows: no copy of every name each frame.
  if (agents == nullptr || !world.touched_since_last_run<pc::NodeId, pc::NodeName, pc::AgentStatus>()) return;
  std::vector<RelayAgent> rows;
  for (auto [e, id, name, status] : world.view<const pc::NodeId, const pc::NodeName, const pc::AgentStatus>()) {
    rows.push_back(RelayAgent{id.value, name.value, std::string(enum_names(status)[static_cast<size_t>(status)])});
  }
  agents->table->publish(std::move(rows));
}

void publish_relay_results_system(ecs::World& world) {
  auto* results = world.get_resource<RelayResults>();
  if (results == nullptr || !world.touched_since_last_run<pc::NodeId, pc::ScriptResult>()) return;
  std::vector<RelayResult> rows;
  for (auto [e, id, result] : world.view<const pc::NodeId, const pc::ScriptResult>()) {
    rows.push_back(RelayResult{id.value, result.output, result.seq, result.ok});
  }
  results->table->publish(std::move(rows));
}

// Agents started before the socket serves get no VUMO_SOCKET: none would
// answer on it.
void adopt_relay_socket_path_system(ecs::World& world) {
  auto* served = world.get_resource<RelayServed>();
  auto* env = world.get_resource<HostingEnv>();
  if (served == nullptr || env == nullptr || !env->socket_path.empty()) return;
  if (auto path = served->serving->path()) env->socket_path = *path;
}

void SocketRelayPlugin::build(ecs::App& app) {
  RelayHub hub = make_relay_hub(to_stderr);
  ecs::World& world = app.world();
  insert_relay_resources(world, hub);
  common::spawn_worker(
      "gui-relay", [path = path_.value_or(engine_socket_path()), relay = hub.shared,
                    limits = limits_](std::stop_token stop) { run_socket_relay_listener(path, relay, limits, stop); });
  app.add_systems(ecs::Update, ecs::group(ecs::make_system("publish_relay_agents", publish_relay_agents_system),
                                          ecs::make_system("publish_relay_results", publish_relay_results_system),
                                          ecs::make_system("drain_relay_sends", drain_relay_sends_system),
                                          ecs::make_system("adopt_relay_socket_path", adopt_relay_socket_path_system))
                                   .chain());
}

}  // namespace vumo::gui::hosting
