#pragma once
// A stand-in engine for the client's tests: an HTTP/1.1 server on a loopback
// port that answers canned replies by method and path and remembers every
// request. One connection at a time, closed after each reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vumo/base/unique_fd.hpp"

namespace vumo::cli::testing {

struct SeenRequest {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // lower-case names
};

class StubHttp {
 public:
  StubHttp() {
    listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_.get(), 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StubHttp() {
    stop_ = true;
    thread_.join();
  }
  StubHttp(const StubHttp&) = delete;
  StubHttp& operator=(const StubHttp&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on(const std::string& method, const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mu_);
    routes_[method + " " + path] = {{status, body}};
  }
  // Replies in turn; the last one repeats.
  void on_each(const std::string& method, const std::string& path, std::vector<std::pair<int, std::string>> replies) {
    std::lock_guard lock(mu_);
    routes_[method + " " + path] = std::move(replies);
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Requests for one path, in order.
  std::vector<SeenRequest> seen(const std::string& method, const std::string& path) const {
    std::vector<SeenRequest> out;
    for (auto& r : seen()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      base::UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn) answer(conn.get());
    }
  }

  void answer(int fd) {
    timeval deadline{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    std::string data;
    char buf[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    SeenRequest req;
    const std::string head = data.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    req.path = first.substr(req.method.size() + 1, first.rfind(' ') - req.method.size() - 1);
    size_t content_length = 0;
    for (size_t at = line_end; at != std::string::npos && at < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") content_length = std::stoul(value);
        req.headers[name] = value;
      }
      at = next;
    }
    std::string body = data.substr(header_end + 4);
    while (body.size() < content_length) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    req.body = body;
    std::pair<int, std::string> reply{404, R"({"error":"no such route in the stub"})"};
    {
      std::lock_guard lock(mu_);
      if (auto it = routes_.find(req.method + " " + req.path); it != routes_.end() && !it->second.empty()) {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
      seen_.push_back(req);
    }
    const std::string out = "HTTP/1.1 " + std::to_string(reply.first) +
                            " Stub\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(reply.second.size()) + "\r\n\r\n" + reply.second;
    (void)base::write_all(fd, out, base::FdKind::Socket);
  }

  base::UniqueFd listen_fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::pair<int, std::string>>> routes_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// A loopback port with nobody listening (bound a moment ago, then released).
inline int dead_port() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace vumo::cli::testing
