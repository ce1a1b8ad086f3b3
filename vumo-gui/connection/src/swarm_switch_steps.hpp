#pragma once
// The steps a swarm switch is made of, shared by the switch itself and its
// local-engine part.

#include <memory>
#include <string>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"

namespace vumo::gui::connection::detail {

const ConnectEnv* env_of(const ecs::World& world);
std::shared_ptr<common::HttpClient> http_of(const ecs::World& world);
void set_menu_error(ecs::World& world, std::string error);
void set_phase(SwarmSwitch& sw, SwitchPhase phase);
// EngineApi and ConnectedSpawnTarget go: nothing may reach the old engine.
void clear_connection_records(ecs::World& world);

// Dials the switch's target on the connect worker.
void dial(ecs::World& world, SwarmSwitch& sw);

// A local-engine step failed: the teardown stands. With `retry` the cause
// can pass by itself (an engine not answering yet, a folder another engine
// still holds), so the reconnect rules try again.
void fail_local(ecs::World& world, SwarmSwitch& sw, std::string error, bool retry);

// Looks for the local target's engine (or waits for the one starting) and
// dials it, or starts one where the rules let the client.
void ensure_local_engine(ecs::World& world, SwarmSwitch& sw);
// What a local-engine worker reported.
void take_step(ecs::World& world, SwarmSwitch& sw, EngineStep& step);

}  // namespace vumo::gui::connection::detail
