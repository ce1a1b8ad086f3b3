#pragma once
// LinkClient: the client end of a link. It dials a "ws://host:port" URL,
// presents its connect token with the protocol fingerprint, and once the
// server admits it runs the link on a thread of its own.
//
//   auto client = LinkClient::connect("ws://127.0.0.1:5000", registry.fingerprint(), token);
//   if (!client) print(client.error().refused ? "refused: " : "failed: ", client.error().reason);
//   (*client)->link()->send(packet);
//
// Promises: connect() returns once the server admitted or refused the link
// or `connect_timeout` passed; a refusal carries the server's reason. The
// link keeps alive, times out and says goodbye as the server's links do
// (link_server.hpp). The destructor disconnects (the server is told) and
// joins the thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/netlink/net_link.hpp"

namespace vumo::netlink {

struct LinkClientOptions {
  std::string thread_name = "vumo-net";
  std::chrono::milliseconds keep_alive{100};
  std::chrono::milliseconds timeout{15000};
  std::chrono::milliseconds connect_timeout{10000};
  int disconnect_packets = 10;
  LinkLimits limits;
};

struct ConnectFailure {
  bool refused = false;  // the server answered and said no
  std::string reason;
};

class LinkClient {
 public:
  static base::Result<std::unique_ptr<LinkClient>, ConnectFailure> connect(std::string_view url,
                                                                           std::string_view fingerprint,
                                                                           std::span<const uint8_t> token,
                                                                           LinkClientOptions options = {});
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  const std::shared_ptr<NetLink>& link() const;
  uint64_t client_id() const;
  // Disconnects (telling the server) and waits for the thread to end.
  void close();

  class Core;

 private:
  explicit LinkClient(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace vumo::netlink
