#include "vumo/engine/startup/listen_file.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace vumo::engine::startup {

void record_listen_addresses(ecs::Commands& commands, const EngineLog& log, const base::Result<core::DataDir>& dir,
                             core::EngineListen listen) {
  if (!dir) {
    log(LogLevel::kWarning, fmt::format("[engine] listening addresses not recorded: {}", dir.error()));
    return;
  }
  listen.pid = ::getpid();
  if (auto written = core::write_engine_listen(*dir, listen); !written) {
    log(LogLevel::kWarning, fmt::format("[engine] listening addresses not recorded: {}", written.error()));
    return;
  }
  log(LogLevel::kInfo,
      fmt::format("[engine] listening addresses recorded in {}", core::engine_listen_path(*dir).string()));
  commands.insert_resource(EngineListenFile{*dir, listen.pid});
}

void forget_listen_addresses(ecs::World& world) {
  const auto* file = world.get_resource<EngineListenFile>();
  if (!file) return;
  core::remove_engine_listen(file->dir, file->pid);
  world.remove_resource<EngineListenFile>();
}

}  // namespace vumo::engine::startup
