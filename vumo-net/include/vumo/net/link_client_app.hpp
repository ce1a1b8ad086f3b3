#pragma once
// The client end of an engine link: the same transport, replication and
// protocol registration as the engine's, over a netlink::LinkClient. A
// client adds it to its own app (add_link_client, then attach_link_client
// once a LinkClient is connected); LinkClientApp is a small app of its own
// for the probe and the link tests.
//
//   auto token = mint_link_token(key, {.client_id = 7, .lifetime_ms = 30'000});
//   auto c = LinkClientApp::connect("ws://127.0.0.1:5000", *token);
//   if (!c) print(c.error().reason);
//   (*c)->frame();   // once per tick: receives, runs, sends
//
// Both ends take their netcode settings from here: a keep-alive every
// 100 ms, 15 s of silence drops a link, 10 goodbye packets.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/net/link_token.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/net/net_protocol_plugin.hpp"
#include "vumo/netlink/link_client.hpp"

namespace vumo::net {

inline constexpr std::chrono::milliseconds kLinkKeepAlive{100};
inline constexpr int kLinkDisconnectPackets = 10;
inline constexpr std::chrono::milliseconds kLinkConnectTimeout{10000};

// The protocol's registration under the name the engine's plugin order
// gives it.
class ProtocolPlugin : public NetProtocolPlugin {
 public:
  std::string name() const override { return "NetProtocolPlugin"; }
};

// Enters the protocol's channels into the transport and every replicated
// component into the replication's table: the same on both ends, once the
// protocol is registered.
base::Result<void> finish_link_protocol(ecs::World& world);

// The client link's options: the settings above, the I/O thread "vumo-net".
netlink::LinkClientOptions link_client_options(std::chrono::milliseconds connect_timeout = kLinkConnectTimeout);

// Adds the transport, the replication and the protocol to a client's app
// and finishes the protocol; fails when the protocol cannot be entered.
base::Result<void> add_link_client(ecs::App& app);

// On the link entity of a client: the connected LinkClient, closed (the
// engine told) when the entity goes.
struct LinkClientConn {
  std::shared_ptr<netlink::LinkClient> client;
};

// Spawns the link entity of a connected client into a world prepared by
// add_link_client: replication both ways, peer = the engine's client id.
ecs::Entity attach_link_client(ecs::World& world, std::shared_ptr<netlink::LinkClient> client);

class LinkClientApp {
 public:
  static base::Result<std::unique_ptr<LinkClientApp>, netlink::ConnectFailure> connect(
      std::string_view url, const std::vector<uint8_t>& token,
      std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(5000));
  ~LinkClientApp();

  ecs::App& app() { return app_; }
  ecs::World& world() { return app_.world(); }
  ecs::Entity link() const { return link_; }
  uint64_t client_id() const;
  bool connected() const;
  // One frame: received packets in, systems, packets out.
  void frame();
  // Sends this tick's avatar inputs (the engine applies them to the avatar
  // this link controls, whatever the target says).
  base::Result<void> send_inputs(uint32_t tick, const AvatarInputs& inputs);

 private:
  LinkClientApp() = default;
  ecs::App app_;
  std::shared_ptr<netlink::LinkClient> client_;
  ecs::Entity link_ = ecs::Entity::null();
};

}  // namespace vumo::net
