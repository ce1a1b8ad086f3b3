#pragma once
// The engine's end of the client links: the WebSocket listener (LinkServer)
// admitted links become link entities that replicate the board and carry
// typed messages, and the ClientLinks resource is their face towards the
// rest of the engine.
//
//   app.add_plugin(LinkServerPlugin{[](ecs::World& w) { return key_of(w); }});
//   app.add_plugin(net::NetProtocolPlugin{});     // registers the protocol
//   ... systems provided by provide_link_systems (server_startup opens the listener)
//
// Promises:
// - Every admitted link gets one entity (ServerLink, ClientConnected, the
//   transport, a replication sender and receiver) and one ClientLink with its
//   peer, token user data and address, in the frame its Connected event is
//   taken.
// - Each frame the link's Cmds are appended to its ClientLink `inbox` and its
//   AgentStatusReport, InjectionAck, PtyOutput and ShotFired to `received`;
//   the ClientLink's `outbox` leaves as LogLines and its `messages` on their
//   channel, in order. A link asked to disconnect is closed.
// - The newest CameraView of a link (finite edges only) is its entity's
//   replication::LinkView: what replication places (the bugs) reaches the
//   client only near that view.
// - A link that goes away loses ClientConnected first (so the release
//   observers still see its peer), then its ClientLink, then its entity.
// - Clients replicate up only their one cursor entity (CursorPos, CursorMeta,
//   CursorDrag, CursorMarquee; label at most 64 bytes; at most 64 updates/s);
//   anything else is dropped and counted.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/link_token.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/net/net_protocol_plugin.hpp"
#include "vumo/netlink/link_server.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::engine::links {

using commands::ClientLink;
using commands::ClientLinks;
using commands::PeerId;

// On a link entity that the listener admitted.
struct ServerLink {
  std::shared_ptr<netlink::NetLink> net;
  PeerId peer;
};
// The client marker: the link's handshake is done and it has not left.
struct ClientConnected {};
// On a new link until its principal binding is decided: its commands wait
// here in their order, however many, and its avatar is not spawned, so
// neither is judged or labelled as a guest's. The engine decides every new
// link in the Update of the frame that admitted it, so the wait is one
// frame; a world that binds nothing (a test) marks its links checked itself.
struct EarlyCmds {
  std::deque<net::Cmd> cmds;
};

// The newest avatar inputs that arrived on a link.
struct LinkInputs {
  net::AvatarInputs inputs;
  uint32_t end_tick = 0;
  bool any = false;
};

// World resource: the running listener and its entity.
struct LinkServerRes {
  std::shared_ptr<netlink::LinkServer> server;
  std::string address;  // "127.0.0.1:5000"
  ecs::Entity entity = ecs::Entity::null();
};

// Where the listener's connect key comes from (the engine's netcode key);
// none refuses to start. `run_key`, when it gives one, is this run's own key,
// the one the engine's connect tokens are sealed under (LinkServerOptions).
struct LinkKeySource {
  std::function<std::optional<net::Key32>(ecs::World&)> key;
  std::function<std::optional<net::Key32>(ecs::World&)> run_key;
};

inline constexpr size_t kMaxCursorLabelBytes = 64;
inline constexpr double kMaxCursorUpdatesPerSecond = 64;

// What the engine takes from clients' replication (see the promises above).
replication::InboundPolicy cursor_only_policy();

class LinkServerPlugin : public ecs::Plugin {
 public:
  explicit LinkServerPlugin(std::function<std::optional<net::Key32>(ecs::World&)> key,
                            std::function<std::optional<net::Key32>(ecs::World&)> run_key = {})
      : key_(std::move(key)), run_key_(std::move(run_key)) {}
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "ServerPlugins"; }

 private:
  std::function<std::optional<net::Key32>(ecs::World&)> key_;
  std::function<std::optional<net::Key32>(ecs::World&)> run_key_;
};

// The protocol's registration and its channels and components, and the
// netcode settings, are those of the client end (vumo/net/link_client_app.hpp).
using net::finish_link_protocol;
using net::ProtocolPlugin;

// Opens the listener at `bind` with `key` (and this run's key, when given)
// and records it (LinkServerRes); logs "[engine] WebSocket server listening
// on ws://{} (entity {})".
base::Result<void> open_link_server(ecs::World& world, const std::string& bind, const net::Key32& key,
                                    const std::optional<net::Key32>& run_key = std::nullopt);

// Systems.
void server_startup(ecs::World& world);  // Startup: the configured bind address
void accept_links(ecs::World& world);    // PreUpdate: admitted links become entities
void pump_links_in(ecs::World& world);   // PreUpdate: inbox and received
void pump_links_out(ecs::World& world);  // PostUpdate: outbox, messages, disconnects

// Spawns the entity and ClientLink of one admitted link (tests hand in their own NetLink).
ecs::Entity attach_link(ecs::World& world, std::shared_ptr<netlink::NetLink> net);

}  // namespace vumo::engine::links
