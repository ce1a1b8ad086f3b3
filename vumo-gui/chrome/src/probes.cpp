#include "vumo/gui/chrome/probes.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "vumo/base/unique_fd.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/engine_presence.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::gui::chrome {
namespace {

std::optional<uint16_t> port_of(std::string_view text) {
  uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

// A non-blocking connect that waits at most `timeout` for the handshake.
bool connect_within(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
  base::UniqueFd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), addr, len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  int err = 0;
  socklen_t err_len = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return false;
  return err == 0;
}

}  // namespace

std::optional<ProbeTarget> probe_target(const files::SwarmEntry& entry) {
  if (entry.kind == files::SwarmKind::Local) {
    auto addr = net::parse_socket_addr(entry.webhook_bind.value_or("127.0.0.1:7777"));
    if (!addr) return std::nullopt;
    std::string host = addr->to_string();
    host.resize(host.rfind(':'));
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    return ProbeTarget{host, addr->port, false, kLocalProbeTimeout};
  }
  if (!entry.url) return std::nullopt;
  std::string_view url = *entry.url;
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.starts_with("https://"))
    url.remove_prefix(8);
  else if (url.starts_with("http://"))
    url.remove_prefix(7);
  url = url.substr(0, url.find('/'));
  ProbeTarget t{std::string(url), 443, true, kRemoteProbeTimeout};
  if (const size_t colon = url.rfind(':'); colon != std::string_view::npos) {
    t.host = std::string(url.substr(0, colon));
    if (auto port = port_of(url.substr(colon + 1))) t.port = *port;
  }
  return t;
}

bool probe_swarm(const files::SwarmEntry& entry) {
  // A local swarm's engine is the one its data folder names, wherever it
  // listens; a port that answers may be any engine's.
  if (entry.kind == files::SwarmKind::Local) {
    static const auto http = common::curl_http_client();
    return connection::local_entry_answers(entry, *http, kLocalListenProbeTimeout);
  }
  const auto target = probe_target(entry);
  if (!target) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(target->port);
  if (::getaddrinfo(target->host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  const bool ok = connect_within(found->ai_addr, found->ai_addrlen, target->timeout);
  ::freeaddrinfo(found);
  return ok;
}

SwarmProbes::SwarmProbes(Probe probe) : probe_(std::move(probe)) {}

void SwarmProbes::receive() {
  while (auto r = reports_.rx->try_recv()) {
    if (r->done) {
      in_flight_ = false;
      probing_.clear();
      continue;
    }
    results_[r->name] = ProbeResult{r->reachable, r->at};
  }
}

std::optional<bool> SwarmProbes::settle(const files::SwarmEntry& entry, ProbeClock::time_point now) {
  receive();
  const auto it = results_.find(entry.name);
  const bool fresh = it != results_.end() &&
                     std::chrono::duration_cast<std::chrono::seconds>(now - it->second.probed_at) <= kProbeReuse;
  if (!fresh && !probing_.contains(entry.name)) due_.emplace(entry.name, entry);
  if (it == results_.end()) return std::nullopt;
  return it->second.reachable;
}

void SwarmProbes::start_due() {
  receive();
  if (!in_flight_ && !due_.empty()) start_round();
}

void SwarmProbes::start_round() {
  std::vector<files::SwarmEntry> entries;
  for (auto& [name, entry] : due_) {
    probing_.insert(name);
    entries.push_back(std::move(entry));
  }
  due_.clear();
  in_flight_ = true;
  common::spawn_worker("gui-probe",
                       [tx = reports_.tx, probe = probe_, entries = std::move(entries)](std::stop_token stop) {
                         for (const auto& entry : entries) {
                           if (stop.stop_requested()) break;
                           const bool reachable = probe(entry);
                           tx.send(Report{entry.name, reachable, ProbeClock::now(), false});
                         }
                         tx.send(Report{{}, false, {}, true});
                       });
}

}  // namespace vumo::gui::chrome
