// The agents' routes on a loopback server over an in-memory session store:
// capability token mint and refresh, the JSON-RPC endpoint and the event
// stream read through a raw socket (replay, takeover, escaping, pings, the
// pending-output cap).

#include "vumo/runtime/api/cap_routes.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http_client.hpp"
#include "vumo/http/server.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {
namespace {

using e2e::http_request;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Sessions in memory; each call can be made to fail.
class FakeUserStore : public UserStore {
 public:
  StoreFuture<void> register_user(principals::UserDbRecord) override {
    return StoreFuture<void>::ready(base::Err("unused"));
  }
  StoreFuture<std::optional<principals::UserDbRecord>> find_user_by_email(std::string) override {
    return StoreFuture<std::optional<principals::UserDbRecord>>::ready(std::optional<principals::UserDbRecord>());
  }
  StoreFuture<uint64_t> count_users_with_password() override { return StoreFuture<uint64_t>::ready(uint64_t{0}); }
  StoreFuture<void> persist_session(principals::SessionRecord session) override {
    std::lock_guard lock(mu_);
    if (fail_writes_) return StoreFuture<void>::ready(base::Err("disk full"));
    sessions_[session.token_hash] = std::move(session);
    return StoreFuture<void>::ready(base::Result<void>());
  }
  StoreFuture<void> delete_session(std::string token_hash) override {
    std::lock_guard lock(mu_);
    if (fail_writes_) return StoreFuture<void>::ready(base::Err("disk full"));
    sessions_.erase(token_hash);
    return StoreFuture<void>::ready(base::Result<void>());
  }
  StoreFuture<void> remember_login_address(LoginAddressRecord, int64_t) override {
    return StoreFuture<void>::ready(base::Ok());
  }
  StoreFuture<std::vector<LoginAddressRecord>> login_addresses(int64_t) override {
    return StoreFuture<std::vector<LoginAddressRecord>>::ready(std::vector<LoginAddressRecord>{});
  }
  StoreFuture<bool> session_exists(std::string token_hash) override {
    std::lock_guard lock(mu_);
    return StoreFuture<bool>::ready(sessions_.count(token_hash) > 0);
  }
  bool stored(const std::string& token) {
    std::lock_guard lock(mu_);
    return sessions_.count(principals::sha256_hex(token)) > 0;
  }
  void forget_all() {
    std::lock_guard lock(mu_);
    sessions_.clear();
  }
  void fail_writes(bool fail) {
    std::lock_guard lock(mu_);
    fail_writes_ = fail;
  }

 private:
  std::mutex mu_;
  bool fail_writes_ = false;
  std::map<std::string, principals::SessionRecord> sessions_;
};

AgentInfo agent_info(std::string id, std::string name) {
  AgentInfo a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = "Cloud";
  a.status = "Idle";
  return a;
}

struct Fixture {
  std::shared_ptr<FakeUserStore> users = std::make_shared<FakeUserStore>();
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::unique_ptr<http::Server> server;
  std::string base;
  uint16_t port = 0;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  explicit Fixture(bool with_principals = true, CapRoutesOptions options = {}) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    if (with_principals)
      api->principals =
          PrincipalsPart{principals::PrincipalRegistry("test-swarm"), users, false, std::nullopt, nullptr};
    // "twin" is one agent's name and another's id: the id wins.
    api->agents->replace({agent_info("agent-1", "alpha"), agent_info("agent-2", "twin"), agent_info("twin", "beta")});
    auto state = std::make_shared<ApiServerState>();
    state->api = api;
    state->log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto cap = make_cap_routes(state, options);
    http::Router router;
    EXPECT_TRUE(router.add("POST", "/api/v1/cap/token", cap.token).ok());
    EXPECT_TRUE(router.add("POST", "/api/v1/cap/refresh", cap.refresh).ok());
    EXPECT_TRUE(router.add("POST", "/cap/v1/rpc", cap.rpc).ok());
    EXPECT_TRUE(router.add("GET", "/cap/v1/events", cap.events).ok());
    http::ServerOptions server_options;
    server_options.thread_name = "vumo-webhook";
    auto started = http::Server::start("127.0.0.1:0", std::move(router), std::move(server_options));
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    port = server->local_endpoint().port();
    base = "http://" + server->local_address();
  }
  ~Fixture() { server->stop(); }

