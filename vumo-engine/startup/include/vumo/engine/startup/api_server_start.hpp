#pragma once
// The first frame's start of everything that talks to the outside world over
// HTTP: the API's settings, the registries and publishers the API thread and
// the world share, the break-glass recovery socket, and last the HTTP API
// server itself. It never fails: each problem is logged, the feature
// concerned stays off, and the engine runs on.

#include <atomic>
#include <memory>
#include <string>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/es/es_topology.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/startup/breakglass.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/startup/engine_start.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/api/api_context.hpp"
#include "vumo/runtime/api/api_server.hpp"

namespace vumo::engine::startup {

// Receiving end of the break-glass notices (one message per auth reset).
using BreakglassRx = ::vumo::engine::agents::BreakglassRx;

// The running break-glass listener. The engine's shutdown stops it first (no
// more work taken) and drops it last (its socket file goes with it).
struct BreakglassServer {
  std::shared_ptr<BreakglassListener> listener;
};

// Whether client links must authenticate (VUMO_REQUIRE_AUTH / require_auth).
using RequireAuth = ::vumo::engine::agents::RequireAuth;

// The admin key's identity: "api:" and the key's fingerprint.
struct ApiIdentity {
  std::string text;
};

// What the engine publishes for the API to read.
struct ApiNodesPublisher {
  std::shared_ptr<runtime::api::NodesSnapshot> nodes;
};
struct ApiAgentsPublisher {
  std::shared_ptr<runtime::api::AgentsSnapshot> agents;
};
struct ApiGrantsPublisher {
  std::shared_ptr<runtime::api::GrantsSnapshot> grants;
};
// The wire list is read from the store; the frame only starts a read once
// the store's wires moved, so the list is ready before a caller asks.
struct ApiWiresPublisher {
  std::shared_ptr<runtime::api::WireListSource> wires;
  std::shared_ptr<runtime::api::DataStore> store;
};
using DataDeniedRx = ::vumo::engine::agents::DataDeniedRx;

// The ES topology watch's figures, which /metrics reports.
using EsWatchCounters = ::vumo::engine::es::EsWatchCounters;

// The running API server and where it is bound; only present when it started.
struct WebhookBindInfo {
  std::string address;
};
struct WebhookServerHandle {
  std::shared_ptr<runtime::api::ApiServerHandle> server;
};

// Startup system, after the link listener has opened. Inserts the resources
// above (the server's two only when it started), agents::AgentBudgetOverrides,
// EngineReady, runtime::principals::CapRegistry and runtime::principals::PrincipalRegistry; once the
// server is bound it records the listening addresses (listen_file.hpp).
void start_api_server_system(ecs::Commands commands, ecs::OptRes<store::StoreHandle> store,
                             ecs::OptRes<store::StoreUnavailable> store_unavailable,
                             ecs::OptRes<NetcodeKeyRes> netcode_key, ecs::OptRes<links::LinkServerRes> link_server,
                             ecs::OptRes<EngineLog> log);

// The address clients are told to dial when no public URL is set: the
// configured link bind, or, when that asks for any free port (port 0), the
// port the listener actually holds.
net::SocketAddr dial_address(const core::VumoConfig* config, const links::LinkServerRes* link_server);

}  // namespace vumo::engine::startup
