#pragma once
// The control plane as the account tests see it: the client's scriptable
// stub server (routes scripted per test, requests recorded), pointed at by
// JAXO_AUTH_BASE for the test's life, with the answers the tests script
// most: token answers and a blueprint store that keeps what is POSTed and
// lists it back. Also a listener that cuts every connection it accepts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scoped_env.hpp"
#include "support/stub_http_server.hpp"

namespace vumo::gui::testing {

inline std::string token_answer(const std::string& access, const std::string& refresh = "r-1", int expires_in = 3600,
                                const std::string& email = "op@example.com") {
  return nlohmann::json{
      {"access_jwt", access}, {"refresh_token", refresh}, {"expires_in", expires_in}, {"email", email}}
      .dump();
}

class StubControlPlane {
 public:
  // `base_suffix` is appended to the URL JAXO_AUTH_BASE is set to ("/", "///").
  explicit StubControlPlane(const std::string& base_suffix = "") {
    server_.start();
    env_.set("JAXO_AUTH_BASE", server_.url() + base_suffix);
  }

  StubHttpServer& server() { return server_; }
  std::string url() const { return server_.url(); }
  void on(const std::string& method, const std::string& path, StubReply reply) { server_.on(method, path, reply); }
  void on_call(const std::string& method, const std::string& path, StubHandler h) { server_.on_call(method, path, h); }
  std::vector<StubSeen> seen() const { return server_.seen(); }
  size_t count(const std::string& method, const std::string& path) const { return server_.count(method, path); }
  std::vector<StubSeen> seen_at(const std::string& method, const std::string& path) const {
    std::vector<StubSeen> out;
    for (auto& s : server_.seen()) {
      if (s.method == method && s.path == path) out.push_back(s);
    }
    return out;
  }

  // POST /blueprints keeps the body (after `edit`) under a fresh id and
  // answers it; GET /blueprints lists everything kept.
  void serve_blueprint_store(std::function<void(std::string&)> edit = {}) {
    auto kept = std::make_shared<nlohmann::json>(nlohmann::json::array());
    server_.on_call("POST", "/blueprints", [kept, edit](const StubSeen& req) {
      auto doc = nlohmann::json::parse(req.body, nullptr, false);
      if (!doc.is_object()) return StubReply{400, R"({"error":"bad body"})"};
      doc["id"] = "bp-" + std::to_string(kept->size() + 1);
      if (edit && doc.contains("body") && doc["body"].is_string()) {
        std::string body = doc["body"];
        edit(body);
        doc["body"] = body;
      }
      kept->push_back(doc);
      return StubReply{200, doc.dump()};
    });
    server_.on_call("GET", "/blueprints", [kept](const StubSeen&) { return StubReply{200, kept->dump()}; });
  }

 private:
  StubHttpServer server_;
  vumo::testing::ScopedEnv env_;
};

// Accepts connections on loopback and closes each one at once, unanswered.
class CuttingListener {
 public:
  CuttingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[512];
        (void)::recv(c, buf, sizeof buf, 0);
        ::close(c);
      }
    });
  }
  ~CuttingListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vumo::gui::testing