  e2e::HttpResponse mint_raw(const std::string& agent, const std::string& token = kAdminKey) {
    return http_request("POST", base + "/api/v1/cap/token", json{{"agent", agent}}.dump(), bearer(token));
  }
  std::string mint(const std::string& agent) {
    auto r = mint_raw(agent);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).at("token").get<std::string>() : std::string();
  }
  e2e::HttpResponse rpc(const std::string& token, const json& request,
                        const std::string& content_type = "application/json") {
    auto headers = bearer(token);
    headers["Content-Type"] = content_type;
    return http_request("POST", base + "/cap/v1/rpc", request.dump(), headers);
  }
  json rpc_ok(const std::string& token, const std::string& method, const json& params) {
    auto r = rpc(token, json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  bool logged_containing(const std::string& text) {
    std::lock_guard lock(log_mu);
    return std::any_of(log_lines.begin(), log_lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

principals::MailboxMessage message(std::string id, json content) {
  return principals::MailboxMessage{std::move(id), "agent-9", "prompt", std::nullopt, std::move(content)};
}

// One event as the stream writes it.
struct WireEvent {
  uint64_t id = 0;
  std::string name;
  json data;
  std::string data_line;
};

// A raw event-stream reader: the response as it arrives, split into events.
class StreamClient {
 public:
  StreamClient(uint16_t port, const std::string& token, std::optional<std::string> last_event_id = std::nullopt)
      : socket_(ioc_) {
    boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
    socket_.connect(at);
    std::string head = "GET /cap/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
    if (last_event_id) head += "Last-Event-ID: " + *last_event_id + "\r\n";
    head += "\r\n";
    boost::asio::write(socket_, boost::asio::buffer(head));
  }

  // Reads until `count` events arrived (true) or the connection ended or
  // the generous deadline passed (false).
  bool wait_events(size_t count, std::chrono::seconds patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (events().size() < count) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // True when the server ends the connection before the deadline.
  bool wait_closed(std::chrono::seconds patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!eof_) {
      if (!read_some(deadline) && !eof_) return false;
    }
    return true;
  }
  // Reads whatever arrives within `quiet` (the caller checks nothing more came).
  void drain_for(std::chrono::milliseconds quiet) {
    const auto deadline = std::chrono::steady_clock::now() + quiet;
    while (read_some(deadline)) {
    }
  }

  // The events seen so far (chunk framing stripped by looking only at field lines).
  std::vector<WireEvent> events() const {
    std::vector<WireEvent> out;
    WireEvent current;
    bool any = false;
    size_t start = text_.find("\r\n\r\n");
    if (start == std::string::npos) return out;
    std::string_view rest(text_);
    rest.remove_prefix(start + 4);
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) break;
      std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // chunk-size lines
      if (line.starts_with("id: ")) {
        current.id = std::stoull(std::string(line.substr(4)));
        any = true;
      } else if (line.starts_with("event: ")) {
        current.name = line.substr(7);
      } else if (line.starts_with("data: ")) {
        current.data_line = line.substr(6);
        current.data = json::parse(current.data_line, nullptr, false);
      } else if (line.empty() && any) {
        out.push_back(current);
        current = {};
        any = false;
      }
    }
    return out;
  }
  const std::string& raw() const { return text_; }
  void close() { socket_.close(); }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || eof_) return false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    boost::system::error_code ec;
    const size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
    if (ec) {
      eof_ = true;
      return false;
    }
    text_.append(buf, n);
    return true;
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string text_;
  bool eof_ = false;
};

// ---- pure helpers ------------------------------------------------------------------------------

TEST(CapRoutes, LastEventIdParsing) {
  const struct {
    std::optional<std::string_view> header;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"7 ", 7},
      {"\t 7\t", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"7x", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"++7", std::nullopt},
      {"7 7", std::nullopt},
      {"\x01"
       "7",
       std::nullopt},
      {"7\xc3\xa9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_last_event_id(c.header), c.expected) << (c.header ? std::string(*c.header) : "(absent)");
  }
}

TEST(CapRoutes, EventDataEscapesLineSeparatorsAndStaysOneLine) {
  const struct {
    json data;
    std::string expected;
  } cases[] = {
      {json{{"b", "x\u2028y"}, {"a", 1}}, R"({"a":1,"b":"x\u2028y"})"},
      {json{{"t", "\u2029"}}, R"({"t":"\u2029"})"},
      {json{{"t", "a\u0085b"}}, R"({"t":"a\u0085b"})"},
      {json{{"t", "line\nbreak\r"}}, R"({"t":"line\nbreak\r"})"},
      {json{{"t", "caf\u00e9 \u2027"}}, "{\"t\":\"caf\u00e9 \u2027\"}"},
      {json{{"t", std::string("bad\xe2\x80")}}, "{\"t\":\"bad\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    const std::string text = event_data_text(c.data);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(json::parse(text), json::parse(c.data.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
}

// ---- cap/token and cap/refresh ------------------------------------------------------------------

TEST(CapRoutes, TokenRouteRefusalsInOrder) {
  Fixture f;
  auto user = f.api->principals->registry.issue_session({principals::PrincipalKind::kUser, "user-1"},
                                                        principals::Role::kOwner, 60'000, principals::runtime_now_ms());
  const std::string cap = f.mint("agent-1");
  const struct {
    std::optional<std::string> bearer_token;
    std::string body;
    long status;
    std::string error;
  } cases[] = {
      {std::nullopt, R"({"agent":"agent-1"})", 401, "unauthorized"},
      {user.first, R"({"agent":"agent-1"})", 401, "unauthorized"},
      {cap, R"({"agent":"agent-1"})", 401, "unauthorized"},
      {"wrong-key", R"({"agent":"ghost"})", 401, "unauthorized"},
      {kAdminKey, R"({})", 400, "bad request body: missing field `agent` at line 1 column 2"},
      {kAdminKey, R"({"agent":"ghost"})", 404, "no agent node 'ghost'"},
  };
  for (const auto& c : cases) {
    auto headers = c.bearer_token ? bearer(*c.bearer_token) : std::map<std::string, std::string>{};
    auto r = http_request("POST", f.base + "/api/v1/cap/token", c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.body;
  }
}

TEST(CapRoutes, MintByIdOrNameRegistersAndStoresANinetyDaySession) {
  Fixture f;
  auto r = f.mint_raw("twin");  // an id beats another agent's name
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json::parse(r.body);
  EXPECT_EQ(body.at("agent_id"), "twin");
  EXPECT_EQ(body.at("name"), "beta");
  const std::string token = body.at("token");
  EXPECT_TRUE(std::regex_match(token, std::regex("cap_[0-9a-f]{64}")));
  EXPECT_EQ(principals::agent_for_token(f.api->caps, f.api->principal_registry(), token), "twin");
  EXPECT_TRUE(f.users->stored(token));

  auto by_name = json::parse(f.mint_raw("alpha").body);
  EXPECT_EQ(by_name.at("agent_id"), "agent-1");
}

TEST(CapRoutes, MintingAgainEndsThePreviousTokenOnEveryPath) {
  Fixture f;
  const std::string first = f.mint("agent-1");
  const std::string second = f.mint("agent-1");
  ASSERT_NE(first, second);
  // Neither the registry nor a session answers for the first token any more.
  EXPECT_FALSE(f.api->principals->registry.validate(first, principals::runtime_now_ms()));
  EXPECT_FALSE(f.users->stored(first));
  EXPECT_TRUE(f.users->stored(second));
  auto old = f.rpc(first, json{{"id", 5}, {"jsonrpc", "2.0"}, {"method", "agent.usage"}, {"params", json::object()}});
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(json::parse(old.body),
            json::parse(R"({"error":{"code":-32001,"message":"unauthorized token"},"id":5,"jsonrpc":"2.0"})"));
  EXPECT_EQ(f.rpc_ok(second, "session.hello", json::object()).at("result").at("agent_id"), "agent-1");
}

TEST(CapRoutes, MintStillIssuesWhenTheStoreFailsOrThereIsNoPrincipalRegistry) {
  Fixture f;
  f.users->fail_writes(true);
  const std::string token = f.mint("agent-1");
  EXPECT_TRUE(f.logged_containing("[VUMO] cap-token durable persist FAILED (in-memory only): disk full"));
  EXPECT_TRUE(f.api->principals->registry.validate(token, principals::runtime_now_ms()));
  f.mint("agent-1");
  EXPECT_TRUE(f.logged_containing("replaced token's stored session delete FAILED"));
  EXPECT_FALSE(f.api->principals->registry.validate(token, principals::runtime_now_ms()));

  Fixture bare(/*with_principals=*/false);
  const std::string cap = bare.mint("agent-2");
  EXPECT_EQ(principals::agent_for_token(bare.api->caps, nullptr, cap), "agent-2");
  auto refresh = http_request("POST", bare.base + "/api/v1/cap/refresh", {}, bearer("mint_x"));
  EXPECT_EQ(refresh.status, 503);
  EXPECT_EQ(refresh.body, R"x({"error":"auth unavailable (engine degraded)"})x");
}

TEST(CapRoutes, RefreshRedeemsOnlyLiveMintReferences) {
  Fixture f;
  auto& registry = f.api->principals->registry;
  const uint64_t now = principals::runtime_now_ms();
  auto [reference, mint] =
      registry.issue_roleless_mint_reference({principals::PrincipalKind::kAgent, "agent-1"}, 3'600'000, now);
  auto session =
      registry.issue_session({principals::PrincipalKind::kAgent, "agent-1"}, std::nullopt, 60'000, now).first;
  const std::string cap = f.mint("agent-1");

  for (const auto& headers : std::vector<std::map<std::string, std::string>>{
           {}, bearer(session), bearer(cap), bearer("mint_"), bearer("mint_" + std::string(64, '0'))}) {
    auto r = http_request("POST", f.base + "/api/v1/cap/refresh", {}, headers);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.body, R"({"error":"unauthorized"})");
  }
  // Redeemable twice, each time a new token.
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    auto r = http_request("POST", f.base + "/api/v1/cap/refresh", "ignored", bearer(reference));
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = json::parse(r.body);
    EXPECT_LE(body.at("expires_in_ms").get<uint64_t>(), 15u * 60 * 1000);
    tokens.push_back(body.at("access_token"));
    EXPECT_EQ(registry.validate(tokens.back(), principals::runtime_now_ms())->id, "agent-1");
  }
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_TRUE(f.logged_containing("[VUMO] AUTH refresh: minted access token for principal=agent-1 kind=Agent"));

  registry.revoke_principal("agent-1", "test");
  auto revoked = http_request("POST", f.base + "/api/v1/cap/refresh", {}, bearer(reference));
  EXPECT_EQ(revoked.status, 401);
}

// ---- JSON-RPC ----------------------------------------------------------------------------------

TEST(CapRoutes, RpcAcceptsEveryJsonContentType) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  for (const char* type : {"application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json"}) {
    EXPECT_EQ(f.rpc(token, json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "x"}}, type).status, 200) << type;
  }
}

// The bearer is judged first: without a valid one neither the body nor its
// content type is looked at beyond the id the refusal echoes.
TEST(CapRoutes, RpcJudgesTheBearerBeforeTheBody) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  const std::string good = R"({"jsonrpc":"2.0","id":"abc","method":"agent.status","params":{"state":"busy"}})";
  const std::string malformed = R"({"jsonrpc":"2.0","id":"abc",)";
  const std::string no_method = R"({"jsonrpc":"2.0","id":7})";
  auto envelope = [](int code, const char* message, json id) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
  };
  const std::string bad_token = "cap_" + std::string(64, 'b');
  const struct {
    const char* name;
    std::optional<std::string> authorization;
    std::string body;
    const char* content_type;
    long status;
    json answer;  // null: the plain-text answer of a wrong content type
  } cases[] = {
      {"no bearer, malformed body", std::nullopt, malformed, "application/json", 401,
       envelope(-32001, "missing bearer token", nullptr)},
      {"no bearer, no method", std::nullopt, no_method, "application/json", 401,
       envelope(-32001, "missing bearer token", 7)},
      {"no bearer, text/plain", std::nullopt, good, "text/plain", 401, envelope(-32001, "missing bearer token", "abc")},
      {"no bearer, good body", std::nullopt, good, "application/json", 401,
       envelope(-32001, "missing bearer token", "abc")},
      {"lower-case scheme, malformed body", "bearer " + token, malformed, "application/json", 401,
       envelope(-32001, "missing bearer token", nullptr)},
      {"bad bearer, malformed body", "Bearer " + bad_token, malformed, "application/json", 401,
       envelope(-32001, "unauthorized token", nullptr)},
      {"bad bearer, text/plain", "Bearer " + bad_token, good, "text/plain", 401,
       envelope(-32001, "unauthorized token", "abc")},
      {"bad bearer, good body", "Bearer " + bad_token, good, "application/json", 401,
       envelope(-32001, "unauthorized token", "abc")},
      {"good bearer, text/plain", "Bearer " + token, good, "text/plain", 415, nullptr},
      {"good bearer, malformed body", "Bearer " + token, malformed, "application/json", 200,
       envelope(-32700, "Parse error", nullptr)},
      {"good bearer, no method", "Bearer " + token, no_method, "application/json", 200,
       envelope(-32600, "Invalid Request", 7)},
      {"good bearer, good body", "Bearer " + token, good, "application/json", 200,
       json{{"id", "abc"}, {"jsonrpc", "2.0"}, {"result", {{"ok", true}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> headers{{"Content-Type", c.content_type}};
    if (c.authorization) headers["Authorization"] = *c.authorization;
    // Only the last case reaches the registry.
    EXPECT_FALSE(f.api->caps.current_status("agent-1").has_value());
    auto r = http_request("POST", f.base + "/cap/v1/rpc", c.body, headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.answer.is_null()) {
      EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
    } else {
      EXPECT_EQ(json::parse(r.body, nullptr, false), c.answer);
    }
  }
  EXPECT_EQ(f.api->caps.current_status("agent-1"), (principals::ReportedStatus{"busy", std::nullopt}));
}

// What is no JSON-RPC request is answered with its error object; a caller
// without a bearer is refused first, the refusal carrying the same id.
TEST(CapRoutes, BodiesThatAreNoRequestGetTheirErrorObject) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  const json parse_error{{"code", -32700}, {"message", "Parse error"}};
  const json invalid{{"code", -32600}, {"message", "Invalid Request"}};
  const struct {
    std::string body;
    json error;
    json id;
  } cases[] = {
      {"{\"method\":", parse_error, nullptr},
      {"", parse_error, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"agent.status"} x)", parse_error, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"agent.status"}])", invalid, nullptr},
      {"[]", invalid, nullptr},
      {R"("agent.status")", invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":7})", invalid, 7},
      {R"({"jsonrpc":"2.0","id":"t","method":7})", invalid, "t"},
      {R"({"id":8,"method":"agent.status"})", invalid, 8},
      {R"({"jsonrpc":"1.0","id":9,"method":"agent.status"})", invalid, 9},
      {R"({"jsonrpc":2.0,"id":10,"method":"agent.status"})", invalid, 10},
      {R"({"jsonrpc":"2.0","id":{"n":1},"method":"agent.status"})", invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":true,"method":"agent.status"})", invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":11,"method":"agent.status","method":"agent.emit"})", invalid, nullptr},
  };
  for (const auto& c : cases) {
    for (const bool with_bearer : {true, false}) {
      auto headers = with_bearer ? bearer(token) : std::map<std::string, std::string>{};
      headers["Content-Type"] = "application/json";
      auto r = http_request("POST", f.base + "/cap/v1/rpc", c.body, headers);
      EXPECT_EQ(r.status, with_bearer ? 200 : 401) << c.body;
      const json error = with_bearer ? c.error : json{{"code", -32001}, {"message", "missing bearer token"}};
      EXPECT_EQ(json::parse(r.body, nullptr, false), (json{{"error", error}, {"id", c.id}, {"jsonrpc", "2.0"}}))
          << c.body;
    }
  }
  EXPECT_FALSE(f.api->caps.current_status("agent-1").has_value());
}

