#pragma once
// Creates the engine's CloudBodies with the spawner VUMO_BODY_SPAWNER
// chooses (exactly "docker": isolated containers; anything else: local shim
// processes), a worker thread for the spawner's commands, the allow-listed
// child environment and the standard-error pumps of shim bodies, and checks
// that the programs the bodies run are there (one error line when not).

#include "vumo/ecs/app.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::startup {

void install_cloud_bodies(ecs::App& app, const LogFn& log);

// After the last frame, before the store closes: stops every body the engine
// started (containers removed, shim processes killed and reaped) and revokes
// their tokens, so none outlives the engine.
void stop_cloud_bodies(ecs::App& app);

}  // namespace vumo::engine::startup
