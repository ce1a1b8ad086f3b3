#include "relay_server.hpp"

#include <fmt/format.h>

#include <cstring>

#include "vumo/media/relay.hpp"

namespace vumo::media {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr size_t kServerCidLen = 16;
constexpr std::chrono::seconds kClosingLinger{3};
constexpr size_t kMaxGroupHeader = 512;

SockAddr to_sockaddr(const udp::endpoint& ep) {
  SockAddr out;
  std::memcpy(&out.storage, ep.data(), ep.size());
  out.len = static_cast<socklen_t>(ep.size());
  return out;
}

udp::endpoint to_endpoint(const SockAddr& addr) {
  udp::endpoint ep;
  std::memcpy(ep.data(), addr.get(), addr.len);
  ep.resize(addr.len);
  return ep;
}

bool client_bidi(int64_t stream) { return (stream & 0x3) == 0; }
bool client_uni(int64_t stream) { return (stream & 0x3) == 2; }

}  // namespace

std::string endpoint_text(const boost::asio::ip::udp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

RelayServer::RelayServer(asio::io_context& io, udp::socket socket, std::shared_ptr<TlsIdentity> identity,
                         std::shared_ptr<RoomRegistry> registry, base::Log log,
                         std::chrono::milliseconds admission_deadline)
    : io_(io),
      socket_(std::move(socket)),
      identity_(std::move(identity)),
      registry_(std::move(registry)),
      log_(std::move(log)),
      admission_deadline_(admission_deadline),
      rx_buf_(65536) {
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  local_ = to_sockaddr(socket_.local_endpoint(ec));
}

RelayServer::~RelayServer() {
  for (auto& [id, s] : sessions_) {
    if (s->timer) s->timer->cancel();
    if (s->deadline) s->deadline->cancel();
  }
}

RelayServer::SessionPtr RelayServer::find(uint64_t id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void RelayServer::start() { receive(); }

void RelayServer::receive() {
  socket_.async_receive_from(asio::buffer(rx_buf_), rx_from_, [this](boost::system::error_code ec, size_t n) {
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    if (!ec) on_datagram(to_sockaddr(rx_from_), {rx_buf_.data(), n});
    flush_dirty();
    receive();
  });
}

void RelayServer::on_datagram(const SockAddr& from, std::span<const uint8_t> packet) {
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kServerCidLen) != 0) return;
  SessionPtr s;
  if (auto it = cids_.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen)); it != cids_.end()) {
    s = find(it->second);
  }
  if (!s) {
    if (stopping_) return;
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;
    s = accept(hd, from);
    if (!s) return;
  }
  if (s->state == State::kClosing) {
    if (!s->close_packet.empty()) {
      send_packet(s->conn->remote(),
                  {reinterpret_cast<const uint8_t*>(s->close_packet.data()), s->close_packet.size()});
    }
    return;
  }
  const int rv = s->conn->read(from, packet);
  if (rv != 0) {
    if (rv != NGTCP2_ERR_DRAINING) log_.debug("[media] failed to accept session err={}", ngtcp2_strerror(rv));
    drop(s);
    return;
  }
  process_events(s);
  if (find(s->id)) dirty_.insert(s->id);
}

