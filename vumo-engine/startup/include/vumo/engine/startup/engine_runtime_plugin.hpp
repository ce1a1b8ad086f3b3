#pragma once
// EngineRuntimePlugin: the bridge between the board and everything outside
// it — hosts and held prompts, principal binding, the drains of the HTTP API's
// request channels, the publishers the API reads, cloud agent bodies and the
// sync of board nodes into the wire runtime. It only registers systems with
// their ordering and run conditions; channels and publishers are created in
// the first frame by install_runtime_channels and start_api_server_system.
//
// Within a frame:
//   prompt_loader_system -> drain_event_sink -> drain_inbound_prompts -> drain_api_prompts,
//   then drain_state_queries, and separately drain_api_wires -> drain_place_requests
//   -> drain_agent_control_requests -> drain_script_requests;
//   sense_worker_turns, hydrate_agent_transcripts, hydrate_agent_usage -> drain_cap_agents
//   -> release_delivered_prompts -> delivery_timeout_watch;
//   expire_host_grace -> apply_pending_unhosts; sweep_held_ttl -> held_prompt_maintenance;
//   publish_api_nodes, publish_api_agents, publish_data_grants -> mark_engine_ready.
// Drains that change the board wait for replay_finished; the syncs, binding,
// event-sink and engine-queue drains and publishers do not. Readiness tells
// the replay apart: the engine reports ready only once it has finished and
// its board is published.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/runtime/api/engine_readiness.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::startup {

using engine::agents::InboundRx;
using runtime::wires::InboundChannel;
using vumo::runtime::wires::InboundPrompt;
// The wire runtime's events for the chain and the clients.
using runtime::wires::EventSink;
using runtime::wires::RuntimeEvent;
using runtime::wires::RuntimeEventRx;

// The readiness shared with the HTTP API (/healthz answers "ok" once ready).
struct EngineReady {
  std::shared_ptr<vumo::runtime::api::EngineReadiness> flag = std::make_shared<vumo::runtime::api::EngineReadiness>();
};

// Startup: creates the inbound-prompt and runtime-event channels and queues
// their four ends as resources.
void install_runtime_channels(ecs::Commands commands, ecs::OptRes<EngineLog> log);
// Update: with an EngineReady present, moves it to replaying while the chain
// replay runs and to ready the first time it runs after the replay.
void mark_engine_ready(ecs::Local<bool> done, ecs::OptRes<EngineReady> ready, ecs::OptRes<ReplayQueue> replay,
                       ecs::OptRes<EngineLog> log);

// The plugin's registration plan, in registration order.
const std::vector<PlannedStep>& engine_runtime_plan();

// Adds the systems defined here (install_runtime_channels, mark_engine_ready,
// start_api_server_system), the ES topology systems and the runtime module's.
void provide_runtime_entry_systems(SystemTable& table);

class EngineRuntimePlugin : public ecs::Plugin {
 public:
  // Without a table the plugin registers just its entry systems.
  explicit EngineRuntimePlugin(std::shared_ptr<const SystemTable> systems = nullptr);
  void build(ecs::App& app) override;

 private:
  std::shared_ptr<const SystemTable> systems_;
};

}  // namespace vumo::engine::startup
