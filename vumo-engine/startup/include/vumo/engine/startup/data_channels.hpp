#pragma once
// The receiving ends of the data and secret routes' notice channels, as the
// engine's drains find them. The data writes' pair (DataWriteRx, DataWriteTx)
// sits in engine_start.hpp and the data denials' (DataDeniedRx) in
// api_server_start.hpp; the HTTP API's start-up creates all of them
// anew, so the API and the world send into the same channels.

#include "vumo/base/channel.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::engine::startup {

// Secret values read, written, or refused, for the chain and the vault nodes.
using SecretAuditRx = ::vumo::engine::agents::SecretAuditRx;
// The world's own sending end (commands and scripts audit through it).
using SecretAuditTx = ::vumo::engine::agents::SecretAuditTx;
// Endpoints that served their wired Graph, for the activity pulses.
using EndpointServedRx = ::vumo::engine::agents::EndpointServedRx;

}  // namespace vumo::engine::startup
