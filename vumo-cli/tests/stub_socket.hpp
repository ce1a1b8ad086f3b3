#pragma once
// A stand-in for the desktop client's engine.sock: answers every connection
// with the next of its canned replies (the last one repeats) and remembers
// each request line.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/unique_fd.hpp"

namespace vumo::cli::testing {

class StubSocket {
 public:
  StubSocket(const std::filesystem::path& path, std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~StubSocket() {
    stop_ = true;
    thread_.join();
  }
  StubSocket(const StubSocket&) = delete;
  StubSocket& operator=(const StubSocket&) = delete;

  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  nlohmann::json request(size_t i) const { return nlohmann::json::parse(requests().at(i)); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      base::UniqueFd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      timeval deadline{5, 0};
      ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
      std::string request;
      char buf[4096];
      for (ssize_t n; (n = ::read(conn.get(), buf, sizeof buf)) > 0;) request.append(buf, static_cast<size_t>(n));
      std::string reply;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
        reply = replies_.empty() ? "" : replies_[std::min(served_, replies_.size() - 1)];
        ++served_;
      }
      (void)base::write_all(conn.get(), reply, base::FdKind::Socket);
    }
  }

  base::UniqueFd fd_;
  std::vector<std::string> replies_;
  size_t served_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vumo::cli::testing
