#pragma once
// The engine's record of where it listens (core::EngineListen,
// engine-listen.toml in its data directory): written once the HTTP API is
// bound, with the addresses the listeners actually hold, and removed at a
// clean stop, so the command-line and desktop clients reach this engine even
// when an environment override or port 0 moved it from config.toml's
// addresses (which the engine never rewrites for this).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/engine_listen.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::startup {

// World resource: the file this engine wrote, for its removal at shutdown.
struct EngineListenFile {
  core::DataDir dir;
  int64_t pid = 0;
};

// Writes the record for this process (its pid) and says so in one line:
// "[engine] listening addresses recorded in {path}" (info), or "[engine]
// listening addresses not recorded: {cause}" (warning), the engine running on
// either way. Queues the EngineListenFile resource when it was written.
void record_listen_addresses(ecs::Commands& commands, const EngineLog& log, const base::Result<core::DataDir>& dir,
                             core::EngineListen listen);

// Removes the file when it still names this engine (another engine may have
// taken the folder since). For the shutdown, once the listeners are closed.
void forget_listen_addresses(ecs::World& world);

}  // namespace vumo::engine::startup
