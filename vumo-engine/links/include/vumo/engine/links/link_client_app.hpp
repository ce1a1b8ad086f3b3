#pragma once
// The client end of an engine link as a small app: the same transport,
// replication and protocol registration as the engine's, over a LinkClient.
// The probe and the link tests drive the engine with it.
//
//   auto token = mint_link_token(key, {.client_id = 7, .lifetime_ms = 30'000});
//   auto c = ClientApp::connect("ws://127.0.0.1:5000", *token);
//   if (!c) print(c.error().reason);
//   (*c)->frame();   // once per tick: receives, runs, sends
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/net/link_token.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/netlink/link_client.hpp"

namespace vumo::engine::links {

// Tokens are minted by the same function the engine's connect-info uses.
using net::LinkTokenRequest;
using net::mint_link_token;

class ClientApp {
 public:
  static base::Result<std::unique_ptr<ClientApp>, netlink::ConnectFailure> connect(
      std::string_view url, const std::vector<uint8_t>& token,
      std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(5000));
  ~ClientApp();

  ecs::App& app() { return app_; }
  ecs::World& world() { return app_.world(); }
  ecs::Entity link() const { return link_; }
  uint64_t client_id() const;
  bool connected() const;
  // One frame: received packets in, systems, packets out.
  void frame();
  // Sends this tick's avatar inputs (the engine applies them to the avatar
  // this link controls, whatever the target says).
  base::Result<void> send_inputs(uint32_t tick, const net::AvatarInputs& inputs);

 private:
  ClientApp() = default;
  ecs::App app_;
  std::unique_ptr<netlink::LinkClient> client_;
  ecs::Entity link_ = ecs::Entity::null();
};

}  // namespace vumo::engine::links