// A notification has its effect and gets no answer; its bearer is still
// checked, and a refused one is told.
TEST(CapRoutes, ANotificationIsAnsweredByItsStatusAlone) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  for (const json& params : {json{{"state", "busy"}}, json{{"state", 3}}}) {
    auto r = f.rpc(token, json{{"jsonrpc", "2.0"}, {"method", "agent.status"}, {"params", params}});
    EXPECT_EQ(r.status, 204) << params;
    EXPECT_EQ(r.body, "");
  }
  auto unknown = f.rpc(token, json{{"jsonrpc", "2.0"}, {"method", "agent.stop"}});
  EXPECT_EQ(unknown.status, 204);
  EXPECT_EQ(f.api->caps.current_status("agent-1"), (principals::ReportedStatus{"busy", std::nullopt}));
  // An id of null is an id: the call is answered.
  auto null_id = f.rpc(token, json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "agent.stop"}});
  EXPECT_EQ(null_id.status, 200);
  EXPECT_TRUE(json::parse(null_id.body).at("id").is_null());
  auto refused = f.rpc("cap_" + std::string(64, 'b'), json{{"jsonrpc", "2.0"}, {"method", "agent.status"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body).at("error").at("message"), "unauthorized token");
}

TEST(CapRoutes, RpcAuthenticationAnswersAnEnvelopeWith401) {
  Fixture f;
  const json request{{"jsonrpc", "2.0"}, {"id", "abc"}, {"method", "agent.status"}, {"params", {{"state", "idle"}}}};
  const struct {
    std::map<std::string, std::string> headers;
    std::string message;
  } cases[] = {
      {{}, "missing bearer token"},
      {{{"Authorization", "bearer cap_x"}}, "missing bearer token"},
      {{{"Authorization", "Bearer "}}, "missing bearer token"},
      {bearer("cap_" + std::string(64, 'a')), "unauthorized token"},
      {bearer(kAdminKey), "unauthorized token"},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers["Content-Type"] = "application/json";
    auto r = http_request("POST", f.base + "/cap/v1/rpc", request.dump(), headers);
    EXPECT_EQ(r.status, 401) << c.message;
    EXPECT_EQ(json::parse(r.body),
              (json{{"error", {{"code", -32001}, {"message", c.message}}}, {"id", "abc"}, {"jsonrpc", "2.0"}}));
  }
}

