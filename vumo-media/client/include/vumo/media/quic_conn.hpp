#pragma once
// One QUIC connection on ngtcp2 with GnuTLS, for either end: the stream
// buffers ngtcp2 needs kept until acknowledged, flow-control credit given
// back as data is consumed, and the packets to send handed to a callback.
// Not thread-safe: it lives on one event loop.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::media {

class TlsIdentity;

inline constexpr std::string_view kRelayAlpn = "vumo-moq/1";

struct QuicEvents {
  std::function<void()> handshake_done;
  std::function<void(int64_t stream, std::span<const uint8_t> data, bool fin)> stream_data;
  std::function<void(int64_t stream, uint64_t app_code)> stream_closed;
  std::function<void(int64_t stream)> stream_reset;  // the peer stopped sending or reading
  std::function<void()> uni_credit;                  // more local unidirectional streams may be opened
  std::function<void(std::string_view cid)> cid_issued;
  std::function<void(std::string_view cid)> cid_retired;
  // Client: the server's certificate (DER); false refuses the handshake.
  std::function<bool(std::span<const uint8_t> der)> verify_peer;
};

struct PeerClose {
  uint64_t code = 0;
  bool application = false;
  std::string reason;
};

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// ngtcp2's timestamps: the steady clock in nanoseconds.
uint64_t quic_now();

class QuicConn {
 public:
  using SendFn = std::function<void(const SockAddr& to, std::span<const uint8_t> packet)>;

  // A server connection for the client's first Initial packet.
  static base::Result<std::unique_ptr<QuicConn>> accept(const ngtcp2_pkt_hd& hd, const SockAddr& local,
                                                        const SockAddr& remote, const TlsIdentity& identity,
                                                        QuicEvents events);
  static base::Result<std::unique_ptr<QuicConn>> connect(const SockAddr& local, const SockAddr& remote,
                                                         std::string_view sni, QuicEvents events);
  ~QuicConn();
  QuicConn(const QuicConn&) = delete;
  QuicConn& operator=(const QuicConn&) = delete;

  // 0, or an ngtcp2 error: NGTCP2_ERR_DRAINING when the peer closed
  // (peer_close() says how), anything else ends the connection.
  int read(const SockAddr& remote, std::span<const uint8_t> packet);
  // Writes whatever can go out now; 0 or a fatal ngtcp2 error.
  int flush(const SendFn& send);
  // Handles a passed expiry; 0 or a fatal ngtcp2 error (NGTCP2_ERR_IDLE_CLOSE).
  int on_expiry();
  uint64_t expiry() const;

  // Queues bytes (and optionally the end) on a stream.
  void write(int64_t stream, std::string_view data, bool fin = false);
  std::optional<int64_t> open_uni();
  std::optional<int64_t> open_bidi();
  // Abandons a stream in both directions with an application code.
  void reset(int64_t stream, uint64_t code);
  // Bytes queued on the stream (or all streams) that were never sent.
  uint64_t unsent(int64_t stream) const;
  uint64_t unsent_total() const { return unsent_total_; }
  // Everything queued was sent and acknowledged (ends included).
  bool drained() const;

  // The CONNECTION_CLOSE packet for an application close; the connection is
  // closing afterwards. Empty when nothing could be written.
  std::string close_packet(uint64_t code, std::string_view reason);
  PeerClose peer_close() const;

  bool handshake_done() const { return handshake_done_; }
  const SockAddr& remote() const { return remote_; }
  const SockAddr& local() const { return local_; }
  bool verify_failed() const { return verify_failed_; }
  std::string_view scid() const;

 private:
  struct SendStream {
    std::deque<std::string> chunks;  // unacknowledged bytes; never moved while ngtcp2 may point at them
    uint64_t base = 0;               // offset of chunks.front()
    uint64_t end = 0;
    uint64_t sent = 0;
    bool fin = false;
    bool fin_sent = false;
  };
  QuicConn(const SockAddr& local, const SockAddr& remote, QuicEvents events);
  base::Result<void> init_tls(bool server, const TlsIdentity* identity, std::string_view sni);
  static ngtcp2_callbacks callbacks(bool server);
  ngtcp2_path path();
  bool pick(int64_t& sid, const std::set<int64_t>& blocked);
  void account(int64_t sid, ngtcp2_ssize n, bool fin_flag);
  void grant_stream(int64_t id);

  // ngtcp2 callbacks
  static int on_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t len,
                                 void* self, void*);
  static int on_acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* self, void*);
  static int on_stream_close(ngtcp2_conn*, uint32_t, int64_t id, uint64_t code, void* self, void*);
  static int on_stream_reset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* self, void*);
  static int on_stop_sending(ngtcp2_conn*, int64_t id, uint64_t, void* self, void*);
  static int on_handshake_completed(ngtcp2_conn*, void* self);
  static int on_extend_uni(ngtcp2_conn*, uint64_t, void* self);
  static int on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* self);
  static int on_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* self);
  static void on_rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*);
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static int verify_cb(gnutls_session_t session);

  SockAddr local_;
  SockAddr remote_;
  QuicEvents events_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t client_cred_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  std::map<int64_t, SendStream> send_;
  uint64_t unsent_total_ = 0;
  int64_t last_pick_ = -1;
  bool handshake_done_ = false;
  bool verify_failed_ = false;
  std::string scid_;
  std::set<int64_t> granted_;  // peer streams whose credit was given back
};

}  // namespace vumo::media
