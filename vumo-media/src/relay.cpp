// Starting and stopping the relay: its thread and single-threaded runtime,
// the bind and the start-up report, and the shutdown trigger.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <system_error>

#include "relay_server.hpp"
#include "vumo/media/tls_identity.hpp"
#include "vumo/base/oneshot.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/media/admission.hpp"
#include "vumo/media/relay.hpp"

namespace vumo::media {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::chrono::milliseconds kShutdownGrace{100};

// The one-shot shutdown trigger: fired by stop() or by the handle's release;
// the relay arms it with the step that stops its loop.
struct RelayHandle::Shared {
  std::mutex mu;
  bool fired = false;
  std::function<void()> on_fire;

  void fire() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu);
      if (fired) return;
      fired = true;
      f = std::move(on_fire);
    }
    if (f) f();
  }
  // False when the trigger already fired: the relay stops at once.
  bool arm(std::function<void()> f) {
    std::lock_guard lock(mu);
    if (fired) return false;
    on_fire = std::move(f);
    return true;
  }
};

namespace {

struct Report {
  std::string error;  // empty on success
  std::string addr;
  uint16_t port = 0;
  std::string cert_sha256;
};

Report failed_report(std::string error) {
  Report r;
  r.error = std::move(error);
  return r;
}

base::Result<udp::socket> bind_socket(asio::io_context& io, const std::string& bind) {
  const size_t colon = bind.rfind(':');
  if (colon == std::string::npos) return base::Err("no port in the address");
  std::string host = bind.substr(0, colon);
  const std::string port = bind.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  udp::resolver resolver(io);
  auto results = resolver.resolve(host, port, udp::resolver::passive | udp::resolver::numeric_service, ec);
  if (ec) return base::Err("{}", ec.message());
  if (results.empty()) return base::Err("the address resolves to nothing");
  const udp::endpoint ep = results.begin()->endpoint();
  udp::socket socket(io);
  if (socket.open(ep.protocol(), ec); ec) return base::Err("{}", ec.message());
  if (socket.bind(ep, ec); ec) return base::Err("{}", ec.message());
  return socket;
}

// The relay's main routine: binds, reports, serves until the trigger fires.
void serve_relay(asio::io_context& io, base::ReplySender<Report> report, const RelayConfig& config,
                 std::shared_ptr<RoomRegistry> registry, std::shared_ptr<RelayHandle::Shared> trigger) {
  const base::Log& log = config.log;
  auto identity = TlsIdentity::generate(config.tls_hostnames);
  if (!identity) {
    report.send(failed_report(fmt::format("relay bind {} failed: {}", config.bind, identity.error())));
    return;
  }
  auto socket = bind_socket(io, config.bind);
  if (!socket) {
    report.send(failed_report(fmt::format("relay bind {} failed: {}", config.bind, socket.error())));
    return;
  }
  boost::system::error_code ec;
  const udp::endpoint local = socket->local_endpoint(ec);
  if (ec) {
    report.send(failed_report(fmt::format("relay local_addr failed: {}", ec.message())));
    return;
  }
  const std::string addr = endpoint_text(local);
  // Logged before the report, so the line precedes the starter's own.
  log.info("[media] comms.local_ok — embedded MoQ relay listening on {} (schema {})", addr, COMMS_SCHEMA);
  report.send(Report{{}, addr, local.port(), (*identity)->cert_sha256()});

  RelayServer server(io, std::move(*socket), *identity, std::move(registry), log, config.admission_deadline);
  server.start();
  auto stop = [&server, &io, &log] {
    server.shutdown(kShutdownGrace, [&io, &log] {
      log.info("[media] relay stopped");
      io.stop();
    });
  };
  const bool armed = trigger->arm([&io, stop] { asio::post(io, stop); });
  if (!armed) asio::post(io, stop);  // the starter gave up or let go already
  io.run();
  // The io_context no longer runs: nothing may post into it any more.
  trigger->arm({});
}

// The body of the relay thread.
void start_relay_runtime(base::ReplySender<Report> report, RelayConfig config, std::shared_ptr<RoomRegistry> registry,
                         std::shared_ptr<RelayHandle::Shared> trigger) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    report.send(failed_report(fmt::format("relay runtime build failed: {}", e.what())));
    return;
  }
  serve_relay(*io, std::move(report), config, std::move(registry), std::move(trigger));
}

}  // namespace

RelayHandle::RelayHandle(std::shared_ptr<Shared> shared, std::string local_addr, uint16_t port, std::string cert_sha256,
                         std::thread thread)
    : shared_(std::move(shared)),
      local_addr_(std::move(local_addr)),
      port_(port),
      cert_sha256_(std::move(cert_sha256)),
      thread_(std::move(thread)) {}

RelayHandle::~RelayHandle() { stop(); }

void RelayHandle::stop() {
  if (shared_) shared_->fire();
  if (thread_.joinable()) thread_.join();
}

base::Result<std::unique_ptr<RelayHandle>> start_media_relay(RelayConfig config,
                                                             std::shared_ptr<RoomRegistry> registry) {
  auto [report_tx, report_rx] = base::make_reply<Report>();
  auto shared = std::make_shared<RelayHandle::Shared>();
  std::thread thread;
  try {
    thread = std::thread(
        [tx = std::move(report_tx), config = std::move(config), registry = std::move(registry), shared]() mutable {
          base::set_current_thread_name(kRelayThreadName);
          start_relay_runtime(std::move(tx), std::move(config), std::move(registry), std::move(shared));
        });
  } catch (const std::system_error& e) {
    return base::Err("relay thread spawn failed: {}", e.what());
  }
  Report report;
  const auto status = report_rx.wait_for(kRelayStartTimeout, &report);
  if (status != base::ReplyStatus::kValue || !report.error.empty()) {
    // Released unsent: a relay that comes up late stops as soon as it looks.
    shared->fire();
    thread.detach();
    if (status != base::ReplyStatus::kValue) return base::Err("relay startup timed out");
    return base::Err(report.error);
  }
  return std::make_unique<RelayHandle>(std::move(shared), std::move(report.addr), report.port,
                                       std::move(report.cert_sha256), std::move(thread));
}

std::string relay_bind_text(const std::optional<std::string>& explicit_bind, bool hosted) {
  if (explicit_bind && !base::utf8_trim(*explicit_bind).empty()) return *explicit_bind;
  return hosted ? "0.0.0.0:4443" : "127.0.0.1:4443";
}

std::string_view relay_reason_phrase(uint16_t status) {
  switch (status) {
    case 0:
      return "server shutdown";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 408:
      return "Request Timeout";
    case 426:
      return "Upgrade Required";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

}  // namespace vumo::media