TEST(CapRoutes, RpcMethodsReportIntoTheRegistry) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  auto& caps = f.api->caps;
  const struct {
    std::string method;
    json params;
    json expected;  // "result" or "error" of the answer
  } cases[] = {
      {"agent.usage", {{"model", "claude-haiku-4"}, {"input_tokens", 2'000'000}}, {{"result", {{"ok", true}}}}},
      {"agent.status", {{"state", 3}}, {{"error", {{"code", -32602}, {"message", "missing 'state'"}}}}},
      {"agent.status", {{"state", "busy"}, {"detail", 4}}, {{"result", {{"ok", true}}}}},
      {"agent.emit", {{"payload", 1}}, {{"error", {{"code", -32602}, {"message", "missing 'channel'"}}}}},
      {"agent.emit", {{"channel", "out"}, {"payload", {{"text", "hi"}}}}, {{"result", {{"ok", true}}}}},
      {"agent.compact_result", {{"summary", "   "}}, {{"error", {{"code", -32602}, {"message", "missing 'summary'"}}}}},
      {"agent.compact_result", {{"summary", " short "}}, {{"result", {{"ok", true}}}}},
      {"agent.stream",
       {{"turn_id", "t"}, {"events", json::array({{{"seq", 1}, {"event", "x"}}})}},
       {{"result", {{"accepted", 1}, {"ok", true}}}}},
      {"mailbox.ack", json::object(), {{"error", {{"code", -32602}, {"message", "missing 'message_id'"}}}}},
      {"mailbox.ack", {{"message_id", "never-posted"}}, {{"result", {{"ok", true}}}}},
      {"agent.stop", json::object(), {{"error", {{"code", -32601}, {"message", "unknown method 'agent.stop'"}}}}},
  };
  for (const auto& c : cases) {
    json answer = f.rpc_ok(token, c.method, c.params);
    json expected = c.expected;
    expected["id"] = 1;
    expected["jsonrpc"] = "2.0";
    EXPECT_EQ(answer, expected) << c.method << " " << c.params.dump();
  }
  auto usage = caps.take_usage_reports("agent-1");
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_DOUBLE_EQ(usage[0].cost_usd, 2.0);
  EXPECT_EQ(caps.budget_status("agent-1").first, 2'000'000u);
  EXPECT_EQ(caps.current_status("agent-1"), (principals::ReportedStatus{"busy", std::nullopt}));
  EXPECT_EQ(caps.take_compact_results("agent-1"), std::vector<std::string>{"short"});
  EXPECT_EQ(caps.take_emits("agent-1").size(), 1u);
  EXPECT_EQ(caps.take_stream_events("agent-1").size(), 1u);
  EXPECT_TRUE(caps.take_acked_messages("agent-1").empty());
}

