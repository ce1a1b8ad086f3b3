#pragma once
// The records the connection code, swarm switching, reconnecting and
// publishing pass between systems. Plain data; the operations on them belong
// to the rooms that dial, switch and publish.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vumo/ecs/entity.hpp"
#include "vumo/ecs/time.hpp"

namespace vumo::ecs {
class World;
}  // namespace vumo::ecs

namespace vumo::gui::common {

// A swarm whose engine runs on this machine.
struct LocalTarget {
  std::string name;
  std::optional<std::string> data_dir;
  std::string engine_bind;                  // "host:port" of the WebSocket listener
  std::optional<std::string> webhook_bind;  // the HTTP API; absent means 127.0.0.1:7777
  // Built from an environment variable: dialled as stated, never probed or started.
  bool attach_only = false;
  bool operator==(const LocalTarget&) const = default;
};

// A swarm whose engine is reached over the network.
struct RemoteTarget {
  std::string name;
  std::string url;  // the engine's base URL
  bool attach_only = false;
  bool operator==(const RemoteTarget&) const = default;
};

using ConnectTarget = std::variant<LocalTarget, RemoteTarget>;

const std::string& target_name(const ConnectTarget& target);
bool target_attach_only(const ConnectTarget& target);

// World resource: at most one pending target. The swarm menu, organisation
// switcher and launch band replace a pending target; the reconnect logic
// only fills an empty slot. Only the connect-request system empties it.
struct ConnectRequest {
  std::optional<ConnectTarget> target;

  void replace(ConnectTarget t) { target = std::move(t); }
  // False (and nothing changes) when a target is already pending.
  bool offer(ConnectTarget t);
  std::optional<ConnectTarget> take();
};

// World resource: the swarm of the current link, or of the last attempt.
struct SwarmConnection {
  std::string name;                          // empty before the first
  std::optional<std::string> superseded_by;  // the remote swarm this board was published as
  std::optional<ecs::Entity> client;         // the link's client entity
};

// World resource driving redials. Times are the frame clock (ecs::Time::elapsed).
struct ReconnectState {
  std::optional<ecs::Time::Duration> deadline;
  std::optional<ecs::Entity> client;
  uint32_t attempts = 0;     // cold retries scheduled for this client
  uint32_t escalations = 0;  // re-dials after exhausted retries; kept across dials
  bool connected = false;
  bool gave_up = false;

  // Every dial: watch the new client from its first attempt; escalations stay.
  void on_dial(ecs::Entity new_client);
};

// World resource: a publish of the board was asked for.
struct PublishRequest {
  bool pending = false;
};

// World resource: while set, the first automatic connection waits for the
// operator's sign-in.
struct LoginGate {
  bool waiting = false;
};

// The gate rule: VUMO_CONNECT_URL, VUMO_ENGINE_BIND, VUMO_SESSION_TOKEN and
// VUMO_SKIP_LOGIN are read in this order; the first that is set, valid text
// and not empty (any such value, "0" included) opens the gate.
bool login_gate_waiting();

// World resource: where the error handler leaves a protocol mismatch for
// the connection systems (the last one wins).
struct ProtocolMismatch {
  std::optional<std::string> text;
};
void note_protocol_mismatch(ecs::World& world, std::string text);
// What was noted, once; none when nothing was.
std::optional<std::string> take_protocol_mismatch(ecs::World& world);

}  // namespace vumo::gui::common
