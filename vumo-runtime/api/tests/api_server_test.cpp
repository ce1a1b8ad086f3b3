// The API server on a loopback port: the route table's matching, the health,
// metrics, caller and connect-info routes, and the one way a handler waits for
// the engine (with a stand-in drain on a test thread).

#include "vumo/runtime/api/api_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http_client.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/net/link_token.hpp"
#include "vumo/netlink/connect_token.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
using e2e::http_request;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::shared_ptr<EngineReadiness> ready = std::make_shared<EngineReadiness>();
  std::shared_ptr<ApiServerHandle> server;
  std::string base;

  explicit Fixture(bool with_api = true, EngineStage stage = EngineStage::kReady) {
    ready->advance(stage);
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    api->connect.ws_url = "ws://127.0.0.1:5000";
    api->connect.netcode_key.fill(7);
    api->connect.protocol_id = net::kProtocolId;
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), nullptr, false, std::nullopt, nullptr};
    auto started =
        start_api_server(*net::parse_socket_addr("127.0.0.1:0"), with_api ? api : nullptr, ready, std::nullopt);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  e2e::HttpResponse get(const std::string& path, const std::map<std::string, std::string>& headers = {}) {
    return http_request("GET", base + path, {}, headers);
  }
  std::string session(principals::PrincipalKind kind, const std::string& id,
                      principals::Role role = principals::Role::kOwner) {
    return api->principals->registry
        .issue_session(principals::Principal{kind, id}, role, 60'000, principals::runtime_now_ms())
        .first;
  }
};

TEST(ApiServer, HealthAnswersItsStageUntilTheEngineIsReadyAndTheBootIdStays) {
  Fixture f(true, EngineStage::kStarting);
  const struct {
    EngineStage stage;
    long status;
    const char* body;
  } stages[] = {
      {EngineStage::kStarting, 503, "starting"},
      {EngineStage::kReplaying, 503, "replaying"},
      {EngineStage::kStarting, 503, "replaying"},  // a stage never goes back
  };
  for (const auto& s : stages) {
    f.ready->advance(s.stage);
    auto answer = f.get("/healthz");
    EXPECT_EQ(answer.status, s.status) << s.body;
    EXPECT_EQ(answer.body, s.body);
  }
  f.ready->advance(EngineStage::kReady);
  auto ok = f.get("/healthz");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  EXPECT_EQ(ok.headers["content-type"], "text/plain; charset=utf-8");
  auto id = f.get("/healthz/id");
  EXPECT_TRUE(std::regex_match(id.body, std::regex("boot_[0-9a-f]{32}"))) << id.body;
  EXPECT_EQ(f.get("/healthz/id").body, id.body);
}

TEST(ApiServer, RouteTableMatching) {
  Fixture f;
  const struct {
    const char* method;
    const char* path;
    long status;
  } cases[] = {
      {"GET", "/no/such/path", 404},
      {"POST", "/api/v1/not-a-route", 405},  // a GET-only catch-all never answers POST
      {"GET", "/api/v1/not-a-route", 503},   // the portal, here without a store
      {"GET", "/api/v1/data/a/b/c", 503},
      {"DELETE", "/api/v1/me", 405},
      {"PATCH", "/webhook/any/thing", 503},  // every method reaches the webhook route (no inbox here)
  };
  for (const auto& c : cases) {
    auto r = http_request(c.method, f.base + c.path, {}, bearer(kAdminKey));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
  }
  auto router = build_api_routes(std::make_shared<ApiServerState>());
  ASSERT_TRUE(router.ok());
  auto data = router->match("GET", "/api/v1/data/a/b/c");
  ASSERT_EQ(data.outcome, http::RouteMatch::Outcome::kFound);
  EXPECT_EQ(data.params, (http::PathParams{{"key", "a/b/c"}}));
  auto secret = router->match("PUT", "/api/v1/secret/v1/db%2Fpassword");
  ASSERT_EQ(secret.outcome, http::RouteMatch::Outcome::kFound);
  EXPECT_EQ(secret.params, (http::PathParams{{"vault", "v1"}, {"name", "db/password"}}));
}