TEST(CapRoutes, HelloOpensTheSessionAndRebindsAfterARestart) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  auto mismatch = f.rpc_ok(token, "session.hello", {{"token", "cap_other"}});
  EXPECT_EQ(mismatch.at("error").at("message"), "token mismatch");

  auto hello = f.rpc_ok(token, "session.hello", {{"token", token}, {"runtime", {{"caps", {"compact", 3}}}}});
  const json& result = hello.at("result");
  EXPECT_EQ(result.at("agent_id"), "agent-1");
  EXPECT_EQ(result.at("capabilities_revision"), 0);
  EXPECT_EQ(result.at("config"), json::object());
  EXPECT_TRUE(std::regex_match(result.at("session_id").get<std::string>(), std::regex("s_[0-9a-f]{32,}")));
  EXPECT_TRUE(f.api->caps.agent_has_capability("agent-1", "compact"));

  auto other = f.rpc_ok(token, "session.hello", {{"agent_id", "agent-2"}});
  EXPECT_EQ(other.at("error"), (json{{"code", -32001}, {"message", "unknown agent_id"}}));

  // An agent session token is a caller, but not the agent's capability token.
  auto session = f.api->principals->registry.issue_session({principals::PrincipalKind::kAgent, "agent-1"}, std::nullopt,
                                                           60'000, principals::runtime_now_ms());
  auto by_session = f.rpc_ok(session.first, "session.hello", json::object());
  EXPECT_EQ(by_session.at("error").at("message"), "token not authorized for this agent");

  // The store lost the session (a restart with the token kept by the registry):
  // the hello writes it back.
  f.users->forget_all();
  f.rpc_ok(token, "session.hello", json::object());
  EXPECT_TRUE(f.users->stored(token));
}

