#pragma once
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"

namespace vumo::testing {

// A loopback peer that takes every connection, reads the request's header
// and then sends nothing (or, with `drip`, the status line and one byte of a
// long body every `drip` interval), holding the connection open until it is
// destroyed: the slowest answer a client can meet short of its own time-out.
class StallingServer {
 public:
  explicit StallingServer(std::chrono::milliseconds drip = std::chrono::milliseconds(0)) : drip_(drip) {
    fd_ = listen_on_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string url(const std::string& path = "/") const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  // Waits (up to 20 s) until `count` requests have been read in all.
  bool wait_requests(size_t count) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return requests_ >= count; });
  }

 private:
  void serve() {
    while (true) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      (void)read_request_head(c);
      {
        std::lock_guard lk(mu_);
        held_.push_back(c);
        ++requests_;
      }
      cv_.notify_all();
      if (drip_.count() > 0) drip(c);
    }
  }
  // One connection at a time: enough for a client that sends one request.
  void drip(int c) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    std::unique_lock lk(mu_);
    while (!cv_.wait_for(lk, drip_, [&] { return stop_; })) {
      if (::send(c, "x", 1, MSG_NOSIGNAL) < 0) return;
    }
  }

  std::chrono::milliseconds drip_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  size_t requests_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace vumo::testing
