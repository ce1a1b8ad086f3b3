#pragma once
// The media relay: the engine's voice-room server on a thread of its own
// ("vumo-media-relay"), one UDP socket speaking plain QUIC with the ALPN
// "vumo-moq/1" and the publish/subscribe wire of moq_wire.hpp.
//
//   auto rooms = std::make_shared<RoomRegistry>();
//   auto relay = start_media_relay(RelayConfig{"127.0.0.1:4443", {"localhost"}, log}, rooms);
//   if (!relay) log.warn("... {}", relay.error());        // "relay bind 127.0.0.1:4443 failed: ..."
//   else comms = CommsHandle{url, rooms, (*relay)->cert_sha256()};
//   relay->reset();   // every connection closed with 0 "server shutdown", "[media] relay stopped", joined
//
// Promises:
//   - start_media_relay blocks until the relay is bound (at most 10 s) and
//     returns its address and the SHA-256 of the self-signed ECDSA P-256
//     certificate made at start, which clients pin;
//   - every connection is admitted on its own, within the admission
//     deadline (10 s for handshake and request): a silent peer is closed
//     with 408 while others are admitted;
//   - the relay installs no signal handler; it stops when its handle is
//     stopped or released, closing every connection with application code 0
//     and the reason "server shutdown" (given 100 ms to reach the peers),
//     logging "[media] relay stopped" and joining its thread;
//   - the only state shared with other threads is the RoomRegistry.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/media/registry.hpp"

namespace vumo::media {

inline constexpr const char* kRelayThreadName = "vumo-media-relay";
inline constexpr std::chrono::seconds kRelayStartTimeout{10};
inline constexpr std::chrono::milliseconds kAdmissionDeadline{10000};

struct RelayConfig {
  std::string bind;                        // "host:port"
  std::vector<std::string> tls_hostnames;  // the certificate's names; the engine passes "localhost"
  base::Log log = base::Log::discard();    // the relay's "[media] ..." lines
  std::chrono::milliseconds admission_deadline = kAdmissionDeadline;
};

// What the HTTP API's room-token route needs of the voice rooms.
struct CommsHandle {
  std::string relay_url;
  std::shared_ptr<RoomRegistry> registry;
  std::string relay_cert_sha256;  // lowercase hex of the certificate's DER
};

class RelayHandle {
 public:
  struct Shared;
  RelayHandle(std::shared_ptr<Shared> shared, std::string local_addr, uint16_t port, std::string cert_sha256,
              std::thread thread);
  ~RelayHandle();
  RelayHandle(const RelayHandle&) = delete;
  RelayHandle& operator=(const RelayHandle&) = delete;

  // Fires the shutdown trigger and joins the relay thread; idempotent.
  void stop();
  const std::string& local_addr() const { return local_addr_; }  // "127.0.0.1:4443"
  uint16_t port() const { return port_; }
  const std::string& cert_sha256() const { return cert_sha256_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::string local_addr_;
  uint16_t port_ = 0;
  std::string cert_sha256_;
  std::thread thread_;
};

// Starts the relay thread and waits for its report (at most 10 s). Errors:
// "relay thread spawn failed: ...", "relay runtime build failed: ...",
// "relay bind <bind> failed: ...", "relay local_addr failed: ...",
// "relay startup timed out".
base::Result<std::unique_ptr<RelayHandle>> start_media_relay(RelayConfig config,
                                                             std::shared_ptr<RoomRegistry> registry);

// Where the relay listens: an explicit bind text (not blank once trimmed)
// as given; otherwise 0.0.0.0:4443 for a hosted box (owner organisation or
// required authentication) and 127.0.0.1:4443 for a local one.
std::string relay_bind_text(const std::optional<std::string>& explicit_bind, bool hosted);

// The reason phrase of an HTTP status the relay closes connections with.
std::string_view relay_reason_phrase(uint16_t status);

}  // namespace vumo::media
