#include "vumo/media/quic_conn.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vumo/media/tls_identity.hpp"

namespace vumo::media {

namespace {

constexpr size_t kCidLen = 16;
constexpr char kPriority[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

void random_bytes(uint8_t* dest, size_t len) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

ngtcp2_cid random_cid(size_t len) {
  ngtcp2_cid cid{};
  cid.datalen = len;
  random_bytes(cid.data, len);
  return cid;
}

void set_limits(ngtcp2_transport_params& params) {
  params.initial_max_stream_data_bidi_local = 256 * 1024;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_stream_data_uni = 1024 * 1024;
  params.initial_max_data = 16 * 1024 * 1024;
  params.initial_max_streams_bidi = 4;
  params.initial_max_streams_uni = 1000;
  params.max_idle_timeout = 30 * NGTCP2_SECONDS;
  params.active_connection_id_limit = 4;
}

}  // namespace

uint64_t quic_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

QuicConn::QuicConn(const SockAddr& local, const SockAddr& remote, QuicEvents events)
    : local_(local), remote_(remote), events_(std::move(events)) {
  ref_.get_conn = &QuicConn::get_conn;
  ref_.user_data = this;
}

QuicConn::~QuicConn() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
  if (client_cred_) gnutls_certificate_free_credentials(client_cred_);
}

ngtcp2_conn* QuicConn::get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConn*>(ref->user_data)->conn_; }

ngtcp2_path QuicConn::path() { return ngtcp2_path{{local_.get(), local_.len}, {remote_.get(), remote_.len}, nullptr}; }

std::string_view QuicConn::scid() const { return scid_; }

ngtcp2_callbacks QuicConn::callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = &QuicConn::on_rand;
  cb.get_new_connection_id = &QuicConn::on_new_cid;
  cb.remove_connection_id = &QuicConn::on_remove_cid;
  cb.recv_stream_data = &QuicConn::on_recv_stream_data;
  cb.acked_stream_data_offset = &QuicConn::on_acked;
  cb.stream_close = &QuicConn::on_stream_close;
  cb.stream_reset = &QuicConn::on_stream_reset;
  cb.stream_stop_sending = &QuicConn::on_stop_sending;
  cb.handshake_completed = &QuicConn::on_handshake_completed;
  cb.extend_max_local_streams_uni = &QuicConn::on_extend_uni;
  return cb;
}

base::Result<void> QuicConn::init_tls(bool server, const TlsIdentity* identity, std::string_view sni) {
  int rv = gnutls_init(&tls_, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return base::Err("tls init: {}", gnutls_strerror(rv));
  if ((rv = gnutls_priority_set_direct(tls_, kPriority, nullptr)) < 0) {
    return base::Err("tls priority: {}", gnutls_strerror(rv));
  }
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
              : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return base::Err("tls quic setup failed");
  gnutls_session_set_ptr(tls_, &ref_);
  gnutls_certificate_credentials_t cred = identity ? identity->credentials() : nullptr;
  if (!server) {
    if ((rv = gnutls_certificate_allocate_credentials(&client_cred_)) < 0) {
      return base::Err("tls credentials: {}", gnutls_strerror(rv));
    }
    gnutls_certificate_set_verify_function(client_cred_, &QuicConn::verify_cb);
    cred = client_cred_;
  }
  if ((rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred)) < 0) {
    return base::Err("tls credentials: {}", gnutls_strerror(rv));
  }
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kRelayAlpn.data())),
                      static_cast<unsigned>(kRelayAlpn.size())};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (!server && !sni.empty()) gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, sni.data(), sni.size());
  return {};
}

base::Result<std::unique_ptr<QuicConn>> QuicConn::accept(const ngtcp2_pkt_hd& hd, const SockAddr& local,
                                                         const SockAddr& remote, const TlsIdentity& identity,
                                                         QuicEvents events) {
  std::unique_ptr<QuicConn> c(new QuicConn(local, remote, std::move(events)));
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_now();
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  set_limits(params);
  params.original_dcid = hd.dcid;
  const ngtcp2_cid scid = random_cid(kCidLen);
  const ngtcp2_callbacks cb = callbacks(true);
  ngtcp2_path p = c->path();
  int rv =
      ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &p, hd.version, &cb, &settings, &params, nullptr, c.get());
  if (rv != 0) return base::Err("quic server connection: {}", ngtcp2_strerror(rv));
  c->scid_.assign(reinterpret_cast<const char*>(scid.data), scid.datalen);
  VUMO_TRY(c->init_tls(true, &identity, {}));
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_);
  return c;
}

