#pragma once
// The API server on a loopback port with a made-up board: published nodes
// and agents, a store of wires and relations in memory, sessions and
// capability tokens, and stand-in drains that answer the board family's
// channels on test threads the way each test tells them to.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "vumo/runtime/api/board_requests.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api::board_test {

using namespace std::chrono_literals;
using nlohmann::json;

inline constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

inline std::map<std::string, std::string> bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// Wires and relations in memory; either listing can be made to fail.
class FakeDataStore : public DataStore {
 public:
  std::vector<WireRow> wires;
  std::vector<RelationRow> relations;
  std::optional<std::string> wires_error;
  std::optional<std::string> relations_error;

  StoreFuture<std::vector<WireRow>> list_wire_edges() override {
    std::lock_guard lock(mu_);
    if (wires_error) return StoreFuture<std::vector<WireRow>>::ready(base::Err(*wires_error));
    return StoreFuture<std::vector<WireRow>>::ready(wires);
  }
  StoreFuture<std::vector<RelationRow>> list_relations() override {
    std::lock_guard lock(mu_);
    if (relations_error) return StoreFuture<std::vector<RelationRow>>::ready(base::Err(*relations_error));
    return StoreFuture<std::vector<RelationRow>>::ready(relations);
  }
  StoreFuture<DocWriteOutcome> write_doc(DocWrite) override { return unused<DocWriteOutcome>(); }
  StoreFuture<std::optional<DocRecord>> read_doc(std::string) override { return unused<std::optional<DocRecord>>(); }
  StoreFuture<std::vector<DocListEntry>> list_docs(std::optional<std::string>, std::vector<std::string>) override {
    return unused<std::vector<DocListEntry>>();
  }
  StoreFuture<std::optional<std::vector<json>>> run_portal(std::string, json) override {
    return unused<std::optional<std::vector<json>>>();
  }
  StoreFuture<std::vector<json>> run_query(std::string, json) override { return unused<std::vector<json>>(); }
  StoreFuture<RowWriteOutcome> put_record(std::string, std::string, json,
                                          std::optional<wires::DataWriteNotice>) override {
    return unused<RowWriteOutcome>();
  }
  StoreFuture<std::optional<std::string>> get_record(std::string, std::string) override {
    return unused<std::optional<std::string>>();
  }

 private:
  template <class T>
  static StoreFuture<T> unused() {
    return StoreFuture<T>::ready(base::Err("not used by the board routes"));
  }
  std::mutex mu_;
};

inline WireRow wire_row(std::string from, std::string to, std::string kind, std::string created_by = "api") {
  WireRow row;
  row.from_id = std::move(from);
  row.to_id = std::move(to);
  row.kind = std::move(kind);
  row.created_by = std::move(created_by);
  return row;
}

inline NodeInfo node(std::string id, std::string name, std::string kind) {
  NodeInfo n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.kind = std::move(kind);
  return n;
}

inline AgentInfo agent(std::string id, std::string name) {
  AgentInfo a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = "Cloud";
  a.status = "Idle";
  return a;
}

// Answers one channel on its own thread: each request is handed to the
// test's `answer` and then kept, so a test can look at what arrived. A
// request whose reply `answer` leaves unsent is held unanswered (the route
// times out); one whose reply it moves away and drops is a dropped reply.
template <class Request>
class StandInDrain {
 public:
  using Answer = std::function<void(Request&)>;

  StandInDrain(base::Receiver<Request> rx, Answer answer) : rx_(std::move(rx)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  ~StandInDrain() { stop(); }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Stops answering and drops the receiving end: later sends find the channel closed.
  void close() {
    stop();
    rx_ = base::Receiver<Request>();
  }
  void set_answer(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  // What arrived, in order (replies already used).
  template <class F>
  auto with_seen(F&& f) {
    std::lock_guard lock(mu_);
    return f(seen_);
  }
  size_t count() {
    return with_seen([](const std::vector<Request>& seen) { return seen.size(); });
  }

 private:
  void run() {
    while (!stopping_) {
      auto request = rx_.recv_for(5ms);
      if (!request) continue;
      std::lock_guard lock(mu_);
      if (answer_) answer_(*request);
      seen_.push_back(std::move(*request));
    }
  }

  base::Receiver<Request> rx_;
  Answer answer_;
  std::mutex mu_;
  std::vector<Request> seen_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::shared_ptr<FakeDataStore> store = std::make_shared<FakeDataStore>();
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex log_mu;
  std::vector<std::string> log_lines;
  std::unique_ptr<StandInDrain<ApiWireRequest>> wires;
  std::unique_ptr<StandInDrain<ApiPlaceRequest>> places;
  std::unique_ptr<StandInDrain<ApiAgentControlRequest>> controls;
  std::unique_ptr<StandInDrain<ApiLoopFireRequest>> fires;

  struct Options {
    bool with_api = true;
    bool with_store = true;
    bool with_loop_fire = false;
    std::chrono::milliseconds reply_timeout{2000};
    std::shared_ptr<EngineReadiness> readiness{};  // none: always ready
  };

  Fixture() : Fixture(Options{}) {}
  explicit Fixture(Options options) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), nullptr, false, std::nullopt, nullptr};
    if (options.with_store) {
      DataPart data;
      data.store = store;
      api->data = std::move(data);
    }
    auto [channels, inboxes] = make_board_channels();
    wires = std::make_unique<StandInDrain<ApiWireRequest>>(std::move(inboxes.wire.rx), nullptr);
    places = std::make_unique<StandInDrain<ApiPlaceRequest>>(std::move(inboxes.place.rx), nullptr);
    controls = std::make_unique<StandInDrain<ApiAgentControlRequest>>(std::move(inboxes.agent_control.rx), nullptr);
    if (options.with_loop_fire) {
      auto [fire_tx, fire_rx] = base::make_channel<ApiLoopFireRequest>();
      channels.loop_fire = std::move(fire_tx);
      fires = std::make_unique<StandInDrain<ApiLoopFireRequest>>(std::move(fire_rx), nullptr);
    }
    api->board = std::make_shared<const BoardChannels>(std::move(channels));

    ApiServerOptions server_options;
    server_options.reply_timeout = options.reply_timeout;
    server_options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), options.with_api ? api : nullptr,
                                    options.readiness, std::nullopt, server_options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  ~Fixture() {
    // The server first: no handler is left waiting on a drain that is gone.
    server->stop();
  }

  e2e::HttpResponse get(const std::string& path, const std::string& token) const {
    return e2e::http_request("GET", base + path, {},
                             token.empty() ? std::map<std::string, std::string>{} : bearer(token));
  }
  e2e::HttpResponse post(const std::string& path, const std::string& token, const std::string& body,
                         std::map<std::string, std::string> headers = {}) const {
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    return e2e::http_request("POST", base + path, body, headers);
  }
  std::string session(principals::PrincipalKind kind, const std::string& id,
                      principals::Role role = principals::Role::kOwner) {
    return api->principals->registry
        .issue_session(principals::Principal{kind, id}, role, 60'000, principals::runtime_now_ms())
        .first;
  }
  std::string cap_token(const std::string& agent_id) { return api->caps.mint_cap_token(agent_id, 0); }
  std::vector<std::string> lines() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }
  size_t lines_containing(const std::string& text) {
    size_t n = 0;
    for (const auto& line : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

inline json body_of(const e2e::HttpResponse& r) {
  return r.body.empty() ? json() : json::parse(r.body, nullptr, false);
}

}  // namespace vumo::runtime::api::board_test
