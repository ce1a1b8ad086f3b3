// The script routes on a loopback server, with a stand-in for the engine's
// script drain: body checks before everything, the caller checks, what the
// engine is asked, and how each of its replies is answered.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "route_family_support.hpp"
#include "vumo/runtime/api/script_requests.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
using e2e::http_request;
using family_testing::StandInDrain;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// What the engine was asked, without the reply sender.
struct SeenRequest {
  ScriptAction action;
  std::string script;
  std::optional<std::string> caller;
  bool privileged = false;
};

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::optional<base::Receiver<ApiScriptRequest>> rx;
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex mu;
  std::vector<SeenRequest> seen;
  std::unique_ptr<StandInDrain<ApiScriptRequest>> drain;

  explicit Fixture(bool with_api = true, std::chrono::milliseconds reply_timeout = 5000ms) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), nullptr, false, std::nullopt, nullptr};
    auto [tx, receiver] = base::make_channel<ApiScriptRequest>();
    api->scripts = std::make_shared<const ScriptChannels>(ScriptChannels{std::move(tx)});
    rx.emplace(std::move(receiver));
    ApiServerOptions options;
    options.reply_timeout = reply_timeout;
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), with_api ? api : nullptr, nullptr,
                                    std::nullopt, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  ~Fixture() {
    drain.reset();
    server->stop();
  }

  // The engine answers every request with `reply` (none: drops the sender).
  void answer_with(std::function<std::optional<ScriptReply>()> reply) {
    drain = std::make_unique<StandInDrain<ApiScriptRequest>>(std::move(*rx), [this, reply](ApiScriptRequest& r) {
      {
        std::lock_guard lock(mu);
        seen.push_back(SeenRequest{r.action, r.script, r.caller, r.privileged});
      }
      auto answer = reply();
      if (answer) r.reply.send(std::move(*answer));
      auto dropped = std::move(r.reply);
    });
  }
  void answer_result() {
    answer_with([] { return ScriptReply{ScriptResultReady{true, 7, 3, "script-1", "out"}}; });
  }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::string agent_token(const std::string& agent_id) { return api->caps.replace_cap_token(agent_id, 0).first; }
  std::string session(principals::PrincipalKind kind, const std::string& id) {
    return api->principals->registry
        .issue_session(principals::Principal{kind, id}, principals::Role::kOwner, 60'000, principals::runtime_now_ms())
        .first;
  }
};

json body_of(const e2e::HttpResponse& r) { return json::parse(r.body, nullptr, false); }

TEST(ScriptRoutes, BodyChecksComeBeforeEveryOtherCheck) {
  Fixture f;
  f.answer_result();
  const struct {
    const char* path;
    std::string body;
    const char* error;  // a prefix of the answer's "error"
  } cases[] = {
      {"/api/v1/script/s/module", "", "invalid JSON body: EOF while parsing a value"},
      {"/api/v1/script/s/module", "{\"wasm_b64\": ", "invalid JSON body: "},
      {"/api/v1/script/s/module", R"({"wasm_b64": "   "})", "wasm_b64 is required"},
      {"/api/v1/script/s/module", R"({"wasm_b64": 12})", "wasm_b64 is required"},
      {"/api/v1/script/s/module", R"(["AGFzbQ=="])", "wasm_b64 is required"},
      {"/api/v1/script/s/run", "{\"input\": \"x\"} z", "invalid JSON body: trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = http_request("POST", f.base + c.path, c.body);  // no credentials at all
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_TRUE(body_of(r).value("error", "").starts_with(c.error)) << r.body;
  }
  EXPECT_TRUE(f.requests().empty());
}

TEST(ScriptRoutes, CallerChecks) {
  Fixture f;
  f.answer_result();
  const std::string user = f.session(principals::PrincipalKind::kUser, "user-1");
  const std::string service = f.session(principals::PrincipalKind::kService, "svc-1");
  for (const char* path : {"/api/v1/script/s/result", "/api/v1/script/s/run"}) {
    const std::string method = std::string(path).ends_with("run") ? "POST" : "GET";
    EXPECT_EQ(http_request(method, f.base + path).status, 401);
    EXPECT_EQ(http_request(method, f.base + path, "", bearer("not-the-key")).status, 401);
    for (const auto& token : {user, service}) {
      auto r = http_request(method, f.base + path, "", bearer(token));
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(body_of(r), (json{{"error", "forbidden"},
                                  {"reason", "route not yet authorized for this principal (Slice B; #146)"},
                                  {"route", "script"}}));
    }
  }
  auto blank = http_request("GET", f.base + "/api/v1/script/%20%09/result", "", bearer(kAdminKey));
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(body_of(blank), (json{{"error", "script id or name is required"}}));
  EXPECT_TRUE(f.requests().empty());

  Fixture off(false);
  auto r = http_request("GET", off.base + "/api/v1/script/s/result", "", bearer(kAdminKey));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_of(r), (json{{"error", "script API not enabled"}}));
}

