#pragma once
// The first connection of a run and the systems around every connection.
//
// A connect runs on one worker ("gui-connect"): connect-info, the principal
// lookup, the session exchange and the link's handshake block there, never
// the frame. The frame prints "[gui] connecting to {swarm} …" when the
// worker starts, keeps running while it works, and takes the connected link
// (or the failure) from the worker's channel on a later frame:
//   - connected: the link entity, LocalClientId (the engine's client id),
//     SwarmConnection, EngineApi, ConnectedSpawnTarget, the operator's own
//     presence cursor, ReconnectState watching the new link;
//   - failed: for VUMO_CONNECT_URL the FATAL line and exit status 1; for
//     VUMO_ENGINE_BIND a line on standard error, the client stays up.
// When the link goes, EngineApi and ConnectedSpawnTarget go with it.
//
// With the login gate waiting, the first connection waits for the
// operator's sign-in and then happens exactly once.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/access_token.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/connection/connect.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/netlink/link_client.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::connection {

// World resource: what connecting needs from outside the world.
struct ConnectEnv {
  SessionSources sources;
  std::chrono::milliseconds link_connect_timeout = net::kLinkConnectTimeout;
  base::Log log;
  common::GuiEventFn events = common::sink_gui_events();  // operator-facing events
  // Shown the reason of a link the engine refused; true when it took the
  // refusal over (a protocol mismatch, left in the world), which then is no
  // connect failure.
  std::function<bool(ecs::World&, std::string_view)> refusal_guard;
};

// libcurl, the registry `file`, the world's token holder and hosted-box list
// (the connect workers read copies of them) and a box-session cache of its
// own.
ConnectEnv connect_env_from_process(base::Log log, std::shared_ptr<files::SwarmRegistryFile> file,
                                    const account::AccessToken& access_token, const account::HostedBoxes& hosted_boxes);

// World resource: the client's id on its link, as the engine assigned it.
struct LocalClientId {
  uint64_t value = 0;
};

// Who asked for a connect: the first connection to an environment target,
// or a swarm switch (its cold retries too).
enum class ConnectOrigin : uint8_t { Initial, Switch };

// What the connect worker sends back.
struct ConnectOutcome {
  common::ConnectTarget target;
  ConnectOrigin origin = ConnectOrigin::Initial;
  uint64_t generation = 0;
  std::optional<DialPlan> plan;
  std::shared_ptr<netlink::LinkClient> link;
  std::optional<EngineApiTarget> engine_api;
  std::optional<std::string> superseded_by;  // of the target's registry entry
  std::string error;                         // when there is no link
  bool link_failed = false;                  // the engine answered connect-info, the link did not come up
  std::optional<std::string> refusal{};      // the engine refused the link: its reason
};

// World resource: the connect in flight.
struct ConnectWorker : common::Inbox<ConnectOutcome> {
  std::optional<std::string> in_flight;         // the swarm's name
  std::chrono::steady_clock::time_point since;  // when it began
  uint64_t generation = 0;                      // of the connect in flight; older answers are dropped
};

// Starts the worker for `target`; a connect still in flight is superseded.
// False when the world cannot connect (no environment or protocol).
bool begin_connect(ecs::World& world, const common::ConnectTarget& target,
                   ConnectOrigin origin = ConnectOrigin::Initial);
// Drops the connect in flight: its answer will be ignored.
void cancel_connect(ecs::World& world);

// The first connection: environment targets are connected at once, every
// other first target is left in ConnectRequest for the switch to carry out.
void start_initial_connect(ecs::World& world);

// Systems.
void connect_when_authed(ecs::World& world);      // releases the gated first connection
void receive_connect_outcome(ecs::World& world);  // the worker's answer
void watch_link_teardown(ecs::World& world);      // EngineApi and ConnectedSpawnTarget go with the link

// The operator's own presence cursor, once per client (the engine labels
// it from the bound principal; the client sends no label).
void presence_on_connect(ecs::World& world, uint64_t client_id, const std::string& shown_label);

// The name an unbound link is shown under: "anon:" and VUMO_USER, else
// HOSTNAME, else the host's name, else "local".
std::string anonymous_principal();

// The palette colour of a client id.
std::array<uint8_t, 3> presence_colour(uint64_t client_id);

}  // namespace vumo::gui::connection
