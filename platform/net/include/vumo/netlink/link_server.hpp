#pragma once
// LinkServer: the WebSocket listener that admits clients with connect tokens
// and hands each admitted link to the world.
//
//   auto server = LinkServer::start("127.0.0.1:5000", {.protocol_id = kProto, .key = key,
//                                                      .fingerprint = registry.fingerprint(),
//                                                      .log = log.with_tag("engine")});
//   if (!server) fail(server.error());       // "failed to bind 127.0.0.1:5000: Address already in use"
//   ... once per frame:
//   for (auto& e : (*server)->take_events()) e.kind == LinkEvent::Connected ? attach(e.link) : detach(e.link);
//
// Promises:
// - One thread, named `thread_name`, runs the listener and every link. One
//   binary WebSocket frame carries one transport packet (link_frames.hpp).
// - A link is admitted only when its first frame is a connect request with
//   this protocol's fingerprint and a connect token that opens under `key`
//   (or `run_key`) for `protocol_id`, is not expired, was not let in before (each token
//   opens one link: "connect token was already used"), and names a client
//   id no live link has. Anything else closes the link at once and logs
//   "refused connect from {address}: {reason}" (never the token); the
//   client reads the reason as the close text. A mismatched fingerprint's
//   reason is "protocol doesn't match".
// - Nothing grows without bound, and no flood of unfinished handshakes
//   locks clients out: a connection beyond `max_half_open` links still in
//   their handshake, or beyond `max_half_open_per_address` from one
//   address, closes the oldest half-open link (of that address when it is
//   the address that is full) to make room; an upgrade not finished within
//   `upgrade_timeout`, and then a connect request not in within
//   `handshake_timeout`, is reaped; admitted links beyond
//   `max_clients` (counted until the world has taken their Disconnected
//   event) are refused "server is full"; frames above the limit and full
//   queues close their link (net_link.hpp); the tokens let in are kept only
//   until they expire (SpentTokens). So the event queue never holds more
//   than two events per admissible client.
// - Each admitted link yields one Connected event and later exactly one
//   Disconnected event, in that order; a client id is free again once its
//   link has ended.
// - Keep-alives go out every `keep_alive`; a link silent for
//   `client_timeout` is closed ("timed out"); a link closed on purpose sends
//   `disconnect_packets` disconnect frames and the close handshake first.
// - stop() (and the destructor) closes every link and joins the thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/netlink/connect_token.hpp"
#include "vumo/netlink/net_link.hpp"

namespace vumo::netlink {

struct LinkServerOptions {
  uint64_t protocol_id = 0;
  ConnectKey key{};
  // A key of this run of the server alone, under which it mints its own
  // tokens: a restarted server has another, so it refuses every token it
  // handed out before, spent or not. Tokens under `key` (minted by whoever
  // holds it) are let in as well.
  std::optional<ConnectKey> run_key;
  std::string fingerprint;  // the protocol registry's
  std::string thread_name = "vumo-net";
  std::chrono::milliseconds keep_alive{100};
  std::chrono::milliseconds client_timeout{15000};
  std::chrono::milliseconds upgrade_timeout{2000};
  std::chrono::milliseconds handshake_timeout{20000};  // for the connect request, once upgraded
  int disconnect_packets = 10;
  size_t max_half_open = 64;
  size_t max_half_open_per_address = 16;
  size_t max_clients = 256;
  LinkLimits limits;
  base::Log log = base::Log::discard();
  // Wall-clock milliseconds since the Unix epoch, for token expiry.
  std::function<uint64_t()> now_ms;
};

struct LinkEvent {
  enum Kind { Connected, Disconnected };
  Kind kind = Connected;
  std::shared_ptr<NetLink> link;  // its close_reason() says why it ended
};

class LinkServer {
 public:
  static base::Result<std::unique_ptr<LinkServer>> start(std::string_view bind_address, LinkServerOptions options);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // "127.0.0.1:54321".
  std::string local_address() const;
  // Events since the last call, in order.
  std::vector<LinkEvent> take_events();
  void stop();

  class Core;

 private:
  explicit LinkServer(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace vumo::netlink
