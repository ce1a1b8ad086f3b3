#pragma once
// Small systems that follow the connection: where the operator panels send
// their engine requests, the replicated agents' status changes, and the
// microphone permission at load.

#include <optional>
#include <string>
#include <variant>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/targets.hpp"

namespace vumo::gui::connection {

struct OperatorApiTarget {
  std::string base_url;  // without trailing "/"
  std::string api_key;
  bool operator==(const OperatorApiTarget&) const = default;
};

// World resource: the engine API the operator panels use, or why there is
// none (shown instead of sending a request).
struct OperatorApi {
  std::string label;
  std::variant<OperatorApiTarget, std::string> target = std::string("no engine");
  bool operator==(const OperatorApi&) const = default;
};

// The rule: the connected swarm's EngineApi; a connected swarm without one
// refuses rather than reading another engine; with no swarm connected,
// VUMO_ENGINE_URL / the client's config.toml and VUMO_API_KEY / its api_key.
OperatorApi operator_api_for(const common::SwarmConnection* connection, const EngineApi* engine_api);

// Update: keeps OperatorApi current (written only when it changes).
void refresh_operator_api(ecs::World& world);

// Update: "[NET] STATUS {node} -> {status}" for every agent whose status
// changed (or first arrived) since the last run.
void print_status_changes(ecs::World& world);

// Once per run: "[stt] microphone permission at load: {}". The desktop
// grants the microphone to every program of the user, so it reads as
// authorised.
common::MicPermission microphone_permission();
void prime_mic_permission(ecs::World& world, bool& done);

}  // namespace vumo::gui::connection
