#include "vumo/netlink/link_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "link_session.hpp"
#include "vumo/base/listener_limits.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/netlink/link_frames.hpp"
#include "link_address.hpp"

namespace vumo::netlink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using detail::no_throw;

class LinkServer::Core {
 public:
  ~Core();
  explicit Core(LinkServerOptions options)
      : options_(std::move(options)),
        acceptor_(ioc_),
        half_open_({options_.max_half_open, options_.max_half_open_per_address}) {
    if (!options_.now_ms)
      options_.now_ms = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
      };
  }

  base::Result<tcp::endpoint> bind(const tcp::endpoint& at) {
    boost::system::error_code ec;
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::Err(ec.message());
    return acceptor_.local_endpoint();
  }

  void run_thread() {
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    thread_ = base::spawn_named(options_.thread_name, [this] { ioc_.run(); });
  }

  void stop() {
    if (stopped_.exchange(true)) return;
    asio::post(ioc_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      stopping_ = true;
      for (auto* s : std::vector<detail::LinkSession*>(sessions_.begin(), sessions_.end()))
        s->shutdown("server stopping", true);
      for (const auto& [slot, h] : handshakes_) beast::get_lowest_layer(*h).close();
      maybe_finish();
    });
    // Sessions end within their close grace; the thread ends when nothing
    // is left to run.
    if (thread_.joinable()) thread_.join();
  }

  std::vector<LinkEvent> take_events() {
    std::lock_guard lk(events_mu_);
    for (const auto& e : events_)
      if (e.kind == LinkEvent::Disconnected) --unreleased_;
    return std::exchange(events_, {});
  }

  tcp::endpoint local;

 private:
  asio::awaitable<void> accept_loop() {
    base::AcceptBackoff backoff;
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(no_throw);
      if (stopping_ || !acceptor_.is_open()) co_return;
      if (ec) {
        auto failure = backoff.failed();
        if (failure.first_of_run) options_.log.warn("accept failed: {}; pausing accepts", ec.message());
        asio::steady_timer pause(ioc_, failure.pause);
        co_await pause.async_wait(no_throw);
        continue;
      }
      if (uint64_t failed = backoff.succeeded()) options_.log.info("accepting again after {} failed accept(s)", failed);
      boost::system::error_code peer_ec;
      const auto peer = socket.remote_endpoint(peer_ec);
      // Booked here, not when the handshake first runs: a burst of
      // connections is accepted before any of their handshakes starts.
      auto admission = half_open_.admit(peer_ec ? std::string() : peer.address().to_string());
      const std::string addr = peer_ec ? std::string("unknown") : endpoint_address(peer);
      make_room(admission.evicted, addr);
      if (!admission.id) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      boost::system::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      auto ws = std::make_unique<detail::WsStream>(std::move(socket));
      handshakes_.emplace(*admission.id, ws.get());
      asio::co_spawn(ioc_, handshake(std::move(ws), *admission.id, addr), asio::detached);
    }
  }

  // A link still in its handshake makes way for a newer one rather than
  // lock it out: whoever holds connections open without finishing them
  // loses their own oldest first.
  void make_room(const std::vector<uint64_t>& evicted, const std::string& for_addr) {
    for (uint64_t slot : evicted) {
      if (auto it = handshakes_.find(slot); it != handshakes_.end()) beast::get_lowest_layer(*it->second).close();
    }
    if (evicted.empty()) return;
    if (uint64_t n = evictions_.note(std::chrono::steady_clock::now()))
      options_.log.warn("closed {} half-open link(s) to make room (latest for {})", n, for_addr);
  }

  asio::awaitable<void> handshake(std::unique_ptr<detail::WsStream> ws, uint64_t slot, std::string addr) {
    auto admitted = co_await admit(*ws, slot, addr);
    end_handshake(slot);
    if (admitted) {
      // A stop that came while the accept was on its way still owes this
      // client, which already counts itself connected, a proper goodbye.
      auto& session = start_session(std::move(*ws), std::move(admitted));
      if (stopping_) session.shutdown("server stopping", true);
    }
    maybe_finish();
  }

  void end_handshake(uint64_t slot) {
    handshakes_.erase(slot);
    half_open_.release(slot);
  }

  // The upgrade and then the connect request, each under its own deadline;
  // the link when admitted.
  asio::awaitable<std::shared_ptr<NetLink>> admit(detail::WsStream& ws, uint64_t slot, const std::string& addr) {
    beast::get_lowest_layer(ws).expires_after(options_.upgrade_timeout);
    ws.read_message_max(kRequestFrameBytes);
    auto [ec] = co_await ws.async_accept(no_throw);
    if (ec) {
      if (ec == beast::error::timeout) reap(addr, "upgrade request", options_.upgrade_timeout);
      co_return nullptr;
    }
    beast::get_lowest_layer(ws).expires_after(options_.handshake_timeout);
    beast::flat_buffer buf;
    auto [rec, n] = co_await ws.async_read(buf, no_throw);
    if (rec == beast::error::timeout) {
      reap(addr, "connect request", options_.handshake_timeout);
      co_return nullptr;
    }
    if (rec == websocket::error::message_too_big || rec == websocket::error::buffer_overflow) {
      options_.log.warn("refused connect from {}: {}", addr, "connect request too large");
      co_return nullptr;  // the stream has already failed the connection
    }
    if (rec) {
      // The stream has already failed a frame that breaks the WebSocket
      // rules (a text frame that is not UTF-8, say); a peer that just went
      // away is not worth a line.
      if (rec != websocket::error::closed &&
          rec.category() == websocket::make_error_code(websocket::error::closed).category())
        options_.log.warn("refused connect from {}: {}", addr, "malformed connect request");
      co_return nullptr;
    }
    auto data = buf.cdata();
    std::span<const uint8_t> frame(static_cast<const uint8_t*>(data.data()), data.size());
    auto verdict = judge(ws.got_binary() ? frame : std::span<const uint8_t>{});
    if (verdict) {
      switch (spent_.spend(*verdict, options_.now_ms())) {
        case SpentTokens::Spend::kFirstUse:
          break;
        case SpentTokens::Spend::kReused:
          verdict = base::Err("connect token was already used");
          break;
        case SpentTokens::Spend::kFull:
          verdict = base::Err("server is full");
          break;
      }
    }
    if (!verdict) {
      options_.log.warn("refused connect from {}: {}", addr, verdict.error());
      beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(1));
      co_await ws.async_close(websocket::close_reason(websocket::close_code::policy_error, verdict.error()), no_throw);
      co_return nullptr;
    }
    auto link = std::make_shared<NetLink>(verdict->client_id, verdict->user_data, addr, options_.limits);
    // The id is taken before the accept goes out, so that a second request
    // with it arriving meanwhile is refused.
    ids_.insert(link->client_id());
    ++unreleased_;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.binary(true);
    // From here neither a stop nor a newcomer cuts the socket under a client
    // that may already have read the accept: it is no longer half-open.
    end_handshake(slot);
    ++admitting_;
    auto [wec, wn] = co_await ws.async_write(asio::buffer(accept_frame(link->client_id())), no_throw);
    --admitting_;
    if (wec) {
      ids_.erase(link->client_id());
      spent_.unspend(*verdict);
      --unreleased_;
      co_return nullptr;
    }
    ws.read_message_max(options_.limits.max_frame_bytes);
    co_return link;
  }

  void reap(const std::string& addr, std::string_view missing, std::chrono::milliseconds within) {
    options_.log.warn("reaping stale half-open link {}: no {} within {} s", addr, missing,
                      std::chrono::duration_cast<std::chrono::seconds>(within).count());
  }

  base::Result<OpenedConnectToken> judge(std::span<const uint8_t> frame) {
    auto request = read_request(frame);
    if (!request) return base::Err("malformed connect request");
    if (request->fingerprint != options_.fingerprint) return base::Err("protocol doesn't match");
    const uint64_t now = options_.now_ms();
    auto opened =
        open_connect_token(request->token, options_.run_key.value_or(options_.key), options_.protocol_id, now);
    if (!opened && opened.error() == ConnectTokenRefusal::kNotAuthentic && options_.run_key) {
      opened = open_connect_token(request->token, options_.key, options_.protocol_id, now);
    }
    if (!opened) return base::Err(connect_token_refusal_text(opened.error()));
    if (ids_.count(opened->client_id)) return base::Err("client id {} is already connected", opened->client_id);
    if (unreleased_ >= options_.max_clients) return base::Err("server is full");
    return std::move(opened).value();
  }

  detail::LinkSession& start_session(detail::WsStream ws, std::shared_ptr<NetLink> link) {
    detail::SessionTimings timings{options_.keep_alive, options_.client_timeout, options_.disconnect_packets,
                                   std::chrono::milliseconds(1000)};
    auto session = std::make_shared<detail::LinkSession>(std::move(ws), link, timings, [this](detail::LinkSession& s) {
      sessions_.erase(&s);
      ids_.erase(s.link()->client_id());
      push_event({LinkEvent::Disconnected, s.link()});
      maybe_finish();
    });
    sessions_.insert(session.get());
    push_event({LinkEvent::Connected, link});
    session->start();
    return *session;
  }

  void push_event(LinkEvent e) {
    std::lock_guard lk(events_mu_);
    events_.push_back(std::move(e));
  }

  void maybe_finish() {
    if (stopping_ && sessions_.empty() && handshakes_.empty() && admitting_ == 0) ioc_.stop();
  }

  LinkServerOptions options_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::jthread thread_;
  std::atomic<bool> stopped_{false};
  // Network thread only.
  bool stopping_ = false;
  base::ConnectionSlots half_open_;
  std::map<uint64_t, detail::WsStream*> handshakes_;  // by half-open slot
  base::EventTally evictions_;
  size_t admitting_ = 0;
  std::set<uint64_t> ids_;
  SpentTokens spent_;
  std::set<detail::LinkSession*> sessions_;
  // Shared with the world.
  std::atomic<size_t> unreleased_{0};
  std::mutex events_mu_;
  std::vector<LinkEvent> events_;
};

LinkServer::LinkServer(std::unique_ptr<Core> core) : core_(std::move(core)) {}

LinkServer::~LinkServer() { stop(); }

LinkServer::Core::~Core() { stop(); }

base::Result<std::unique_ptr<LinkServer>> LinkServer::start(std::string_view bind_address, LinkServerOptions options) {
  auto endpoint = parse_bind_address(bind_address);
  if (!endpoint) return base::Err("failed to bind {}: {}", bind_address, endpoint.error());
  auto core = std::make_unique<Core>(std::move(options));
  auto bound = core->bind(*endpoint);
  if (!bound) return base::Err("failed to bind {}: {}", bind_address, bound.error());
  core->local = *bound;
  core->run_thread();
  return std::unique_ptr<LinkServer>(new LinkServer(std::move(core)));
}

std::string LinkServer::local_address() const { return endpoint_address(core_->local); }

std::vector<LinkEvent> LinkServer::take_events() { return core_->take_events(); }

void LinkServer::stop() {
  if (core_) core_->stop();
}

}  // namespace vumo::netlink