TEST(ScriptRoutes, EngineIsAskedWithTheCallerAndTheInput) {
  Fixture f;
  f.answer_result();
  const std::string agent = f.agent_token("agent-7");
  ASSERT_EQ(http_request("POST", f.base + "/api/v1/script/%20calc%20/module", R"({"wasm_b64":" AGFzbQ== "})",
                         bearer(kAdminKey))
                .status,
            200);
  ASSERT_EQ(http_request("POST", f.base + "/api/v1/script/calc/run", "", bearer(agent)).status, 200);
  ASSERT_EQ(http_request("POST", f.base + "/api/v1/script/calc/run", R"({"input": 5})", bearer(agent)).status, 200);
  ASSERT_EQ(
      http_request("POST", f.base + "/api/v1/script/calc/run", R"({"input":"a","input":"b"})", bearer(agent)).status,
      200);
  ASSERT_EQ(http_request("GET", f.base + "/api/v1/script/calc/result", "", bearer(agent)).status, 200);

  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 5u);
  ASSERT_TRUE(std::holds_alternative<ScriptSetModule>(seen[0].action));
  EXPECT_EQ(std::get<ScriptSetModule>(seen[0].action).wasm_b64, " AGFzbQ== ");
  EXPECT_EQ(seen[0].script, " calc ");
  EXPECT_TRUE(seen[0].privileged);
  EXPECT_EQ(seen[0].caller, std::nullopt);
  const char* inputs[] = {"", "", "b"};
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(std::holds_alternative<ScriptRun>(seen[i].action)) << i;
    EXPECT_EQ(std::get<ScriptRun>(seen[i].action).input, inputs[i - 1]) << i;
    EXPECT_EQ(seen[i].caller, "agent-7");
    EXPECT_FALSE(seen[i].privileged);
  }
  EXPECT_TRUE(std::holds_alternative<ScriptResultQuery>(seen[4].action));
}

TEST(ScriptRoutes, EachReplyIsAnsweredWithItsStatusAndMembers) {
  const json durability{{"code", "module_persist_failed"},
                        {"message",
                         "the engine could not write the module to its data dir; this attach works now but will "
                         "NOT survive an engine restart — fix the engine host's disk/permissions and re-attach "
                         "(details in the engine log)"}};
  const struct {
    ScriptReply reply;
    long status;
    json body;
  } cases[] = {
      {ScriptModuleSet{std::nullopt, "n1", "ab12"}, 200,
       json{{"status", "attached"}, {"node", "n1"}, {"wasm_sha256", "ab12"}, {"durable", true}}},
      {ScriptModuleSet{"disk full at /data", "n1", "ab12"}, 200,
       json{{"status", "attached"},
            {"node", "n1"},
            {"wasm_sha256", "ab12"},
            {"durable", false},
            {"durability_error", durability}}},
      {ScriptRunStarted{4, "n1", "01HCORR"}, 202,
       json{{"status", "running"}, {"node", "n1"}, {"corr", "01HCORR"}, {"seq", 4}}},
      {ScriptResultReady{false, 0, 0, "n1", ""}, 200,
       json{{"node", "n1"}, {"ok", false}, {"output", ""}, {"fuel_used", 0}, {"seq", 0}}},
      {ScriptNotFound{"'x' resolves to no node"}, 404, json{{"error", "'x' resolves to no node"}}},
      {ScriptRejected{"'x' is not a Script node"}, 422, json{{"error", "'x' is not a Script node"}}},
      {ScriptForbidden{"not authorized"}, 403, json{{"error", "not authorized"}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.answer_with([reply = c.reply]() -> std::optional<ScriptReply> {
      return std::visit([](const auto& r) { return ScriptReply{r}; }, reply);
    });
    auto r = http_request("POST", f.base + "/api/v1/script/n1/module", R"({"wasm_b64":"AGFzbQ=="})", bearer(kAdminKey));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(body_of(r), c.body);
    EXPECT_EQ(r.body.find("disk full"), std::string::npos);
  }
}

TEST(ScriptRoutes, ClosedDroppedAndSilentEngine) {
  {
    Fixture f;
    f.rx.reset();
    auto r = http_request("GET", f.base + "/api/v1/script/s/result", "", bearer(kAdminKey));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(body_of(r), (json{{"error", "script inbox unavailable"}}));
  }
  {
    Fixture f;
    f.answer_with([] { return std::nullopt; });
    auto r = http_request("GET", f.base + "/api/v1/script/s/result", "", bearer(kAdminKey));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(body_of(r), (json{{"error", "engine dropped reply channel"}}));
  }
  {
    Fixture f(true, 200ms);
    std::vector<base::ReplySender<ScriptReply>> held;
    std::mutex held_mu;
    f.drain = std::make_unique<StandInDrain<ApiScriptRequest>>(std::move(*f.rx), [&](ApiScriptRequest& r) {
      std::lock_guard lock(held_mu);
      held.push_back(std::move(r.reply));
    });
    auto r = http_request("GET", f.base + "/api/v1/script/s/result", "", bearer(kAdminKey));
    EXPECT_EQ(r.status, 504);
    EXPECT_EQ(body_of(r), (json{{"error", "engine timed out"}}));
    f.drain.reset();
  }
}

}  // namespace
}  // namespace vumo::runtime::api
