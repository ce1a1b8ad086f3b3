#pragma once
// The first frame's start of what the HTTP API's start-up owns. Today that is
// the break-glass recovery socket; the API server itself joins it here.

#include <memory>
#include <string>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/startup/breakglass.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::startup {

// Receiving end of the break-glass notices (one message per auth reset).
struct BreakglassRx {
  base::Receiver<std::string> rx;
};

// The running break-glass listener. The engine's shutdown stops it first (no
// more work taken) and drops it last (its socket file goes with it).
struct BreakglassServer {
  std::shared_ptr<BreakglassListener> listener;
};

// Startup system: binds `breakglass.sock` in the data directory and inserts
// BreakglassRx and BreakglassServer. Without a data directory, or when binding
// fails, the engine runs on without the socket (one log line says why).
void start_webhook_server(ecs::Commands commands, ecs::OptRes<store::StoreHandle> store, ecs::OptRes<EngineLog> log);

}  // namespace vumo::engine::startup