TEST(ApiServer, MetricsGate) {
  Fixture f;
  auto none = f.get("/metrics");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "unauthorized\n");
  const std::string cap = f.api->caps.mint_cap_token("agent-1", 0);
  auto agent = f.get("/metrics", bearer(cap));
  EXPECT_EQ(agent.status, 403);
  EXPECT_EQ(agent.body, "forbidden: box stats are not agent-visible by default\n");
  auto guest =
      f.get("/metrics", bearer(f.session(principals::PrincipalKind::kUser, "user-g", principals::Role::kGuest)));
  EXPECT_EQ(guest.status, 403);
  auto admin = f.get("/metrics", bearer(kAdminKey));
  EXPECT_EQ(admin.status, 200);
  // The exposition format's version for the scraper; refusals stay plain text.
  EXPECT_EQ(admin.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(none.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_NE(admin.body.find("# HELP jaxo_es_watch_ticks_total"), std::string::npos);

  Fixture no_api(false);
  auto disabled = no_api.get("/metrics", bearer(kAdminKey));
  EXPECT_EQ(disabled.status, 404);
  EXPECT_EQ(disabled.body, "api not enabled\n");
}

TEST(ApiServer, WhoAmI) {
  Fixture f;
  auto admin = f.get("/api/v1/me", bearer(kAdminKey));
  EXPECT_EQ(admin.status, 200);
  EXPECT_EQ(admin.body, R"({"auth_source":"local","principal_kind":"operator"})");

  auto user = f.get("/api/v1/me", bearer(f.session(principals::PrincipalKind::kUser, "user-1")));
  EXPECT_EQ(json::parse(user.body), (json{{"id", "user-1"}, {"principal_kind", "user"}}));

  f.api->agents->replace({AgentInfo{"agent-1", "Scout", "Cloud", "Running", true, 3, -4, std::nullopt, std::nullopt,
                                    std::string("scout")}});
  f.api->caps.set_agent_budget("agent-1", 1000);
  const std::string cap = f.api->caps.mint_cap_token("agent-1", 0);
  auto agent = json::parse(f.get("/api/v1/me", bearer(cap)).body);
  EXPECT_EQ(agent["principal_kind"], "agent");
  EXPECT_EQ(agent["auth_source"], "local");
  EXPECT_EQ(agent["runtime"], "cloud");
  EXPECT_EQ(agent["status"], "running");
  EXPECT_EQ(agent["grid"], (json{{"gx", 3}, {"gy", -4}}));
  EXPECT_EQ(agent["workspace"], (json{{"kind", "cloud"}, {"path", "/workspace"}}));
  EXPECT_EQ(agent["budget"], (json{{"budget_tokens", 1000}, {"spent_tokens", 0}, {"unlimited", false}}));

  for (const std::string& token : {std::string("wrong-key"), std::string("mint_x"), std::string("ept_x"),
                                   std::string("sess_unknown"), std::string("cap_unknown")}) {
    EXPECT_EQ(f.get("/api/v1/me", bearer(token)).status, 401) << token;
  }
  EXPECT_EQ(f.get("/api/v1/me").status, 401);
}

TEST(ApiServer, ConnectInfoHandsOutATokenNeverTheKey) {
  Fixture f;
  const std::string key_hex = base::to_hex(f.api->connect.netcode_key);
  const std::string session = f.session(principals::PrincipalKind::kUser, "user-1", principals::Role::kGuest);
  std::set<uint64_t> client_ids;
  for (const std::string& caller : {std::string(kAdminKey), session, std::string(kAdminKey)}) {
    auto r = f.get("/api/v1/connect-info", bearer(caller));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find(key_hex), std::string::npos);
    EXPECT_EQ(r.body.find(kAdminKey), std::string::npos);
    auto body = json::parse(r.body);
    EXPECT_FALSE(body.contains("netcode_key"));
    EXPECT_EQ(body["ws_url"], "ws://127.0.0.1:5000");
    EXPECT_EQ(body["protocol_id"].get<uint64_t>(), net::kProtocolId);
    auto bytes = base::base64_decode(body["connect_token"].get<std::string>());
    ASSERT_TRUE(bytes.ok());
    auto opened =
        netlink::open_connect_token(*bytes, f.api->connect.netcode_key, net::kProtocolId, principals::runtime_now_ms());
    ASSERT_TRUE(opened.ok());
    // Minted as the links mint theirs: their silence limit, a short life, a
    // client id of the engine's choosing.
    EXPECT_EQ(opened->timeout_seconds * 1000u, static_cast<uint64_t>(net::kLinkClientTimeout.count()));
    EXPECT_EQ(opened->expire_ms - opened->create_ms, kConnectTokenLifetimeMs);
    EXPECT_TRUE(client_ids.insert(opened->client_id).second);
    auto carried = net::session_id_from_user_data(opened->user_data);
    if (caller == session) {
      EXPECT_EQ(carried, session);
    } else {
      EXPECT_EQ(carried, std::nullopt);  // the admin key's token carries no session
    }
  }
  const std::string cap = f.api->caps.mint_cap_token("agent-1", 0);
  EXPECT_EQ(f.get("/api/v1/connect-info", bearer(cap)).status, 401);
  EXPECT_EQ(f.get("/api/v1/connect-info").status, 401);
}

TEST(ApiServer, ASecondServerOnTheSamePortFailsToBind) {
  Fixture f;
  auto again = start_api_server(*net::parse_socket_addr(f.server->local_address()), f.api, f.ready, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().rfind("failed to bind " + f.server->local_address() + ": ", 0), 0u) << again.error();
}

// ---- waiting for the engine ----------------------------------------------------------------

struct EngineRequest {
  std::string what;
  base::ReplySender<std::string> reply;
};

