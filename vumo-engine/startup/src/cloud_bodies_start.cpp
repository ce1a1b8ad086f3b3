#include "vumo/engine/startup/cloud_bodies_start.hpp"

#include <cstdlib>
#include <string_view>

#include "vumo/engine/agents/cloud_bodies.hpp"
#include "vumo/engine/startup/body_stderr_pump.hpp"
#include "vumo/engine/startup/child_environment.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::engine::startup {

void install_cloud_bodies(ecs::App& app, const LogFn& log) {
  agents::SpawnerHooks hooks;
  // Children get the allow-list plus what the spawner passes: never the
  // engine's vault key, owner password or API key.
  hooks.child_env = [](const agents::EnvPairs& set) {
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
  hooks.fs_allow = agents::body_fs_allow_from_env();
  hooks.program_dir = agents::own_program_dir();

  const char* choice = std::getenv("VUMO_BODY_SPAWNER");
  std::unique_ptr<agents::BodySpawner> spawner;
  // The webhook server's start says which spawner was chosen.
  if (choice && std::string_view(choice) == "docker") {
    spawner = agents::make_docker_spawner(agents::docker_spawner_config(), std::move(hooks));
  } else {
    spawner = agents::make_shim_spawner(std::move(hooks));
  }
  agents::CloudBodies bodies(std::move(spawner), std::make_unique<agents::ThreadBodyWorker>());
  bodies.bind_address = [](const ecs::World& w) -> std::optional<std::string> {
    const auto* bind = w.get_resource<WebhookBindInfo>();
    if (!bind) return std::nullopt;
    return bind->address;
  };
  // Before any agent wants a body: a missing program is one line now, and
  // the agents show a failed body instead of dying one after another.
  agents::check_body_programs(bodies, log);
  app.insert_resource(std::move(bodies));
}

void stop_cloud_bodies(ecs::App& app) { agents::stop_cloud_bodies(app.world()); }

}  // namespace vumo::engine::startup
