#include "vumo/gui/connection/status_systems.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/connection/text.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::connection {

OperatorApi operator_api_for(const common::SwarmConnection* connection, const EngineApi* engine_api) {
  std::optional<std::string> swarm;
  if (connection != nullptr && connection->client) swarm = connection->name;
  OperatorApi out;
  if (engine_api != nullptr && engine_api->target) {
    const auto& t = *engine_api->target;
    const std::string suffix =
        t.key_source == KeySource::ConfigKey ? "" : fmt::format(" \u00b7 auth: {}", key_source_name(t.key_source));
    out.label = swarm ? fmt::format("swarm '{}' @ {}{}", *swarm, t.base_url, suffix)
                      : fmt::format("standalone @ {}{}", t.base_url, suffix);
    out.target = OperatorApiTarget{t.base_url, t.api_key};
    return out;
  }
  if (swarm) {
    out.label = fmt::format("swarm '{}' (API target unresolved)", *swarm);
    out.target = fmt::format(
        "refusing to query: connected to swarm '{}' but its API target is unresolved \u2014 falling back to the local "
        "default engine would read/write a DIFFERENT swarm's data",
        *swarm);
    return out;
  }
  auto config = client_config();
  std::string url;
  if (auto env = common::env_text("VUMO_ENGINE_URL"))
    url = *env;
  else if (config && config->webhook_bind && !config->webhook_bind->empty())
    url = "http://" + *config->webhook_bind;
  else
    url = "http://127.0.0.1:7777";
  std::optional<std::string> key = common::env_text("VUMO_API_KEY");
  if (!key && config && config->api_key && !config->api_key->empty()) key = config->api_key;
  if (!key) {
    out.label = "no engine";
    out.target = std::string("no engine API key (start the engine, or set VUMO_API_KEY)");
    return out;
  }
  const std::string base(strip_trailing_slashes(url));
  out.label = fmt::format("standalone @ {}", base);
  out.target = OperatorApiTarget{base, *key};
  return out;
}

void refresh_operator_api(ecs::World& world) {
  OperatorApi next = operator_api_for(world.get_resource<common::SwarmConnection>(), world.get_resource<EngineApi>());
  // A swarm chosen but not (yet) connected: the panels wait for it rather
  // than reading the standalone engine, which may be another swarm's.
  const auto* sw = world.get_resource<SwarmSwitch>();
  if (sw != nullptr && sw->target && sw->phase != SwitchPhase::Connected && sw->phase != SwitchPhase::Idle) {
    const std::string& name = common::target_name(*sw->target);
    next = OperatorApi{fmt::format("swarm '{}' (not connected)", name),
                       fmt::format("refusing to query: not connected to swarm '{}'", name)};
  }
  auto* now = world.get_resource<OperatorApi>();
  if (now != nullptr && *now == next) return;
  world.insert_resource(std::move(next));
}

void print_status_changes(ecs::World& world) {
  auto view = world.view<const protocol::NodeId, const protocol::AgentStatus>();
  view.changed<protocol::AgentStatus>();
  bool printed = false;
  for (auto [e, id, status] : view) {
    const auto names = enum_names(protocol::AgentStatus{});
    const auto index = static_cast<size_t>(status);
    std::fputs(fmt::format("[NET] STATUS {} -> {}\n", id.value, index < names.size() ? names[index] : "?").c_str(),
               stdout);
    printed = true;
  }
  if (printed) std::fflush(stdout);
}

common::MicPermission microphone_permission() { return common::MicPermission::Authorized; }

void prime_mic_permission(ecs::World& world, bool& done) {
  if (done) return;
  done = true;
  if (const auto* env = world.get_resource<ConnectEnv>()) {
    env->log.info("[stt] microphone permission at load: {}", common::mic_permission_text(microphone_permission()));
  }
}

}  // namespace vumo::gui::connection
