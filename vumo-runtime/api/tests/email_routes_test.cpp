// The e-mail route on a loopback server against a stub relay on loopback:
// the checks in their order, the tool and recipient choice, the relay
// request, the relay's answers passed through, the notice to the engine, and
// a silent or oversized relay answered as an incident.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <regex>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "vumo/http/server.hpp"
#include "vumo/runtime/api/relay_records.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/outbound/email_relay_client.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
using e2e::http_request;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";
constexpr const char* kSecret = "relay-secret-xyz";

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
json body_of(const e2e::HttpResponse& r) { return json::parse(r.body, nullptr, false); }

// The control plane's relay as the tests need it: records each request and
// answers with the status and body it is given.
struct StubRelay {
  struct Seen {
    std::string authorization;
    std::string content_type;
    std::string body;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  int status = 200;
  std::string body = R"({"message_id":"m-1"})";
  std::unique_ptr<http::Server> server;
  std::string url;

  StubRelay() {
    http::Router router;
    EXPECT_TRUE(router
                    .add("POST", "/v1/email",
                         [this](http::Request req) -> boost::asio::awaitable<http::Response> {
                           std::lock_guard lock(mu);
                           seen.push_back({std::string(req.header("authorization").value_or("")),
                                           std::string(req.header("content-type").value_or("")), req.body});
                           http::Response r = http::text_response(static_cast<http::status>(status), body);
                           co_return r;
                         })
                    .ok());
    auto started = http::Server::start("127.0.0.1:0", std::move(router), {});
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    url = "http://" + server->local_address() + "/v1/email";
  }
  ~StubRelay() { server->stop(); }
  std::vector<Seen> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
};

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::shared_ptr<EmailToolsSnapshot> tools = std::make_shared<EmailToolsSnapshot>();
  std::optional<base::Receiver<EmailSentNotice>> sent;
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  // `relay` none: the facility has no relay settings.
  explicit Fixture(std::optional<outbound::EmailRelayConfig> relay, bool with_facility = true, bool with_data = true) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), nullptr, false, std::nullopt, nullptr};
    if (with_data) api->data = DataPart{nullptr, std::make_shared<GrantsSnapshot>(), {}};
    AgentInfo alpha;
    alpha.id = "agent-1";
    alpha.name = "alpha";
    api->agents->replace({alpha});
    if (with_facility) {
      auto [tx, rx] = base::make_channel<EmailSentNotice>();
      sent.emplace(std::move(rx));
      api->relay = std::make_shared<const RelayChannels>(
          RelayChannels{EmailFacility{std::move(relay), tools, std::move(tx)}, nullptr});
    }
    ApiServerOptions options;
    options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), api, nullptr, std::nullopt, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  ~Fixture() { server->stop(); }

  void wire(const std::string& agent, const std::string& tool,
            principals::ScopeGrant grant = principals::ScopeGrant::All()) {
    GrantsMap grants = *api->data->grants->read();
    grants.insert_or_assign(grant_pair(agent, tool), grant);
    api->data->grants->replace(std::move(grants));
  }
  std::string agent_token(const std::string& agent_id) { return api->caps.replace_cap_token(agent_id, 0).first; }
  e2e::HttpResponse send(const std::string& token, const json& body, std::map<std::string, std::string> extra = {}) {
    auto headers = bearer(token);
    headers.insert(extra.begin(), extra.end());
    return http_request("POST", base + "/api/v1/email/send", body.dump(), headers);
  }
  std::vector<EmailSentNotice> notices() {
    std::vector<EmailSentNotice> out;
    while (auto n = sent->try_recv()) out.push_back(std::move(*n));
    return out;
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(log_mu);
    return std::any_of(log_lines.begin(), log_lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

outbound::EmailRelayConfig relay_at(const std::string& url, std::optional<std::string> org = std::nullopt,
                                    std::chrono::milliseconds timeout = 5000ms) {
  return outbound::EmailRelayConfig{url, kSecret, std::move(org), timeout};
}

const json kMail{{"to", "ops@example.com"}, {"subject", "Build 42"}, {"text", "green"}};

TEST(EmailRoute, ChecksInTheirOrder) {
  StubRelay relay;
  Fixture f(relay_at(relay.url));
  f.tools->replace({ApiEmailTool{"tool-1", "Email", std::nullopt, std::nullopt}});
  const std::string agent = f.agent_token("agent-1");
  const std::string lonely = f.agent_token("agent-2");
  const std::string user = f.api->principals->registry
                               .issue_session({principals::PrincipalKind::kUser, "u-1"}, principals::Role::kOwner,
                                              60'000, principals::runtime_now_ms())
                               .first;
  f.wire("agent-1", "tool-1");
  const std::string identity_text =
      "email send requires an agent identity (cap token): the capability is a wire from an agent to an Email tool "
      "node. Operators send through the control plane (`jaxo email send` outside a session).";
  const struct {
    std::string token;
    std::string body;
    std::map<std::string, std::string> extra;
    long status;
    json answer;
  } cases[] = {
      {"", kMail.dump(), {}, 401, json{{"error", "unauthorized"}}},
      // A user is refused before the body is read.
      {user,
       "not json",
       {},
       403,
       json{{"error", "forbidden"},
            {"reason", "route not yet authorized for this principal (Slice B; #146)"},
            {"route", "email"}}},
      {kAdminKey, kMail.dump(), {{"x-vumo-agent", "agent-1"}}, 403, json{{"error", identity_text}}},
      {agent,
       R"({"subject":"s"})",
       {},
       400,
       json{{"error", "bad request body: missing field `text` at line 1 column 15"}}},
      {agent, R"({"subject":" ","text":"t"})", {}, 400, json{{"error", "subject and text must be non-empty"}}},
      {agent, R"({"subject":"s","text":"\n\t"})", {}, 400, json{{"error", "subject and text must be non-empty"}}},
      {lonely,
       kMail.dump(),
       {},
       403,
       json{{"error", "no email tool wired"},
            {"reason",
             "this agent holds no wire to an Email tool node — place an Email node (builtin-email) and "
             "wire this agent to it to grant the send capability"}}},
      {agent,
       R"({"to":"  ","subject":"s","text":"t"})",
       {},
       400,
       json{{"error", "no recipient: pass \"to\" in the request, or set email_default_to on the Email node"}}},
  };
  for (const auto& c : cases) {
    auto headers = c.token.empty() ? std::map<std::string, std::string>{} : bearer(c.token);
    headers.insert(c.extra.begin(), c.extra.end());
    auto r = http_request("POST", f.base + "/api/v1/email/send", c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(body_of(r), c.answer) << r.body;
  }
  EXPECT_TRUE(relay.requests().empty());
  EXPECT_TRUE(f.notices().empty());
}

TEST(EmailRoute, MissingPartsAnswerTheirOwnTexts) {
  {
    Fixture f(std::nullopt, false);
    auto r = f.send(f.agent_token("agent-1"), kMail);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_of(r), (json{{"error", "email API not enabled"}}));
  }
  {
    Fixture f(std::nullopt, true, false);
    auto r = f.send(f.agent_token("agent-1"), kMail);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(body_of(r), (json{{"error", "email API unavailable (grant set unavailable — engine is degraded)"}}));
  }
  {
    Fixture f(std::nullopt);
    f.tools->replace({ApiEmailTool{"tool-1", "Email", std::nullopt, std::nullopt}});
    f.wire("agent-1", "tool-1");
    auto r = f.send(f.agent_token("agent-1"), kMail);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(body_of(r), (json{{"error",
                                 "email relay not configured on this box (VUMO_CONTROL_EMAIL_URL / "
                                 "VUMO_CONTROL_EMAIL_SECRET unset)"}}));
  }
}

TEST(EmailRoute, FirstWiredToolAndItsDefaultsShapeTheRelayRequest) {
  StubRelay relay;
  relay.body = R"({"ses_message_id":"ses-9","message_id":"m-1"})";
  Fixture f(relay_at(relay.url, "acme"));
  f.tools->replace({ApiEmailTool{"tool-0", "Email", "nobody@x.io", "Unwired"},
                    ApiEmailTool{"tool-1", "Email", "ops@team.example", "Builder"},
                    ApiEmailTool{"tool-2", "Email", "other@y.io", "Second"}});
  f.wire("agent-1", "tool-0", principals::ScopeGrant::Only({}));  // an entry that allows nothing is no wire
  f.wire("agent-1", "tool-1", principals::ScopeGrant::Only({principals::Scope::kDataRead}));
  f.wire("agent-1", "tool-2");
  auto r = f.send(f.agent_token("agent-1"), json{{"to", "   "},
                                                 {"subject", " Build 42"},
                                                 {"text", "all green"},
                                                 {"reply_to", "  me@x.io "},
                                                 {"idempotency_key", " k-1 "},
                                                 {"extra", {1, 2}}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body_of(r), (json{{"message_id", "ses-9"}, {"status", "sent"}, {"to_domain", "team.example"}}));

  auto seen = relay.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kSecret);
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body, R"({"from_name":"Builder","idempotency_key":"k-1","org":"acme","reply_to":"me@x.io",)"
                          R"("subject":" Build 42","text":"all green","to":"ops@team.example"})");

  auto notices = f.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].agent_name, "alpha");
  EXPECT_EQ(notices[0].agent_node_id, "agent-1");
  EXPECT_EQ(notices[0].tool_node_id, "tool-1");
  EXPECT_EQ(notices[0].to_domain, "team.example");
  EXPECT_EQ(notices[0].message_id, "ses-9");
  EXPECT_EQ(notices[0].subject_len, 9u);
}

