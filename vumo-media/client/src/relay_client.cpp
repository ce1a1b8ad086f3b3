#include "vumo/media/relay_client.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gnutls/gnutls.h>

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "vumo/media/quic_conn.hpp"
#include "vumo/media/tls_identity.hpp"

namespace vumo::media {

namespace asio = boost::asio;
using asio::ip::udp;

struct RelayClient::Impl {
  asio::io_context& io;
  RelayClientOptions options;
  RelayClientEvents events;
  udp::socket socket;
  asio::steady_timer timer;
  std::unique_ptr<QuicConn> conn;
  std::vector<uint8_t> rx = std::vector<uint8_t>(65536);
  udp::endpoint from;
  int64_t session_stream = -1;
  std::string control;
  bool admitted = false;
  bool done = false;
  bool pin_mismatch = false;
  std::map<int64_t, GroupReader> groups;
  std::deque<std::string> pending_groups;  // waiting for stream credit
  std::set<int64_t> open_groups;           // streamed groups not yet ended
  struct Event {
    int64_t stream;
    std::string data;
    bool fin;
  };
  std::vector<Event> inbox;
  bool handshake_seen = false;
  std::string cert_sha;

  Impl(asio::io_context& io_, RelayClientOptions o, RelayClientEvents e)
      : io(io_), options(std::move(o)), events(std::move(e)), socket(io_), timer(io_) {}

  void finish(RelayClose close) {
    if (done) return;
    done = true;
    timer.cancel();
    boost::system::error_code ec;
    socket.close(ec);
    if (events.closed) events.closed(close);
  }

  void send_packet(const SockAddr& to, std::span<const uint8_t> p) {
    udp::endpoint ep;
    std::memcpy(ep.data(), to.get(), to.len);
    ep.resize(to.len);
    boost::system::error_code ec;
    socket.send_to(asio::buffer(p.data(), p.size()), ep, 0, ec);
  }

  void flush() {
    if (done) return;
    while (!pending_groups.empty()) {
      auto id = conn->open_uni();
      if (!id) break;
      conn->write(*id, pending_groups.front(), true);
      pending_groups.pop_front();
    }
    const int rv = conn->flush([this](const SockAddr& to, std::span<const uint8_t> p) { send_packet(to, p); });
    if (rv != 0) {
      finish(RelayClose{static_cast<uint64_t>(-rv), false, ngtcp2_strerror(rv)});
      return;
    }
    arm();
  }

  void arm() {
    const uint64_t expiry = conn->expiry();
    if (expiry == UINT64_MAX) return;
    const uint64_t now = quic_now();
    timer.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
    timer.async_wait([this](boost::system::error_code ec) {
      if (ec || done) return;
      const int rv = conn->on_expiry();
      if (rv != 0) {
        finish(RelayClose{0, false, rv == NGTCP2_ERR_IDLE_CLOSE ? "idle timeout" : ngtcp2_strerror(rv)});
        return;
      }
      flush();
    });
  }

  void receive() {
    socket.async_receive_from(asio::buffer(rx), from, [this](boost::system::error_code ec, size_t n) {
      if (done || ec == asio::error::operation_aborted) return;
      if (ec) {
        // The socket is connected, so an ICMP error for one of our own
        // datagrams (the relay's port already closed) shows up here. The
        // relay's close may still sit in the buffer behind it: keep reading;
        // a peer that is really gone ends the connection at its idle timeout.
        if (soft_error(ec)) {
          receive();
        } else {
          finish(RelayClose{0, false, ec.message()});
        }
        return;
      }
      SockAddr addr;
      std::memcpy(&addr.storage, from.data(), from.size());
      addr.len = static_cast<socklen_t>(from.size());
      const int rv = conn->read(addr, {rx.data(), n});
      if (rv != 0) {
        if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
          const PeerClose pc = conn->peer_close();
          finish(RelayClose{pc.code, pc.application, pc.reason});
        } else {
          finish(RelayClose{0, false, pin_mismatch ? "certificate pin mismatch" : ngtcp2_strerror(rv)});
        }
        return;
      }
      process();
      if (done) return;
      flush();
      receive();
    });
  }

  static bool soft_error(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
           ec == asio::error::network_unreachable || ec == asio::error::connection_reset;
  }

  void process() {
    if (conn->handshake_done() && !handshake_seen) {
      handshake_seen = true;
      if (events.cert) events.cert(cert_sha);
      if (options.send_request) {
        if (auto id = conn->open_bidi()) {
          session_stream = *id;
          conn->write(session_stream, options.url + "\n");
        }
      }
    }
    for (auto& e : std::exchange(inbox, {})) {
      if (done) return;
      if (e.stream == session_stream) {
        on_control(e.data);
      } else if ((e.stream & 0x3) == 3) {  // the relay's unidirectional streams: groups
        GroupReader& reader = groups[e.stream];
        const bool ok = reader.feed({reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size()});
        if (ok && reader.header()) {
          for (const Frame& f : reader.take_frames()) {
            if (events.frame) events.frame(*reader.header(), f);
          }
        }
        if (e.fin || !ok) groups.erase(e.stream);
      }
    }
  }