RelayServer::SessionPtr RelayServer::accept(const ngtcp2_pkt_hd& hd, const SockAddr& from) {
  auto s = std::make_shared<Session>();
  const uint64_t id = s->id = next_id_++;
  sessions_[id] = s;
  QuicEvents ev;
  ev.stream_data = [this, id](int64_t stream, std::span<const uint8_t> data, bool fin) {
    if (auto x = find(id))
      x->events.push_back({stream, std::string(reinterpret_cast<const char*>(data.data()), data.size()), fin});
  };
  ev.stream_closed = [this, id](int64_t stream, uint64_t) {
    if (auto x = find(id)) x->closed_streams.push_back(stream);
  };
  ev.cid_issued = [this, id](std::string_view cid) {
    cids_[std::string(cid)] = id;
    if (auto x = find(id)) x->cids.emplace_back(cid);
  };
  ev.cid_retired = [this](std::string_view cid) { cids_.erase(std::string(cid)); };
  auto conn = QuicConn::accept(hd, local_, from, *identity_, std::move(ev));
  if (!conn) {
    log_.debug("[media] failed to accept session err={}", conn.error());
    sessions_.erase(id);
    return nullptr;
  }
  s->conn = std::move(*conn);
  for (std::string cid :
       {std::string(reinterpret_cast<const char*>(hd.dcid.data), hd.dcid.datalen), std::string(s->conn->scid())}) {
    cids_[cid] = id;
    s->cids.push_back(std::move(cid));
  }
  s->peer = endpoint_text(to_endpoint(from));
  s->timer = std::make_unique<asio::steady_timer>(io_);
  s->deadline = std::make_unique<asio::steady_timer>(io_, admission_deadline_);
  s->deadline->async_wait([this, id](boost::system::error_code ec) {
    if (ec) return;
    auto x = find(id);
    if (!x || x->state != State::kAwaitingRequest) return;
    log_.warn("[media] comms.admission_timeout — peer {} sent no request within {} ms; closed (408)", x->peer,
              admission_deadline_.count());
    close_session(x, 408, relay_reason_phrase(408));
    flush_dirty();
  });
  return s;
}

void RelayServer::process_events(const SessionPtr& s) {
  auto events = std::exchange(s->events, {});
  for (auto& e : events) {
    if (s->state == State::kClosing || !find(s->id)) return;
    if (client_bidi(e.stream)) {
      if (s->session_stream < 0) s->session_stream = e.stream;
      if (e.stream == s->session_stream) on_control(s, e.data, e.fin);
    } else if (client_uni(e.stream)) {
      if (s->state != State::kAdmitted) {
        s->conn->reset(e.stream, kGroupDroppedCode);
        continue;
      }
      on_group_data(s, e.stream, e.data, e.fin);
    }
  }
  for (int64_t stream : std::exchange(s->closed_streams, {})) {
    auto it = s->inbound.find(stream);
    if (it == s->inbound.end()) continue;
    // Ended without its FIN: the group is cut short for every subscriber too.
    for (auto [sid, out] : it->second.targets) {
      if (auto sub = find(sid); sub && sub->state == State::kAdmitted) {
        sub->conn->reset(out, kGroupDroppedCode);
        dirty_.insert(sid);
      }
    }
    s->inbound.erase(it);
  }
}

void RelayServer::on_control(const SessionPtr& s, std::string_view bytes, bool fin) {
  s->control.append(bytes);
  auto lines = take_lines(s->control);
  if (!lines) {
    close_session(s, 400, relay_reason_phrase(400));
    return;
  }
  for (const std::string& line : *lines) {
    if (s->state == State::kClosing) return;
    if (s->state == State::kAwaitingRequest) {
      admit(s, line);
      continue;
    }
    auto cmd = split_command(line);
    if (!cmd) {
      close_session(s, 400, relay_reason_phrase(400));
      return;
    }
    command(s, cmd->first, cmd->second);
  }
  if (fin && s->state == State::kAwaitingRequest) {
    // A request sent without its line end still counts.
    admit(s, std::exchange(s->control, {}));
  }
}

void RelayServer::admit(const SessionPtr& s, std::string_view url) {
  s->deadline->cancel();
  expire_room_tokens(*registry_, wall_clock_ms());
  auto verdict = admit_relay_session(*registry_, url_query(url), wall_clock_ms());
  if (!verdict) {
    log_.warn("[media] {}", comms_error_text(verdict.error().refusal));
    close_session(s, verdict.error().status, relay_reason_phrase(verdict.error().status));
    return;
  }
  s->scope = session_scope(*verdict);
  s->principal = verdict->principal_id;
  s->state = State::kAdmitted;
  log_.info("[media] comms.session_ok — principal '{}' joined room '{}' (publish {})", verdict->principal_id,
            verdict->room, format_media_kinds(verdict->publish));
  send_line(s, fmt::format("session {} {}", s->scope.publish_prefix,
                           s->scope.subscribe ? s->scope.room_prefix : std::string("-")));
  if (!s->scope.subscribe) return;
  for (const auto& [path, owner] : broadcasts_) {
    if (path.starts_with(s->scope.room_prefix)) send_line(s, "announce " + path);
  }
}

