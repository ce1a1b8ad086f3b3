#include "server_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <vector>

#include "session.hpp"
#include "vumo/http/detail/stop_notice.hpp"

namespace vumo::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

ServerCore::ServerCore(Router router, ServerOptions options)
    : router_(std::move(router)),
      options_(std::move(options)),
      acceptor_(ioc_),
      grace_timer_(ioc_),
      slots_({options_.max_connections, options_.max_connections_per_address}) {
  // Present before any handler runs, so that every wait that ends at a stop finds it.
  asio::use_service<StopNotice>(ioc_);
}

ServerCore::~ServerCore() = default;

base::Result<tcp::endpoint> ServerCore::bind(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return base::Err(ec.message());
  }
  auto local = acceptor_.local_endpoint(ec);
  return ec ? endpoint : local;
}

void ServerCore::run() {
  asio::co_spawn(ioc_, accept_loop(), [this](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      options_.log.error("accepting stopped: {}", x.what());
    } catch (...) {
      options_.log.error("accepting stopped");
    }
  });
  ioc_.run();
}

void ServerCore::request_stop() {
  if (stop_requested_.exchange(true)) return;
  asio::post(ioc_, [this] { begin_stop(); });
}

asio::awaitable<void> ServerCore::accept_loop() {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  base::AcceptBackoff backoff;
  while (true) {
    auto [ec, socket] = co_await acceptor_.async_accept(no_throw);
    if (stopping_ || !acceptor_.is_open()) co_return;
    if (ec) {
      // Running out of descriptors passes as connections close; anything
      // else is the connection's own failure. Neither ends serving, and
      // neither is worth a line per attempt.
      auto failure = backoff.failed();
      if (failure.first_of_run) options_.log.warn("accept failed: {}; pausing accepts", ec.message());
      asio::steady_timer pause(ioc_, failure.pause);
      co_await pause.async_wait(no_throw);
      continue;
    }
    if (uint64_t failed = backoff.succeeded()) options_.log.info("accepting again after {} failed accept(s)", failed);
    admit(std::move(socket));
  }
}

void ServerCore::admit(tcp::socket socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const std::string address = ec ? std::string() : peer.address().to_string();
  const bool loopback = !ec && (peer.address().is_loopback() ||
                                (peer.address().is_v6() && peer.address().to_v6().is_v4_mapped() &&
                                 peer.address().to_v6().to_v4().is_loopback()));
  auto admission = slots_.admit(address, !(loopback && options_.loopback_shares_total));
  const auto now = std::chrono::steady_clock::now();
  for (uint64_t slot : admission.evicted) {
    if (auto it = sessions_.find(slot); it != sessions_.end()) it->second->close_idle();
  }
  if (!admission.evicted.empty()) {
    if (uint64_t n = evictions_.note(now)) {
      options_.log.info("closed {} idle connection(s) to make room (latest for {})", n, address);
    }
  }
  if (!admission.id) {
    if (uint64_t n = refusals_.note(now)) {
      options_.log.warn("refused {} connection(s): every connection is busy (latest from {})", n, address);
    }
    socket.close(ec);
    return;
  }
  start_session(std::move(socket), *admission.id);
}

void ServerCore::start_session(tcp::socket socket, uint64_t slot) {
  // Answers and events are small writes that should leave at once.
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto session = std::make_shared<Session>(*this, std::move(socket), slot);
  sessions_.emplace(slot, session.get());
  asio::co_spawn(ioc_, session->run(),
                 asio::bind_cancellation_slot(session->cancel_slot(), [this, session](std::exception_ptr e) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& x) {
                       options_.log.debug("connection ended: {}", x.what());
                     } catch (...) {
                     }
                   }
                   session_ended(session->slot());
                 }));
}

void ServerCore::session_ended(uint64_t slot) {
  sessions_.erase(slot);
  slots_.release(slot);
  if (stopping_ && sessions_.empty()) ioc_.stop();
}

std::vector<Session*> ServerCore::live_sessions() const {
  std::vector<Session*> live;
  live.reserve(sessions_.size());
  for (const auto& [slot, session] : sessions_) live.push_back(session);
  return live;
}

void ServerCore::begin_stop() {
  stopping_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  asio::use_service<StopNotice>(ioc_).stop();
  if (sessions_.empty()) {
    ioc_.stop();
    return;
  }
  for (Session* s : live_sessions()) s->on_stop();
  grace_timer_.expires_after(options_.stop_grace);
  grace_timer_.async_wait([this](const boost::system::error_code& e) { after_grace(e); });
}

void ServerCore::after_grace(const boost::system::error_code& ec) {
  if (ec) return;
  if (cancelled_) {
    // Something a handler awaits ignores cancellation; the thread ends anyway
    // and the context's destruction takes the rest down.
    options_.log.warn("{} connection(s) did not end after cancellation", sessions_.size());
    ioc_.stop();
    return;
  }
  cancelled_ = true;
  for (Session* s : live_sessions()) s->cancel();
  grace_timer_.expires_after(options_.stop_grace);
  grace_timer_.async_wait([this](const boost::system::error_code& e) { after_grace(e); });
}

}  // namespace vumo::http::detail