// ---- the event stream ---------------------------------------------------------------------------

TEST(CapRoutes, EventsRefuseWithoutAUsableBearer) {
  Fixture f;
  const struct {
    std::map<std::string, std::string> headers;
    std::string error;
  } cases[] = {
      {{}, "missing bearer token"},
      {{{"Authorization", "Token abc"}}, "missing bearer token"},
      {bearer("cap_unknown"), "unauthorized token"},
  };
  for (const auto& c : cases) {
    auto r = http_request("GET", f.base + "/cap/v1/events", {}, c.headers);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, json({{"error", c.error}}).dump());
  }
}

TEST(CapRoutes, StreamReplaysAfterLastEventIdAndResendsPendingMessagesOnce) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  auto& caps = f.api->caps;
  ASSERT_TRUE(caps.post_to_agent_mailbox("agent-1", message("m1", "one")));  // event 1
  ASSERT_TRUE(caps.post_to_agent_mailbox("agent-1", message("m2", "two")));  // event 2

  const struct {
    std::optional<std::string> last_event_id;
    std::vector<uint64_t> ids;  // the events the new stream receives at once
  } cases[] = {
      {std::nullopt, {3, 4}},  // both pending messages as new events
      {"2", {3, 4}},           // the replay carries them; nothing new
      {"4", {5, 6}},           // nothing to replay; both sent again
      {"-7", {7, 8}},          // malformed: as absent
  };
  for (const auto& c : cases) {
    StreamClient client(f.port, token, c.last_event_id);
    ASSERT_TRUE(client.wait_events(c.ids.size())) << client.raw();
    client.drain_for(std::chrono::milliseconds(200));
    auto events = client.events();
    std::vector<uint64_t> ids;
    std::set<std::string> messages;
    for (const auto& e : events) {
      ids.push_back(e.id);
      EXPECT_EQ(e.name, "mailbox.message");
      messages.insert(e.data.at("message_id").get<std::string>());
    }
    EXPECT_EQ(ids, c.ids) << c.last_event_id.value_or("(none)");
    EXPECT_EQ(messages, (std::set<std::string>{"m1", "m2"}));
    EXPECT_NE(client.raw().find("text/event-stream"), std::string::npos) << client.raw();
  }

  // An acknowledged message is not sent again.
  f.rpc_ok(token, "mailbox.ack", {{"message_id", "m1"}});
  StreamClient client(f.port, token);
  ASSERT_TRUE(client.wait_events(1));
  client.drain_for(std::chrono::milliseconds(200));
  ASSERT_EQ(client.events().size(), 1u);
  EXPECT_EQ(client.events()[0].data.at("message_id"), "m2");
}

