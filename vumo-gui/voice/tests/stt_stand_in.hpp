#pragma once
// A stand-in speech-to-text service on 127.0.0.1: reads each request whole
// (by its Content-Length), keeps it, and answers with the reply set last.
// `silent` accepts connections into the listen queue and never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace vumo::testing {

struct SttRequest {
  std::string head;  // request line and headers
  std::string body;
};

class SttStandIn {
 public:
  explicit SttStandIn(bool silent = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    if (!silent) thread_ = std::thread([this] { serve(); });
  }
  ~SttStandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  SttStandIn(const SttStandIn&) = delete;
  SttStandIn& operator=(const SttStandIn&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void reply(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<SttRequest> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  static size_t content_length(const std::string& head) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }

  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[65536];
      size_t head_end = std::string::npos;
      size_t want = 0;
      for (;;) {
        if (head_end == std::string::npos && (head_end = req.find("\r\n\r\n")) != std::string::npos) {
          want = head_end + 4 + content_length(req.substr(0, head_end + 2));
        }
        if (head_end != std::string::npos && req.size() >= want) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string out;
      {
        std::lock_guard lk(mu_);
        if (head_end != std::string::npos) requests_.push_back({req.substr(0, head_end + 2), req.substr(head_end + 4)});
        out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status_, body_.size()) +
              body_;
      }
      for (size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = R"({"text":"hello world"})";
  std::vector<SttRequest> requests_;
  std::thread thread_;
};

}  // namespace vumo::testing