// A server whose one route asks the engine through `channel` what its path names.
std::unique_ptr<http::Server> asking_server(std::shared_ptr<ApiServerState> state,
                                            std::shared_ptr<base::Sender<EngineRequest>> channel) {
  http::Router router;
  EXPECT_TRUE(router
                  .add("GET", "/ask/:what",
                       [state, channel](http::Request req) -> boost::asio::awaitable<http::Response> {
                         std::string what(*req.param("what"));
                         auto wrap = [&](base::ReplySender<std::string> reply) {
                           return EngineRequest{what, std::move(reply)};
                         };
                         const std::string_view inbox_text = "engine inbox unavailable";
                         auto got = co_await await_engine_reply<std::string>(*state, *channel, wrap, inbox_text);
                         if (auto* answer = std::get_if<http::Response>(&got)) co_return std::move(*answer);
                         co_return http::text_response(http::status::ok, std::get<std::string>(got));
                       })
                  .ok());
  auto server = http::Server::start("127.0.0.1:0", std::move(router), {.thread_name = kApiThreadName});
  EXPECT_TRUE(server.ok());
  return server.ok() ? std::move(*server) : nullptr;
}

TEST(AwaitEngineReply, ReplyDroppedSenderTimeOutAndClosedChannel) {
  auto [tx, rx] = base::make_channel<EngineRequest>();
  auto state = std::make_shared<ApiServerState>();
  state->reply_timeout = 300ms;
  auto server = asking_server(state, std::make_shared<base::Sender<EngineRequest>>(tx));
  ASSERT_TRUE(server);
  const std::string base = "http://" + server->local_address();

  // The stand-in drain: answers "reply", drops "drop", keeps "slow" unanswered.
  std::vector<base::ReplySender<std::string>> kept;
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop) {
      for (auto& request : rx.drain()) {
        if (request.what == "reply") request.reply.send("answered");
        if (request.what == "slow") kept.push_back(std::move(request.reply));
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  auto reply = http_request("GET", base + "/ask/reply");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "answered");
  auto dropped = http_request("GET", base + "/ask/drop");
  EXPECT_EQ(dropped.status, 500);
  EXPECT_EQ(json::parse(dropped.body), (json{{"error", "engine dropped reply channel"}}));
  auto slow = http_request("GET", base + "/ask/slow");
  EXPECT_EQ(slow.status, 504);
  EXPECT_EQ(json::parse(slow.body), (json{{"error", "engine timed out"}}));
  stop = true;
  drain.join();
  kept.clear();  // a reply sender let go after the time-out touches nothing

  { auto closing = std::move(rx); }  // the engine side is gone
  auto closed = http_request("GET", base + "/ask/reply");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(json::parse(closed.body), (json{{"error", "engine inbox unavailable"}}));
}

// The engine stops taking work before the API server stops: a request still
// waiting then is answered 503 at once, not held for the stop's grace.
TEST(AwaitEngineReply, AStoppingServerAnswersTheWaitingAtOnce) {
  auto [tx, rx] = base::make_channel<EngineRequest>();
  auto state = std::make_shared<ApiServerState>();
  auto server = asking_server(state, std::make_shared<base::Sender<EngineRequest>>(tx));
  ASSERT_TRUE(server);
  e2e::HttpResponse answer;
  std::jthread asking(
      [&, url = "http://" + server->local_address() + "/ask/never"] { answer = http_request("GET", url); });
  std::vector<EngineRequest> unanswered;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (unanswered.empty() && std::chrono::steady_clock::now() < give_up) {
    unanswered = rx.drain();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(unanswered.size(), 1u);
  server->stop();
  asking.join();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(json::parse(answer.body, nullptr, false), (json{{"error", "engine is shutting down"}}));
}

TEST(AwaitStore, ResultOrTheDroppedTaskText) {
  boost::asio::io_context io;
  std::vector<std::string> seen;
  auto record = [&seen](StoreFuture<std::string> future) -> boost::asio::awaitable<void> {
    auto r = co_await await_store(std::move(future));
    seen.push_back(r.ok() ? "value " + *r : "error " + r.error());
  };
  auto [tx1, rx1] = base::make_reply<base::Result<std::string>>();
  auto [tx2, rx2] = base::make_reply<base::Result<std::string>>();
  boost::asio::co_spawn(io, record(StoreFuture<std::string>(std::move(rx1), "data store: ")), boost::asio::detached);
  boost::asio::co_spawn(io, record(StoreFuture<std::string>(std::move(rx2), "data store: ")), boost::asio::detached);
  std::thread store([tx1 = std::move(tx1), tx2 = std::move(tx2)]() mutable {
    tx1.send(std::string("doc"));
    { auto gone = std::move(tx2); }  // the task ends without answering
  });
  io.run_for(2s);
  store.join();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"error data store: task was dropped", "value doc"}));
}

}  // namespace
}  // namespace vumo::runtime::api
