// The prompt routes on a loopback server, with a stand-in for the engine's
// drains on a test thread: what reaches the engine, and every answer of the
// two routes' tables.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "http_client.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
using e2e::http_request;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Answers what arrives on the two channels with the test's functions, one
// request at a time, until the fixture ends.
struct StandInEngine {
  std::function<void(wires::ApiPromptRequest&)> on_prompt = [](wires::ApiPromptRequest& r) {
    r.reply.send(wires::PromptQueued{"01PROMPT"});
  };
  std::function<void(wires::ApiStateQuery&)> on_state = [](wires::ApiStateQuery& q) {
    q.reply.send(wires::PromptUnknown{});
  };
  std::mutex mu;
  std::vector<wires::ApiPromptRequest> seen;  // the requests as they arrived, replies taken out
  std::atomic<bool> stop{false};
  std::thread thread;

  void run(base::Receiver<wires::ApiPromptRequest> prompts, base::Receiver<wires::ApiStateQuery> states) {
    thread = std::thread([this, p = std::move(prompts), s = std::move(states)]() mutable {
      while (!stop) {
        if (auto r = p.recv_for(5ms)) {
          std::lock_guard lock(mu);
          on_prompt(*r);
          seen.push_back(std::move(*r));
        }
        if (auto q = s.try_recv()) {
          std::lock_guard lock(mu);
          on_state(*q);
        }
      }
    });
  }
  void answer_prompts(std::function<void(wires::ApiPromptRequest&)> fn) {
    std::lock_guard lock(mu);
    on_prompt = std::move(fn);
  }
  void answer_states(std::function<void(wires::ApiStateQuery&)> fn) {
    std::lock_guard lock(mu);
    on_state = std::move(fn);
  }
  ~StandInEngine() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  StandInEngine engine;
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  explicit Fixture(bool with_api = true, bool engine_listens = true) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    auto [ptx, prx] = base::make_channel<wires::ApiPromptRequest>();
    auto [stx, srx] = base::make_channel<wires::ApiStateQuery>();
    api->prompts = std::make_shared<wires::PromptChannels>(wires::PromptChannels{ptx, stx});
    if (engine_listens) engine.run(std::move(prx), std::move(srx));
    ApiServerOptions options;
    options.reply_timeout = 2s;
    options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), with_api ? api : nullptr, nullptr,
                                    std::nullopt, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  e2e::HttpResponse post(const std::string& body, std::map<std::string, std::string> headers = bearer(kAdminKey)) {
    return http_request("POST", base + "/api/v1/prompt", body, headers);
  }
  e2e::HttpResponse state(const std::string& id, std::map<std::string, std::string> headers = bearer(kAdminKey)) {
    return http_request("GET", base + "/api/v1/prompt/" + id + "/state", {}, headers);
  }
  std::vector<wires::ApiPromptRequest> seen() {
    std::lock_guard lock(engine.mu);
    return std::move(engine.seen);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }
};

TEST(PromptRoutes, QueuedPromptCarriesTheBodyAndDefaultsTheSender) {
  Fixture f;
  auto r = f.post(R"({"to":"Coder","content":"hello there","priority":9})");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(json::parse(r.body), (json{{"prompt_id", "01PROMPT"}, {"status", "queued"}}));
  auto seen = f.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].from, "api");
  EXPECT_EQ(seen[0].to, "Coder");
  EXPECT_EQ(seen[0].content, "hello there");
  EXPECT_FALSE(seen[0].agent.has_value());
  // Without an agent identity the body-source header is not read at all.
  for (const auto& line : f.lines()) EXPECT_EQ(line.find("prompt-body-source"), std::string::npos) << line;
}

