#pragma once
// Swarm switching: every change of swarm goes through ConnectRequest, and
// process_connect_requests carries it out over several frames, never waiting
// inside one:
//
//   request taken: the old link and the replicated board go, the sessions of
//   the board left are parked and those of the board entered re-attached,
//   the camera, selection and data-panel target are reset
//     -> a local swarm (not attach_only): looking for its engine (a worker:
//        the data folder's listen file and chain lock, the HTTP port, 800 ms)
//        -> starting the engine -> waiting for its /healthz (a worker, 20 s)
//        -> binds written to its config.toml and the registry
//     -> connecting (the connect worker) -> connected / failed.
//
// A request that comes while another is in flight supersedes it: the older
// worker's answer is dropped when it arrives (an engine it started is still
// kept, and stopped when the client ends).
//
// Whose engine it is decides what the client may do with a folder:
//  - an engine found running (the listen file's addresses, else the swarm's
//    HTTP port) is dialled and never replaced: when its link is lost the
//    switch redials it (`redial`) and waits for it to come back;
//  - an engine is started only for a request of the operator's (or the
//    first connection) or to restart one this client started itself in this
//    run, and never on a folder whose chain lock or ports another process
//    holds: the switch fails saying who holds them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/engine_presence.hpp"
#include "vumo/gui/connection/local_engine.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::connection {

// The agent sessions of a board while another board is shown. Hosting
// implements it; without one nothing is parked.
struct SessionParking {
  struct Reattached {
    size_t reattached = 0;
    size_t exited = 0;  // ended while parked: stopped and dropped
  };
  virtual ~SessionParking() = default;
  // Moves every live session under `board`; how many were moved.
  virtual size_t park(ecs::World& world, const std::string& board) = 0;
  // Brings back the sessions parked under `board`; none when none were.
  virtual std::optional<Reattached> reattach(ecs::World& world, const std::string& board) = 0;
};

// World resource: the parking in use, and what other rooms reset when the
// board goes (camera, selection, local status).
struct SwitchHooks {
  std::shared_ptr<SessionParking> parking;
  std::vector<std::function<void(ecs::World&)>> on_teardown;
};

enum class SwitchPhase : uint8_t { Idle, ProbingEngine, WaitingForHttp, Connecting, Connected, Failed };

// What a local-engine worker reports.
struct EngineStep {
  uint64_t generation = 0;
  bool probe = false;  // the look for a running engine (else the readiness wait)
  bool ok = false;     // the probe: the HTTP port answered; the wait: the engine came up
  std::string error;
  std::shared_ptr<LocalEngine> engine;  // the engine waited for
  FolderEngine folder;                  // the probe: who holds the swarm's data folder
};

using SwitchClock = std::chrono::steady_clock;

// World resource: the switch in flight (or the last one).
struct SwarmSwitch : common::Inbox<EngineStep> {
  SwitchPhase phase = SwitchPhase::Idle;
  SwitchClock::time_point since;  // when the phase began
  uint64_t generation = 0;
  std::optional<common::ConnectTarget> requested;  // as asked for: what a redial asks for again
  std::optional<common::ConnectTarget> target;     // as dialled (binds filled in once an engine was found or started)
  // Redialling a link that was lost (and its retries): an engine is started
  // only in place of one this client started.
  bool redial = false;
  std::shared_ptr<LocalEngine> starting;  // the engine whose readiness is awaited
  std::string starting_dir;               // its data directory
  std::string error;
};

// The connection banner's line for the switch at `now`: what it does and
// for how long, or why it failed.
std::string switch_banner(const SwarmSwitch& s, SwitchClock::time_point now = SwitchClock::now());

// Update: takes a request, and moves a switch in flight on.
void process_connect_requests(ecs::World& world);

// Called by the connect systems once the dial of a switch ended.
void switch_connected(ecs::World& world, const common::ConnectTarget& target, const std::string& ws_url,
                      ecs::Entity link);
void switch_failed(ecs::World& world, const common::ConnectTarget& target, const std::string& error);
// A retry of the switch's target after a failed dial. A local swarm's goes
// through its engine again: dialled while the engine the client started
// runs, started again once it has ended (its link can drop before its end
// can be reaped). Any other target is dialled.
void retry_switch(ecs::World& world, SwarmSwitch& sw);

// The resources and Update systems of switching, reconnecting and the swarm
// menu, in their order.
void add_swarm_switching(ecs::App& app);

// The data directory of a new local swarm: {client data dir}/swarms/{folder},
// else ./vumo-swarms/{folder}, with swarm_folder_name's folder.
std::string new_local_data_dir(const std::string& name);
// `name` itself, or, when it is empty or holds "/", "\\" or "..", the name
// with those characters (and "." and "%") percent-encoded: always one path
// component inside the swarms folder.
std::string swarm_folder_name(const std::string& name);

// The ports every registry entry but `name` holds, engine then HTTP.
std::vector<uint16_t> ports_of_other_swarms(const std::vector<files::SwarmEntry>& entries, const std::string& name);

}  // namespace vumo::gui::connection