TEST(EmailRoute, RelayAnswersArePassedThrough) {
  const struct {
    int status;
    std::string body;
    long answered;
    json answer;
    bool recorded;
  } cases[] = {
      {429, R"({"error":"slow down","retry_after":30})", 429, json{{"error", "slow down"}, {"retry_after", 30}}, false},
      {500, "relay broke", 500, json{{"message", "relay broke"}}, false},
      {200, "ok", 200, json{{"message_id", nullptr}, {"status", "sent"}, {"to_domain", "example.com"}}, true},
      {202, R"({"message_id":5,"id":"x"})", 200,
       json{{"message_id", nullptr}, {"status", "sent"}, {"to_domain", "example.com"}}, true},
      {201, R"({"id":"only-id"})", 200,
       json{{"message_id", "only-id"}, {"status", "sent"}, {"to_domain", "example.com"}}, true},
  };
  for (const auto& c : cases) {
    StubRelay relay;
    relay.status = c.status;
    relay.body = c.body;
    Fixture f(relay_at(relay.url));
    f.tools->replace({ApiEmailTool{"tool-1", "Email", std::nullopt, std::nullopt}});
    f.wire("agent-1", "tool-1");
    auto r = f.send(f.agent_token("agent-1"), kMail);
    EXPECT_EQ(r.status, c.answered) << c.body;
    EXPECT_EQ(body_of(r), c.answer) << r.body;
    auto notices = f.notices();
    EXPECT_EQ(notices.size(), c.recorded ? 1u : 0u) << c.body;
    if (c.recorded && !notices.empty()) {
      const json& id = c.answer["message_id"];
      EXPECT_EQ(notices[0].message_id, id.is_null() ? std::nullopt : std::optional<std::string>(id.get<std::string>()));
    }
  }
}