base::Result<std::unique_ptr<QuicConn>> QuicConn::connect(const SockAddr& local, const SockAddr& remote,
                                                          std::string_view sni, QuicEvents events) {
  std::unique_ptr<QuicConn> c(new QuicConn(local, remote, std::move(events)));
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_now();
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  set_limits(params);
  const ngtcp2_cid dcid = random_cid(18);
  const ngtcp2_cid scid = random_cid(kCidLen);
  const ngtcp2_callbacks cb = callbacks(false);
  ngtcp2_path p = c->path();
  int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                  c.get());
  if (rv != 0) return base::Err("quic client connection: {}", ngtcp2_strerror(rv));
  c->scid_.assign(reinterpret_cast<const char*>(scid.data), scid.datalen);
  VUMO_TRY(c->init_tls(false, nullptr, sni));
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_);
  return c;
}

int QuicConn::verify_cb(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* self = static_cast<QuicConn*>(ref->user_data);
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count == 0) {
    self->verify_failed_ = true;
    return -1;
  }
  if (self->events_.verify_peer && !self->events_.verify_peer({certs[0].data, certs[0].size})) {
    self->verify_failed_ = true;
    return -1;
  }
  return 0;
}

void QuicConn::on_rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

int QuicConn::on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* self) {
  random_bytes(cid->data, len);
  cid->datalen = len;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  auto* c = static_cast<QuicConn*>(self);
  if (c->events_.cid_issued) c->events_.cid_issued({reinterpret_cast<const char*>(cid->data), cid->datalen});
  return 0;
}

int QuicConn::on_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* self) {
  auto* c = static_cast<QuicConn*>(self);
  if (c->events_.cid_retired) c->events_.cid_retired({reinterpret_cast<const char*>(cid->data), cid->datalen});
  return 0;
}

int QuicConn::on_handshake_completed(ngtcp2_conn*, void* self) {
  auto* c = static_cast<QuicConn*>(self);
  c->handshake_done_ = true;
  if (c->events_.handshake_done) c->events_.handshake_done();
  return 0;
}

int QuicConn::on_extend_uni(ngtcp2_conn*, uint64_t, void* self) {
  auto* c = static_cast<QuicConn*>(self);
  if (c->events_.uni_credit) c->events_.uni_credit();
  return 0;
}

int QuicConn::on_recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                                  size_t len, void* self, void*) {
  auto* c = static_cast<QuicConn*>(self);
  if (c->events_.stream_data) c->events_.stream_data(id, {data, len}, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  // The peer is done with the stream: it may open another in its place.
  // (Credit is given here rather than at the stream's close, which ngtcp2
  // does not report for streams the peer opened towards us.)
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) && !ngtcp2_conn_is_local_stream(conn, id)) c->grant_stream(id);
  // The data is copied out by now: the peer may send as much again.
  ngtcp2_conn_extend_max_stream_offset(conn, id, len);
  ngtcp2_conn_extend_max_offset(conn, len);
  return 0;
}

int QuicConn::on_acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* self, void*) {
  auto* c = static_cast<QuicConn*>(self);
  auto it = c->send_.find(id);
  if (it == c->send_.end()) return 0;
  SendStream& s = it->second;
  const uint64_t acked = offset + len;
  while (!s.chunks.empty() && s.base + s.chunks.front().size() <= acked) {
    s.base += s.chunks.front().size();
    s.chunks.pop_front();
  }
  return 0;
}

int QuicConn::on_stream_close(ngtcp2_conn*, uint32_t, int64_t id, uint64_t code, void* self, void*) {
  auto* c = static_cast<QuicConn*>(self);
  if (auto it = c->send_.find(id); it != c->send_.end()) {
    c->unsent_total_ -= it->second.end - it->second.sent;
    c->send_.erase(it);
  }
  if (c->events_.stream_closed) c->events_.stream_closed(id, code);
  return 0;
}

void QuicConn::grant_stream(int64_t id) {
  if (!granted_.insert(id).second) return;
  if (id & 0x2) {
    ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  } else {
    ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  }
  // Only the newest ids can come again; older entries are dropped.
  while (granted_.size() > 4096) granted_.erase(granted_.begin());
}

int QuicConn::on_stream_reset(ngtcp2_conn* conn, int64_t id, uint64_t, uint64_t, void* self, void*) {
  auto* c = static_cast<QuicConn*>(self);
  if (!ngtcp2_conn_is_local_stream(conn, id)) c->grant_stream(id);
  if (c->events_.stream_reset) c->events_.stream_reset(id);
  return 0;
}

int QuicConn::on_stop_sending(ngtcp2_conn*, int64_t id, uint64_t, void* self, void*) {
  auto* c = static_cast<QuicConn*>(self);
  if (auto it = c->send_.find(id); it != c->send_.end()) {
    c->unsent_total_ -= it->second.end - it->second.sent;
    it->second.sent = it->second.end;
    it->second.fin_sent = true;
  }
  if (c->events_.stream_reset) c->events_.stream_reset(id);
  return 0;
}

int QuicConn::read(const SockAddr& remote, std::span<const uint8_t> packet) {
  SockAddr from = remote;
  ngtcp2_path p{{local_.get(), local_.len}, {from.get(), from.len}, nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &p, &pi, packet.data(), packet.size(), quic_now());
  return rv;
}