TEST(CapRoutes, ASecondStreamTakesOverMailboxDelivery) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  auto& caps = f.api->caps;
  StreamClient first(f.port, token);
  first.drain_for(std::chrono::milliseconds(200));
  caps.post_to_agent_mailbox("agent-1", message("m1", "for the first"));
  ASSERT_TRUE(first.wait_events(1)) << first.raw();

  StreamClient second(f.port, token, "1");
  second.drain_for(std::chrono::milliseconds(200));
  // m1 is still pending and not in the log after 1, so it is sent again.
  ASSERT_EQ(second.events().size(), 1u) << second.raw();
  caps.post_to_agent_mailbox("agent-1", message("m2", "for the second"));
  ASSERT_TRUE(second.wait_events(2));
  EXPECT_EQ(second.events()[1].data.at("message_id"), "m2");
  first.drain_for(std::chrono::milliseconds(300));
  EXPECT_EQ(first.events().size(), 1u) << first.raw();

  // The first stream's end leaves the second attached. Its end changes
  // nothing to wait for: what is tested is that nothing happens once the
  // server has had the time to see it (its relay looks every 50 ms).
  first.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  caps.post_to_agent_mailbox("agent-1", message("m3", "still delivered"));
  ASSERT_TRUE(second.wait_events(3));
  EXPECT_TRUE(caps.agent_session_info("agent-1")->stream_attached);
}