TEST(PromptRoutes, RefusalsOfThePostRouteInTheirOrder) {
  Fixture f;
  f.engine.answer_prompts(
      [](wires::ApiPromptRequest& r) { r.reply.send(wires::PromptRejected{"no Comms wire to target"}); });
  const struct {
    const char* name;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
    std::string error_start;
  } cases[] = {
      {"no credentials", R"({"to":"a","content":"x"})", {}, 401, "unauthorized"},
      {"bad token before bad body", "{", bearer("nonsense"), 401, "unauthorized"},
      {"missing to", R"({"content":"x"})", bearer(kAdminKey), 400, "bad request body: missing field `to`"},
      {"to twice", R"({"to":"a","to":"b","content":"x"})", bearer(kAdminKey), 400,
       "bad request body: duplicate field `to`"},
      {"second value", R"({"to":"a","content":"x"} {})", bearer(kAdminKey), 400,
       "bad request body: trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = f.post(c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["error"].get<std::string>().rfind(c.error_start, 0), 0u) << c.name << ": " << r.body;
  }
  EXPECT_TRUE(f.seen().empty());
  auto rejected = f.post(R"({"to":"a","content":"x"})");
  EXPECT_EQ(rejected.status, 422);
  EXPECT_EQ(json::parse(rejected.body), (json{{"reason", "no Comms wire to target"}, {"status", "rejected"}}));
}

TEST(PromptRoutes, AnAgentTokenSpeaksAsItsAgentAndLogsTheBodySource) {
  Fixture f;
  auto [token, previous] = f.api->caps.replace_cap_token("a1", 0);
  auto headers = bearer(token);
  headers["x-vumo-body-source"] = "caf\xc3\xa9";  // bytes past 0x7E
  auto r = f.post(R"({"from":"someone-else","to":"a2","content":"hi"})", headers);
  EXPECT_EQ(r.status, 202) << r.body;
  auto seen = f.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].agent, std::optional<std::string>("a1"));
  const auto lines = f.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[VUMO] prompt-body-source agent=a1 source=unset"), lines.end());

  headers["x-vumo-body-source"] = "stdin";
  EXPECT_EQ(f.post(R"({"to":"a2","content":"hi"})", headers).status, 202);
  const auto more = f.lines();
  EXPECT_NE(std::find(more.begin(), more.end(), "[VUMO] prompt-body-source agent=a1 source=stdin"), more.end());
}

TEST(PromptRoutes, AStrictDisagreementNeverReachesTheEngine) {
  Fixture f;
  f.api->strict_agent = true;
  auto [token, previous] = f.api->caps.replace_cap_token("a1", 0);
  auto headers = bearer(token);
  headers["x-vumo-agent"] = "a2";
  auto r = f.post(R"({"to":"a2","content":"hi"})", headers);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body), (json{{"error", "agent identity mismatch"}}));
  EXPECT_TRUE(f.seen().empty());
}

TEST(PromptRoutes, EngineSideFailures) {
  {
    Fixture f(/*with_api=*/false);
    EXPECT_EQ(f.post(R"({"to":"a","content":"x"})").status, 404);
    EXPECT_EQ(json::parse(f.state("p").body), (json{{"error", "prompt API not enabled"}}));
  }
  {
    Fixture f(true, /*engine_listens=*/false);  // the receiving ends are gone
    auto r = f.post(R"({"to":"a","content":"x"})");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "prompt inbox unavailable"}}));
    EXPECT_EQ(f.state("p").status, 503);
  }
  {
    Fixture f;
    f.engine.answer_prompts([](wires::ApiPromptRequest& r) { r.reply = {}; });
    f.engine.answer_states([](wires::ApiStateQuery& q) { q.reply = {}; });
    auto r = f.post(R"({"to":"a","content":"x"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "engine dropped reply channel"}}));
    EXPECT_EQ(f.state("p").status, 500);
  }
}

TEST(PromptRoutes, StateAnswersEchoTheIdWithEachStatesMembers) {
  Fixture f;
  wires::PromptState next;
  f.engine.answer_states([&](wires::ApiStateQuery& q) { q.reply.send(next); });
  const struct {
    wires::PromptState state;
    json expected;
  } cases[] = {
      {wires::PromptPending{}, {{"state", "pending"}}},
      {wires::PromptDelivered{}, {{"state", "delivered"}}},
      {wires::PromptRecipientThinking{1700000000123, 0},
       {{"state", "recipient_thinking"}, {"last_progress_ms", 1700000000123}, {"thinking_for_ms", 0}}},
      {wires::PromptFailed{"timeout"}, {{"state", "failed"}, {"code", "timeout"}}},
      {wires::PromptUnknown{}, {{"state", "unknown"}}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(f.engine.mu);
      next = c.state;
    }
    auto r = f.state("not-a-ulid");
    EXPECT_EQ(r.status, 200);
    json expected = c.expected;
    expected["prompt_id"] = "not-a-ulid";
    EXPECT_EQ(json::parse(r.body), expected);
  }
  EXPECT_EQ(f.state("x", {}).status, 401);
}

}  // namespace
}  // namespace vumo::runtime::api