void QuicConn::write(int64_t stream, std::string_view data, bool fin) {
  SendStream& s = send_[stream];
  if (s.fin) return;  // nothing may follow the end
  if (!data.empty()) {
    s.chunks.emplace_back(data);
    s.end += data.size();
    unsent_total_ += data.size();
  }
  s.fin = s.fin || fin;
}

std::optional<int64_t> QuicConn::open_uni() {
  int64_t id = -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) != 0) return std::nullopt;
  return id;
}

std::optional<int64_t> QuicConn::open_bidi() {
  int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return std::nullopt;
  return id;
}

void QuicConn::reset(int64_t stream, uint64_t code) {
  if (auto it = send_.find(stream); it != send_.end()) {
    unsent_total_ -= it->second.end - it->second.sent;
    it->second.sent = it->second.end;
    it->second.fin_sent = true;
  }
  ngtcp2_conn_shutdown_stream(conn_, stream, code);
}

uint64_t QuicConn::unsent(int64_t stream) const {
  auto it = send_.find(stream);
  return it == send_.end() ? 0 : it->second.end - it->second.sent;
}

bool QuicConn::drained() const {
  for (const auto& [id, s] : send_) {
    if (!s.chunks.empty() || s.sent < s.end || (s.fin && !s.fin_sent)) return false;
  }
  return true;
}

bool QuicConn::pick(int64_t& sid, const std::set<int64_t>& blocked) {
  auto wants = [&](const auto& entry) {
    const SendStream& s = entry.second;
    return !blocked.count(entry.first) && (s.sent < s.end || (s.fin && !s.fin_sent));
  };
  // Round robin from the stream after the last one served.
  auto it = std::find_if(send_.upper_bound(last_pick_), send_.end(), wants);
  if (it == send_.end()) it = std::find_if(send_.begin(), send_.upper_bound(last_pick_), wants);
  if (it == send_.end() || !wants(*it)) return false;
  sid = it->first;
  last_pick_ = sid;
  return true;
}

void QuicConn::account(int64_t sid, ngtcp2_ssize n, bool fin_flag) {
  auto it = send_.find(sid);
  if (it == send_.end() || n < 0) return;
  SendStream& s = it->second;
  s.sent += static_cast<uint64_t>(n);
  unsent_total_ -= static_cast<uint64_t>(n);
  if (fin_flag && s.sent == s.end) s.fin_sent = true;
}

int QuicConn::flush(const SendFn& send) {
  std::vector<uint8_t> buf(ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  std::set<int64_t> blocked;
  const uint64_t ts = quic_now();
  for (int guard = 0; guard < 4096; ++guard) {
    int64_t sid = -1;
    ngtcp2_vec vec[8];
    size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    bool fin_flag = false;
    if (pick(sid, blocked)) {
      SendStream& s = send_[sid];
      uint64_t off = s.base;
      for (auto& chunk : s.chunks) {
        const uint64_t chunk_end = off + chunk.size();
        if (chunk_end > s.sent && nvec < 8) {
          const uint64_t skip = s.sent > off ? s.sent - off : 0;
          vec[nvec].base = reinterpret_cast<uint8_t*>(chunk.data()) + skip;
          vec[nvec].len = chunk.size() - skip;
          ++nvec;
        }
        off = chunk_end;
      }
      fin_flag = s.fin && (nvec == 0 || off == s.end);
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin_flag ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf.data(), buf.size(), &ndatalen, flags,
                                                     sid, nvec ? vec : nullptr, nvec, ts);
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) {
        if (ndatalen <= 0 && !fin_flag) blocked.insert(sid);
        account(sid, ndatalen, fin_flag);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        blocked.insert(sid);
        continue;
      }
      return static_cast<int>(n);
    }
    if (sid >= 0) account(sid, ndatalen, fin_flag);
    if (n == 0) break;
    send(remote_, {buf.data(), static_cast<size_t>(n)});
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  return 0;
}

int QuicConn::on_expiry() {
  const int rv = ngtcp2_conn_handle_expiry(conn_, quic_now());
  return rv;
}

uint64_t QuicConn::expiry() const { return ngtcp2_conn_get_expiry(conn_); }

std::string QuicConn::close_packet(uint64_t code, std::string_view reason) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                      reason.size());
  std::string buf(NGTCP2_MAX_UDP_PAYLOAD_SIZE, '\0');
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
      conn_, &ps.path, &pi, reinterpret_cast<uint8_t*>(buf.data()), buf.size(), &ccerr, quic_now());
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

PeerClose QuicConn::peer_close() const {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  PeerClose out;
  out.code = ccerr.error_code;
  out.application = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
  if (ccerr.reason && ccerr.reasonlen) out.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  return out;
}

}  // namespace vumo::media