void RelayServer::command(const SessionPtr& s, const std::string& verb, const std::string& path) {
  if (verb == "publish") {
    std::optional<std::string> why = publish_refusal(s->scope, path);
    if (!why) {
      if (auto it = broadcasts_.find(path); it != broadcasts_.end() && it->second != s->id) why = "already published";
    }
    if (why) {
      log_.warn("[media] comms.publish_refused — principal '{}' may not publish '{}' ({})", s->principal, path, *why);
      send_line(s, "refused " + path);
      return;
    }
    broadcasts_[path] = s->id;
    s->published.insert(path);
    send_line(s, "published " + path);
    for (auto& [id, other] : sessions_) {
      if (other == s || other->state != State::kAdmitted || !other->scope.subscribe) continue;
      if (path.starts_with(other->scope.room_prefix)) send_line(other, "announce " + path);
    }
  } else if (verb == "unpublish") {
    if (s->published.count(path)) end_broadcast(s, path);
  } else if (verb == "subscribe") {
    if (subscribe_refusal(s->scope, path)) {
      send_line(s, "refused " + path);
      return;
    }
    subscribers_[path].insert(s->id);
    s->subscribed.insert(path);
    send_line(s, "subscribed " + path);
  } else {
    close_session(s, 400, relay_reason_phrase(400));
  }
}

void RelayServer::on_group_data(const SessionPtr& s, int64_t stream, std::string_view data, bool fin) {
  Inbound& in = s->inbound[stream];
  if (in.refused) return;
  if (!in.forwarding) {
    in.head.append(data);
    auto parsed = parse_group_header(in.head);
    const bool incomplete = parsed && !*parsed;
    if (incomplete && in.head.size() <= kMaxGroupHeader && !fin) return;
    std::optional<MediaKind> kind;
    if (parsed && *parsed) kind = path_kind(s->scope, (*parsed)->first.path);
    const bool allowed = kind && broadcasts_.count((*parsed)->first.path) &&
                         broadcasts_[(*parsed)->first.path] == s->id && (*parsed)->first.track == kind_track(*kind);
    if (!allowed) {
      // Not this session's broadcast, or not its granted media: nobody sees it.
      in.refused = true;
      in.head.clear();
      s->conn->reset(stream, kGroupDroppedCode);
      return;
    }
    start_forwarding(s, in, (*parsed)->first);
    data = in.head;
  }
  for (auto it = in.targets.begin(); it != in.targets.end();) {
    auto sub = find(it->first);
    if (!sub || sub->state != State::kAdmitted) {
      it = in.targets.erase(it);
      continue;
    }
    if (sub->conn->unsent_total() > 2 * kSubscriberBacklog) {
      sub->conn->reset(it->second, kGroupDroppedCode);  // too far behind: this group is lost to it
      dirty_.insert(sub->id);
      it = in.targets.erase(it);
      continue;
    }
    sub->conn->write(it->second, data, fin);
    dirty_.insert(sub->id);
    ++it;
  }
  in.head.clear();
  if (fin) s->inbound.erase(stream);
}

void RelayServer::start_forwarding(const SessionPtr& s, Inbound& in, const GroupHeader& header) {
  in.forwarding = true;
  auto subs = subscribers_.find(header.path);
  if (subs == subscribers_.end()) return;
  for (uint64_t sid : subs->second) {
    auto sub = find(sid);
    if (!sub || sub == s || sub->state != State::kAdmitted) continue;
    if (sub->conn->unsent_total() > kSubscriberBacklog) continue;  // a slow subscriber skips this group
    if (auto out = sub->conn->open_uni()) in.targets.emplace_back(sid, *out);
  }
}

void RelayServer::end_broadcast(const SessionPtr& publisher, const std::string& path) {
  broadcasts_.erase(path);
  publisher->published.erase(path);
  for (auto& [id, other] : sessions_) {
    if (other == publisher || other->state != State::kAdmitted || !other->scope.subscribe) continue;
    if (path.starts_with(other->scope.room_prefix)) send_line(other, "unannounce " + path);
  }
}

void RelayServer::send_line(const SessionPtr& s, std::string_view line) {
  if (s->session_stream < 0 || s->state == State::kClosing) return;
  s->conn->write(s->session_stream, fmt::format("{}\n", line));
  dirty_.insert(s->id);
}

