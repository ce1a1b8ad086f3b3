#include "vumo/engine/startup/cloud_bodies_start.hpp"

#include <cstdlib>
#include <string_view>

#include "vumo/base/setting_env.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/startup/body_stderr_pump.hpp"
#include "vumo/engine/startup/child_environment.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::engine::startup {

void install_cloud_bodies(ecs::App& app, const LogFn& log) {
  cloud::SpawnerHooks hooks;
  // Children get the allow-list plus what the spawner passes: never the
  // engine's vault key, owner password or API key.
  hooks.child_env = [](const cloud::EnvPairs& set) {
    ChildEnvOptions options;
    options.set = set;
    return child_environment(options);
  };
  auto pumps = std::make_shared<BodyStderrPumps>();
  hooks.pump_stderr = [pumps, log](const std::string& agent, const std::filesystem::path& dir, int fd) {
    if (auto r = pumps->spawn(agent, dir, fd); !r) log(LogLevel::kWarning, "[engine] " + r.error());
  };
  hooks.log_dir = sink::resolve_log_dir();
  hooks.log = log;
  hooks.fs_allow = cloud::body_fs_allow_from_env();
  hooks.program_dir = cloud::own_program_dir();

  std::unique_ptr<cloud::BodySpawner> spawner;
  // The webhook server's start says which spawner was chosen.
  if (base::env_raw("VUMO_BODY_SPAWNER") == std::optional<std::string>("docker")) {
    spawner = cloud::make_docker_spawner(cloud::docker_spawner_config(), std::move(hooks));
  } else {
    spawner = cloud::make_shim_spawner(std::move(hooks));
  }
  cloud::CloudBodies bodies(std::move(spawner), std::make_unique<cloud::ThreadBodyWorker>());
  bodies.bind_address = [](const ecs::World& w) -> std::optional<std::string> {
    const auto* bind = w.get_resource<WebhookBindInfo>();
    if (!bind) return std::nullopt;
    return bind->address;
  };
  // Before any agent wants a body: a missing program is one line now, and
  // the agents show a failed body instead of dying one after another.
  cloud::check_body_programs(bodies, log);
  app.insert_resource(std::move(bodies));
}

void stop_cloud_bodies(ecs::App& app) { cloud::stop_cloud_bodies(app.world()); }

}  // namespace vumo::engine::startup
