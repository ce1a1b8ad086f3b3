#include "vumo/gui/app/client_plugin.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cstdio>

#include <fmt/format.h>

#include "vumo/core/data_dir.hpp"
#include "vumo/gui/account/access_token.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/voice/comms_status.hpp"
#include "vumo/gui/connection/box_sessions.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/panels/engine_gauge.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/protocol_guard.hpp"
#include "vumo/net/link_client_app.hpp"

namespace vumo::gui::app {
namespace {

using common::SwarmConnection;

bool has_arg(const ecs::World& world, std::string_view arg) {
  const auto* args = world.get_resource<ProcessArgs>();
  return args != nullptr && std::find(args->args.begin(), args->args.end(), arg) != args->args.end();
}

struct HasConnected {
  bool value = false;
};

// Standalone, the rule reads config.toml: four times a second is enough.
void refresh_operator_api_system(ecs::World& world, ecs::Local<uint32_t> frames) {
  if ((*frames)++ % 16 == 0) connection::refresh_operator_api(world);
}

}  // namespace

bool comms_enabled() {
  const char* v = std::getenv("JAXO_COMMS");
  return v == nullptr || std::strcmp(v, "0") != 0;
}

void client_startup(ecs::World& world) {
  if (has_arg(world, "--headless-switch") || has_arg(world, "--headless-new-local")) {
    world.insert_resource(SwarmConnection{});
    return;
  }
  const auto* gate = world.get_resource<common::LoginGate>();
  if (gate != nullptr && gate->waiting) {
    if (const auto* log = world.get_resource<GuiLog>()) {
      log->log.info("[gui] login gate active — deferring auto-connect until sign-in");
    }
    world.insert_resource(SwarmConnection{});
    return;
  }
  connection::start_initial_connect(world);
}

void persist_preferred_harness(ecs::World& world, ecs::Local<std::optional<std::string>> last) {
  const auto* cfg = world.get_resource<files::UiCfg>();
  if (cfg == nullptr) return;
  const std::string& harness = cfg->config.preferred_harness;
  if (*last && **last == harness) return;
  const bool first = !last->has_value();
  *last = harness;
  if (first) return;
  auto dir = core::resolve_data_dir();
  if (!dir) return;
  files::save_ui_config(cfg->config, dir->root);
  std::fputs(fmt::format("[gui] saved harness preference '{}' for newly placed agents\n", harness).c_str(), stdout);
  std::fflush(stdout);
}

void GuiClientPlugin::build(ecs::App& app) {
  const auto* log = app.world().get_resource<GuiLog>();
  const base::Log client_log = log != nullptr ? log->log : base::Log();
  if (auto linked = net::add_link_client(app); !linked)
    client_log.error("[gui] the client link cannot be built: {}", linked.error());
  // The signed-in operator's control-plane token: the login gate waits for it
  // and a hosted box trades it for an engine session.
  // The registry file the entry put in; a world without one (a test's) gets
  // one opened from the environment, which its connect workers share too.
  auto env = connection::connect_env_from_process(client_log, files::swarm_registry_of(app.world()),
                                                  app.world().init_resource<account::AccessToken>(),
                                                  app.world().init_resource<account::HostedBoxes>());
  env.refusal_guard = panels::protocol_guard;
  app.init_resource<connection::ConnectEnv>(std::move(env));
  app.init_resource<connection::ConnectWorker>();
  app.add_system(ecs::Startup, "client_startup", client_startup);
  app.add_system(ecs::PreUpdate, "receive_connect_outcome", connection::receive_connect_outcome);
  app.add_system(ecs::Update, "watch_link_teardown", connection::watch_link_teardown);
  connection::add_swarm_switching(app);
  app.add_system(ecs::Update, "refresh_operator_api", refresh_operator_api_system);
  app.add_system(ecs::Update, "print_status_changes", connection::print_status_changes);
  app.add_system(ecs::Update, "receive_log_lines", panels::receive_log_lines);
  app.add_system(ecs::Update, "poll_engine_gauge", panels::poll_engine_gauge_system);
  app.init_resource<common::ClientLog>();
  app.init_resource<common::ConnectRequest>();
  app.init_resource<common::PublishRequest>();
  app.init_resource<HasConnected>();
  app.init_resource<common::ReconnectState>();
  auto& auth = app.world().init_resource<account::Auth>();
  auth.access_token = app.world().init_resource<account::AccessToken>();
  auth.hosted_boxes = app.world().init_resource<account::HostedBoxes>();
  auth.forget_box_sessions = [cache = app.world().get_resource<connection::ConnectEnv>()->sources.cache] {
    cache->clear();
  };
  if (const auto* log = app.world().get_resource<GuiLog>())
    app.init_resource<account::AccountLog>(account::AccountLog{log->log});
  // A sign-in or refresh that lands this frame releases the gated first
  // connection in the same frame.
  app.add_systems(ecs::Update,
                  ecs::group(ecs::make_system("refresh_auth_if_stale", account::refresh_auth_if_stale_system),
                             ecs::make_system("poll_auth", account::poll_auth_system),
                             ecs::make_system("connect_when_authed", connection::connect_when_authed))
                      .chain());
  app.world().init_resource<account::BlueprintClient>().access_token =
      app.world().init_resource<account::AccessToken>();
  app.add_system(ecs::Update, "drain_blueprint_events", account::drain_blueprint_events_system);
  account::add_org_windows(app);
  account::add_billing(app);
  canvas::add_canvas(app, client_log);
  if (!comms_enabled()) return;
  app.init_resource<voice::Comms>();
}

}  // namespace vumo::gui::app