void RelayServer::close_session(const SessionPtr& s, uint64_t code, std::string_view reason) {
  if (s->state == State::kClosing) return;
  // Leave the origin first, so nobody forwards to or announces from it.
  for (const std::string& path : std::set<std::string>(s->published)) end_broadcast(s, path);
  for (const std::string& path : s->subscribed) subscribers_[path].erase(s->id);
  s->subscribed.clear();
  s->state = State::kClosing;
  s->deadline->cancel();
  s->close_packet = s->conn->close_packet(code, reason);
  if (!s->close_packet.empty()) {
    send_packet(s->conn->remote(), {reinterpret_cast<const uint8_t*>(s->close_packet.data()), s->close_packet.size()});
  }
  // Kept a while to repeat the close to a peer whose packets still arrive.
  const uint64_t id = s->id;
  s->timer->expires_after(kClosingLinger);
  s->timer->async_wait([this, id](boost::system::error_code ec) {
    if (ec) return;
    if (auto x = find(id)) drop(x);
  });
}

void RelayServer::drop(const SessionPtr& s) {
  for (const std::string& path : std::set<std::string>(s->published)) end_broadcast(s, path);
  for (const std::string& path : s->subscribed) subscribers_[path].erase(s->id);
  for (auto& [stream, in] : s->inbound) {
    for (auto [sid, out] : in.targets) {
      if (auto sub = find(sid); sub && sub != s && sub->state == State::kAdmitted) {
        sub->conn->reset(out, kGroupDroppedCode);
        dirty_.insert(sid);
      }
    }
  }
  for (const std::string& cid : s->cids) {
    if (auto it = cids_.find(cid); it != cids_.end() && it->second == s->id) cids_.erase(it);
  }
  if (s->timer) s->timer->cancel();
  if (s->deadline) s->deadline->cancel();
  dirty_.erase(s->id);
  sessions_.erase(s->id);
}

void RelayServer::flush(const SessionPtr& s) {
  if (s->state == State::kClosing) return;
  const int rv = s->conn->flush([this](const SockAddr& to, std::span<const uint8_t> p) { send_packet(to, p); });
  if (rv != 0) {
    drop(s);
    return;
  }
  arm_timer(s);
}

void RelayServer::flush_dirty() {
  while (!dirty_.empty()) {
    auto ids = std::exchange(dirty_, {});
    for (uint64_t id : ids) {
      if (auto s = find(id)) flush(s);
    }
  }
}

void RelayServer::arm_timer(const SessionPtr& s) {
  const uint64_t expiry = s->conn->expiry();
  if (expiry == UINT64_MAX) {
    s->timer->cancel();
    return;
  }
  const uint64_t now = quic_now();
  s->timer->expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
  const uint64_t id = s->id;
  s->timer->async_wait([this, id](boost::system::error_code ec) {
    if (ec) return;
    auto x = find(id);
    if (!x || x->state == State::kClosing) return;
    if (x->conn->on_expiry() != 0) {
      drop(x);
      flush_dirty();
      return;
    }
    flush(x);
    flush_dirty();
  });
}

void RelayServer::send_packet(const SockAddr& to, std::span<const uint8_t> packet) {
  boost::system::error_code ec;
  socket_.send_to(asio::buffer(packet.data(), packet.size()), to_endpoint(to), 0, ec);
  // A full send buffer loses the packet; QUIC's recovery sends it again.
}

void RelayServer::shutdown(std::chrono::milliseconds grace, std::function<void()> done) {
  stopping_ = true;
  std::vector<SessionPtr> all;
  for (auto& [id, s] : sessions_) all.push_back(s);
  for (auto& s : all) close_session(s, 0, "server shutdown");
  grace_timer_ = std::make_unique<asio::steady_timer>(io_, grace);
  grace_timer_->async_wait([this, done = std::move(done)](boost::system::error_code) {
    std::vector<SessionPtr> rest;
    for (auto& [id, s] : sessions_) rest.push_back(s);
    for (auto& s : rest) drop(s);
    boost::system::error_code ec;
    socket_.close(ec);
    done();
  });
}

}  // namespace vumo::media
