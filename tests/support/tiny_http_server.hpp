#pragma once
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "loopback_listener.hpp"

namespace vumo::testing {

// A loopback HTTP server that answers every request with one fixed answer
// (`headers`: more header lines, each ending in CRLF) and remembers the
// requests it saw.
class TinyServer {
 public:
  TinyServer(int status, std::string body, std::string headers = {})
      : status_(status), body_(std::move(body)), headers_(std::move(headers)) {
    fd_ = listen_on_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }
  std::string last_request() {
    std::lock_guard lk(mu_);
    return last_;
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req = read_request_head(c);
      char buf[4096];
      // A short body sent with the request arrives with it or just after.
      if (req.find("Content-Length:") != std::string::npos && req.size() == req.find("\r\n\r\n") + 4) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lk(mu_);
        last_ = req;
      }
      ++requests_;
      const std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n",
                                           status_, body_.size(), headers_);
      std::string out = head + body_;
      size_t sent = 0;
      while (sent < out.size()) {
        const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  int status_;
  std::string body_;
  std::string headers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::string last_;
  std::thread thread_;
};

}  // namespace vumo::testing