  void on_control(std::string_view bytes) {
    control.append(bytes);
    auto lines = take_lines(control);
    if (!lines) return;
    for (const std::string& line : *lines) {
      auto cmd = split_command(line);
      if (!admitted) {
        // "session <publish prefix> <room prefix>"
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (line.rfind("session ", 0) != 0 || b == std::string::npos) continue;
        admitted = true;
        if (events.admitted) events.admitted(line.substr(a + 1, b - a - 1), line.substr(b + 1));
        continue;
      }
      if (cmd && events.line) events.line(cmd->first, cmd->second);
    }
  }
};

RelayClient::RelayClient(asio::io_context& io, RelayClientOptions options, RelayClientEvents events)
    : impl_(std::make_unique<Impl>(io, std::move(options), std::move(events))) {}

RelayClient::~RelayClient() = default;

namespace {

struct UrlParts {
  std::string host;
  std::string port;
};

base::Result<UrlParts> split_url(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return base::Err("no scheme in {}", url);
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = rest;
  std::string_view port = "443";
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return base::Err("bad host in {}", url);
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return base::Err("bad authority in {}", url);
  return UrlParts{std::string(host), std::string(port)};
}

bool numeric_host(const std::string& host) {
  uint8_t buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

base::Result<void> RelayClient::start() {
  Impl& m = *impl_;
  auto parts = split_url(m.options.url);
  if (!parts) return base::Err(parts.error());
  boost::system::error_code ec;
  udp::resolver resolver(m.io);
  auto results = resolver.resolve(parts->host, parts->port, ec);
  if (ec || results.empty()) return base::Err("cannot resolve {}: {}", parts->host, ec.message());
  const udp::endpoint remote_ep = results.begin()->endpoint();
  m.socket.open(remote_ep.protocol(), ec);
  if (ec) return base::Err("socket: {}", ec.message());
  m.socket.connect(remote_ep, ec);
  if (ec) return base::Err("connect: {}", ec.message());
  m.socket.non_blocking(true, ec);
  const udp::endpoint local_ep = m.socket.local_endpoint(ec);
  SockAddr local, remote;
  std::memcpy(&local.storage, local_ep.data(), local_ep.size());
  local.len = static_cast<socklen_t>(local_ep.size());
  std::memcpy(&remote.storage, remote_ep.data(), remote_ep.size());
  remote.len = static_cast<socklen_t>(remote_ep.size());

  QuicEvents ev;
  ev.stream_data = [&m](int64_t stream, std::span<const uint8_t> data, bool fin) {
    m.inbox.push_back({stream, std::string(reinterpret_cast<const char*>(data.data()), data.size()), fin});
  };
  ev.verify_peer = [&m](std::span<const uint8_t> der) {
    gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
    m.cert_sha = der_sha256_hex(d);
    if (m.options.pin && *m.options.pin != m.cert_sha) {
      m.pin_mismatch = true;
      return false;
    }
    return true;
  };
  const std::string sni = numeric_host(parts->host) ? std::string("localhost") : parts->host;
  auto conn = QuicConn::connect(local, remote, sni, std::move(ev));
  if (!conn) return base::Err(conn.error());
  m.conn = std::move(*conn);
  m.receive();
  m.flush();
  return {};
}

void RelayClient::send_line(std::string_view line) {
  Impl& m = *impl_;
  if (m.done || m.session_stream < 0) return;
  m.conn->write(m.session_stream, std::string(line) + "\n");
  m.flush();
}

void RelayClient::send_group(const GroupHeader& header, const std::vector<Frame>& frames) {
  Impl& m = *impl_;
  if (m.done) return;
  std::string bytes = encode_group_header(header);
  for (const Frame& f : frames) bytes += encode_frame(f.timestamp_ms, f.payload);
  m.pending_groups.push_back(std::move(bytes));
  m.flush();
}

base::Result<int64_t> RelayClient::open_group(const GroupHeader& header) {
  Impl& m = *impl_;
  if (m.done || !m.conn) return base::Err("the relay connection is closed");
  auto id = m.conn->open_uni();
  if (!id) return base::Err("the relay grants no new stream yet");
  m.open_groups.insert(*id);
  m.conn->write(*id, encode_group_header(header));
  m.flush();
  return *id;
}

base::Result<void> RelayClient::append_frame(int64_t group, const Frame& frame) {
  Impl& m = *impl_;
  if (m.done) return base::Err("the relay connection is closed");
  if (!m.open_groups.count(group)) return base::Err("group stream {} is not open", group);
  if (frame.payload.size() > kMaxFramePayload) return base::Err("frame of {} bytes is too large", frame.payload.size());
  m.conn->write(group, encode_frame(frame.timestamp_ms, frame.payload));
  m.flush();
  return {};
}

void RelayClient::end_group(int64_t group) {
  Impl& m = *impl_;
  if (m.done || !m.open_groups.erase(group)) return;
  m.conn->write(group, {}, true);
  m.flush();
}

void RelayClient::close(std::string_view reason) {
  Impl& m = *impl_;
  if (m.done) return;
  const std::string pkt = m.conn->close_packet(0, reason);
  if (!pkt.empty()) m.send_packet(m.conn->remote(), {reinterpret_cast<const uint8_t*>(pkt.data()), pkt.size()});
  m.events.closed = nullptr;  // `closed` reports the relay's ends, not our own
  m.finish(RelayClose{0, true, std::string(reason)});
}

bool RelayClient::pin_mismatch() const { return impl_->pin_mismatch; }
bool RelayClient::closed() const { return impl_->done; }
bool RelayClient::drained() const { return impl_->conn && impl_->conn->drained() && impl_->pending_groups.empty(); }

}  // namespace vumo::media