TEST(CapRoutes, MessagesWithLineSeparatorsArriveEscapedOnOneLine) {
  Fixture f;
  const std::string token = f.mint("agent-1");
  f.api->caps.post_to_agent_mailbox(
      "agent-1", principals::MailboxMessage{"m1", "agent-9", "prompt", "c-1", "a\u2028b\u2029c\u0085d"});
  StreamClient client(f.port, token);
  ASSERT_TRUE(client.wait_events(1)) << client.raw();
  const auto e = client.events()[0];
  EXPECT_EQ(e.data_line,
            R"({"content":"a\u2028b\u2029c\u0085d","corr":"c-1","from":"agent-9","kind":"prompt","message_id":"m1"})");
  EXPECT_EQ(e.data.at("content"), "a\u2028b\u2029c\u0085d");
}

TEST(CapRoutes, PingsFollowTheMailboxSequence) {
  CapRoutesOptions options;
  options.ping_interval = std::chrono::milliseconds(300);
  Fixture f(true, options);
  const std::string token = f.mint("agent-1");
  f.api->caps.post_to_agent_mailbox("agent-1", message("m1", "x"));  // event 1
  const uint64_t before = principals::runtime_now_ms();
  StreamClient client(f.port, token, "1");  // m1 still pending: sent again as event 2
  ASSERT_TRUE(client.wait_events(2)) << client.raw();
  const auto events = client.events();
  EXPECT_EQ(events[0].id, 2u);
  EXPECT_EQ(events[0].name, "mailbox.message");
  EXPECT_EQ(events[1].name, "ping");
  EXPECT_EQ(events[1].id, 3u);
  EXPECT_GE(events[1].data.at("ts").get<uint64_t>(), before);
  EXPECT_EQ(events[1].data.size(), 1u);
}

TEST(CapRoutes, AStreamOverItsPendingCapIsClosedAndItsMessagesWait) {
  CapRoutesOptions options;
  options.pending_cap = 1024;
  Fixture f(true, options);
  const std::string token = f.mint("agent-1");
  auto& caps = f.api->caps;
  StreamClient client(f.port, token);
  client.drain_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(caps.agent_session_info("agent-1")->stream_attached);
  caps.post_to_agent_mailbox("agent-1", message("big", std::string(4096, 'x')));
  EXPECT_TRUE(client.wait_closed()) << client.raw();
  for (int i = 0; i < 100 && caps.agent_session_info("agent-1")->stream_attached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(caps.agent_session_info("agent-1")->stream_attached);
  EXPECT_TRUE(caps.mailbox_message_state("big"));
}

TEST(CapRoutes, AnAgentWithoutAnEntryGetsAnOpenStream) {
  Fixture f;
  auto session = f.api->principals->registry.issue_session({principals::PrincipalKind::kAgent, "nobody"}, std::nullopt,
                                                           60'000, principals::runtime_now_ms());
  StreamClient client(f.port, session.first);
  client.drain_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(client.raw().starts_with("HTTP/1.1 200")) << client.raw();
  EXPECT_TRUE(client.events().empty());
  EXPECT_FALSE(f.api->caps.agent_session_info("nobody"));
}

}  // namespace
}  // namespace vumo::runtime::api