// A relay that takes the connection and never answers, one whose answer is
// over the cap, and a URL that may not carry the secret: each is an incident
// whose detail stays in the log.
TEST(EmailRoute, RelayWithoutAUsableAnswerIsAnIncident) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});  // never accepts
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/send";
  StubRelay huge;
  huge.body = std::string(outbound::kRelayAnswerCap + 1, 'x');
  StubRelay untouched;
  const std::string ftp_url = "ftp://" + untouched.server->local_address() + "/v1/email";
  const struct {
    std::string url;
    const char* detail;
  } cases[] = {
      {silent_url, "Timeout"},
      {huge.url, "relay answer larger than 1048576 bytes"},
      {ftp_url, "relay URL refused"},
  };
  for (const auto& c : cases) {
    Fixture f(relay_at(c.url, std::nullopt, 300ms));
    f.tools->replace({ApiEmailTool{"tool-1", "Email", std::nullopt, std::nullopt}});
    f.wire("agent-1", "tool-1");
    auto r = f.send(f.agent_token("agent-1"), kMail);
    EXPECT_EQ(r.status, 502) << c.url;
    auto answer = body_of(r);
    EXPECT_EQ(answer.value("error", ""), "the email relay is unreachable");
    EXPECT_EQ(answer.value("code", ""), "runtime.webhook.error");
    const std::string incident = answer.value("incident", "");
    EXPECT_TRUE(std::regex_match(incident, std::regex("inc_[0-9a-f]{16}"))) << r.body;
    EXPECT_TRUE(f.logged("incident=" + incident + " route=POST /api/v1/email/send status=502: ")) << c.url;
    EXPECT_TRUE(f.logged(c.detail)) << c.url;
    EXPECT_EQ(r.body.find(c.detail), std::string::npos);
    EXPECT_TRUE(f.notices().empty());
  }
  EXPECT_TRUE(untouched.requests().empty());
}

TEST(EmailRoute, RecipientDomain) {
  const struct {
    const char* address;
    const char* domain;
  } cases[] = {{"ops@example.com", "example.com"}, {"a@b@c.io", "c.io"}, {"nobody", "invalid"},
               {"trailing@", "invalid"},           {"@bare", "bare"},    {"", "invalid"}};
  for (const auto& c : cases) EXPECT_EQ(email_to_domain(c.address), c.domain) << c.address;
}

TEST(EmailRoute, OnlyHttpsOrLoopbackHttpCarriesTheSecret) {
  const struct {
    const char* url;
    bool carries;
  } cases[] = {
      {"https://control.example.com/v1/email", true},
      {"http://127.0.0.1:8080/send", true},
      {"http://127.8.9.10/send", true},
      {"http://[::1]:9/send", true},
      {"http://localhost:9/send", true},
      {"http://control.example.com/v1/email", false},
      {"http://10.0.0.1/send", false},
      {"http://localhost.evil.example/send", false},
      {"ftp://127.0.0.1/send", false},
      {"127.0.0.1:8080/send", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(outbound::relay_url_carries_secret(c.url), c.carries) << c.url;
}

}  // namespace
}  // namespace vumo::runtime::api
