#include "server_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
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
      workers_([n = std::max<size_t>(options_.threads, 1)] {
        std::vector<std::unique_ptr<Worker>> w;
        for (size_t i = 0; i < n; ++i) w.push_back(std::make_unique<Worker>());
        return w;
      }()),
      acceptor_(workers_.front()->ioc),
      grace_timer_(workers_.front()->ioc),
      slots_({options_.max_connections, options_.max_connections_per_address}) {
  // Present before any handler runs, so that every wait that ends at a stop
  // finds its own context's notice.
  for (auto& w : workers_) asio::use_service<StopNotice>(w->ioc);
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

void ServerCore::run(size_t index) {
  auto& ioc = workers_.at(index)->ioc;
  if (index == 0) {
    asio::co_spawn(ioc, accept_loop(), [this](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        options_.log.error("accepting stopped: {}", x.what());
      } catch (...) {
        options_.log.error("accepting stopped");
      }
    });
  }
  ioc.run();
}

void ServerCore::request_stop() {
  if (stop_requested_.exchange(true)) return;
  asio::post(workers_.front()->ioc, [this] { begin_stop(); });
}

ServerCore::Worker& ServerCore::next_worker() {
  Worker& w = *workers_[next_worker_];
  next_worker_ = (next_worker_ + 1) % workers_.size();
  return w;
}

asio::awaitable<void> ServerCore::accept_loop() {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  base::AcceptBackoff backoff;
  while (true) {
    // Connections are dealt to the threads in turn; each lives on its own.
    Worker& home = next_worker();
    auto [ec, socket] = co_await acceptor_.async_accept(asio::any_io_executor(home.ioc.get_executor()), no_throw);
    if (stopping() || !acceptor_.is_open()) co_return;
    if (ec) {
      // Running out of descriptors passes as connections close; anything
      // else is the connection's own failure. Neither ends serving, and
      // neither is worth a line per attempt.
      auto failure = backoff.failed();
      if (failure.first_of_run) options_.log.warn("accept failed: {}; pausing accepts", ec.message());
      asio::steady_timer pause(workers_.front()->ioc, failure.pause);
      co_await pause.async_wait(no_throw);
      continue;
    }
    if (uint64_t failed = backoff.succeeded()) options_.log.info("accepting again after {} failed accept(s)", failed);
    admit(std::move(socket), home);
  }
}

void ServerCore::admit(tcp::socket socket, Worker& home) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const std::string address = ec ? std::string() : peer.address().to_string();
  const bool loopback =
      !ec && (peer.address().is_loopback() || (peer.address().is_v6() && peer.address().to_v6().is_v4_mapped() &&
                                               peer.address().to_v6().to_v4().is_loopback()));
  base::ConnectionSlots::Admission admission;
  std::vector<Live> evicted;
  {
    std::lock_guard lock(mu_);
    admission = slots_.admit(address, !(loopback && options_.loopback_shares_total));
    for (uint64_t slot : admission.evicted) {
      if (auto it = sessions_.find(slot); it != sessions_.end()) evicted.push_back(it->second);
    }
  }
  // Out of the book already: a victim that was about to begin a request
  // learns it from set_idle and closes instead.
  for (const Live& live : evicted) {
    asio::post(*live.ioc, [weak = live.session] {
      if (auto s = weak.lock()) s->close_idle();
    });
  }
  const auto now = std::chrono::steady_clock::now();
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
  start_session(std::move(socket), *admission.id, home);
}

void ServerCore::start_session(tcp::socket socket, uint64_t slot, Worker& home) {
  // Answers and events are small writes that should leave at once.
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto session = std::make_shared<Session>(*this, std::move(socket), slot);
  {
    std::lock_guard lock(mu_);
    sessions_.emplace(slot, Live{session, &home.ioc});
  }
  asio::co_spawn(home.ioc, session->run(),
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

bool ServerCore::set_idle(uint64_t slot, bool idle) {
  std::lock_guard lock(mu_);
  return slots_.set_evictable(slot, idle);
}

void ServerCore::session_ended(uint64_t slot) {
  bool last = false;
  {
    std::lock_guard lock(mu_);
    sessions_.erase(slot);
    slots_.release(slot);
    last = sessions_.empty();
  }
  if (last && stopping()) stop_threads();
}

void ServerCore::post_to_sessions(const std::function<void(Session&)>& act) {
  std::vector<Live> live;
  {
    std::lock_guard lock(mu_);
    live.reserve(sessions_.size());
    for (const auto& [slot, l] : sessions_) live.push_back(l);
  }
  for (const Live& l : live) {
    asio::post(*l.ioc, [weak = l.session, act] {
      if (auto s = weak.lock()) act(*s);
    });
  }
}

void ServerCore::stop_threads() {
  for (auto& w : workers_) w->ioc.stop();
}

void ServerCore::begin_stop() {
  stopping_.store(true, std::memory_order_release);
  boost::system::error_code ec;
  acceptor_.close(ec);
  for (auto& w : workers_) {
    asio::post(w->ioc, [ctx = &w->ioc] { asio::use_service<StopNotice>(*ctx).stop(); });
  }
  bool none = false;
  {
    std::lock_guard lock(mu_);
    none = sessions_.empty();
  }
  if (none) {
    stop_threads();
    return;
  }
  post_to_sessions([](Session& s) { s.on_stop(); });
  grace_timer_.expires_after(options_.stop_grace);
  grace_timer_.async_wait([this](const boost::system::error_code& e) { after_grace(e); });
}

void ServerCore::after_grace(const boost::system::error_code& ec) {
  if (ec) return;
  if (cancelled_) {
    // Something a handler awaits ignores cancellation; the threads end anyway
    // and the contexts' destruction takes the rest down.
    size_t left = 0;
    {
      std::lock_guard lock(mu_);
      left = sessions_.size();
    }
    options_.log.warn("{} connection(s) did not end after cancellation", left);
    stop_threads();
    return;
  }
  cancelled_ = true;
  post_to_sessions([](Session& s) { s.cancel(); });
  grace_timer_.expires_after(options_.stop_grace);
  grace_timer_.async_wait([this](const boost::system::error_code& e) { after_grace(e); });
}

}  // namespace vumo::http::detail
