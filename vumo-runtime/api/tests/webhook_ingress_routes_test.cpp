// The webhook ingress route on a loopback server, with a stand-in for the
// wire runtime's dispatcher: what the dispatcher is handed (no credential
// headers, the secret only as `secret`, the method upper-cased, the time in
// milliseconds) and how each verdict and failure is answered.

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "http_client.hpp"
#include "route_family_support.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/wires/webhook_request.hpp"

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
using e2e::http_request;
using family_testing::StandInDrain;

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::optional<base::Receiver<wires::InboundWebhookRequest>> rx;
  std::shared_ptr<ApiServerHandle> server;
  std::string base;

  explicit Fixture(bool with_inbox = true, std::chrono::milliseconds reply_timeout = 5000ms) {
    api->api_key = "admin-key-for-tests-0123456789ab";
    if (with_inbox) {
      auto [tx, receiver] = base::make_channel<wires::InboundWebhookRequest>();
      api->webhooks = std::make_shared<const wires::WebhookChannels>(wires::WebhookChannels{std::move(tx)});
      rx.emplace(std::move(receiver));
    }
    ApiServerOptions options;
    options.reply_timeout = reply_timeout;
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), api, nullptr, std::nullopt, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  ~Fixture() { server->stop(); }

  // A dispatcher that keeps a copy of every request and answers `verdict`.
  std::unique_ptr<StandInDrain<wires::InboundWebhookRequest>> dispatcher(
      wires::WebhookReply verdict, std::vector<wires::InboundWebhookRequest>* seen = nullptr,
      std::mutex* seen_mu = nullptr) {
    return std::make_unique<StandInDrain<wires::InboundWebhookRequest>>(
        std::move(*rx), [verdict, seen, seen_mu](wires::InboundWebhookRequest& r) {
          if (seen) {
            std::lock_guard lock(*seen_mu);
            wires::InboundWebhookRequest copy;
            copy.path = r.path;
            copy.method = r.method;
            copy.body = r.body;
            copy.secret = r.secret;
            copy.remote_addr = r.remote_addr;
            copy.query = r.query;
            copy.headers = r.headers;
            copy.received_at = r.received_at;
            seen->push_back(std::move(copy));
          }
          r.reply.send(verdict);
        });
  }
};

TEST(WebhookIngress, EachVerdictIsAnsweredInPlainText) {
  const struct {
    wires::WebhookReply verdict;
    long status;
    const char* body;
  } cases[] = {
      {wires::WebhookReply::kAccepted, 200, "accepted"},
      {wires::WebhookReply::kUnauthorized, 401, "unauthorized"},
      {wires::WebhookReply::kNoLoader, 404, "no matching webhook loader"},
      {wires::WebhookReply::kMethodNotAllowed, 405, "method not allowed for this webhook"},
      {wires::WebhookReply::kBufferFull, 503, "downstream buffer full"},
      {wires::WebhookReply::kNotSaved, 503, "change not saved: the event chain could not be written"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto dispatcher = f.dispatcher(c.verdict);
    auto r = http_request("POST", f.base + "/webhook/deploy", R"({"event":"deploy"})");
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  }
}

TEST(WebhookIngress, BodyThatIsNotUtf8IsRefusedBeforeTheDispatcher) {
  Fixture f;
  auto dispatcher = f.dispatcher(wires::WebhookReply::kAccepted);
  for (const std::string& body : {std::string("\xff\xfe"), std::string("ok \xc3"), std::string("\xed\xa0\x80")}) {
    auto r = http_request("POST", f.base + "/webhook/deploy", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "body must be valid UTF-8");
  }
  EXPECT_EQ(dispatcher->handled(), 0u);
  // Even where nothing could take the request at all.
  Fixture closed(false);
  EXPECT_EQ(http_request("POST", closed.base + "/webhook/x", std::string("\xff")).status, 400);
}

TEST(WebhookIngress, DispatcherIsHandedTheRequestWithoutCredentialHeaders) {
  Fixture f;
  std::vector<wires::InboundWebhookRequest> seen;
  std::mutex seen_mu;
  auto dispatcher = f.dispatcher(wires::WebhookReply::kAccepted, &seen, &seen_mu);
  const uint64_t before = principals::runtime_now_ms();
  const std::string body = R"({"event":"deploy","ref":"main"})";
  const std::string request =
      "post /webhook/deploy/Prod?ref=main&n=1&ref=dev HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "X-Vumo-Secret: first\r\n"
      "x-vumo-SECRET: second\r\n"
      "Authorization: Bearer sk-live-1\r\n"
      "Proxy-Authorization: Basic Zm9vOmJhcg==\r\n"
      "Cookie: session=abc\r\n"
      "X-Trace-Id: t-1\r\n"
      "X-Odd: caf\xc3\xa9\r\n"
      "X-Repeat: one\r\n"
      "X-Repeat: two\r\n"
      "Connection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string answer = family_testing::raw_http(f.server->port(), request);
  const uint64_t after = principals::runtime_now_ms();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  std::lock_guard lock(seen_mu);
  ASSERT_EQ(seen.size(), 1u);
  const auto& in = seen[0];
  EXPECT_EQ(in.path, "deploy/Prod");
  EXPECT_EQ(in.method, "POST");
  EXPECT_EQ(in.body, body);
  EXPECT_EQ(in.secret, "second");
  const std::map<std::string, std::string> headers{{"host", "127.0.0.1"},
                                                   {"x-trace-id", "t-1"},
                                                   {"x-repeat", "two"},
                                                   {"connection", "close"},
                                                   {"content-length", std::to_string(body.size())}};
  EXPECT_EQ(in.headers, headers);
  EXPECT_EQ(in.query, (std::map<std::string, std::string>{{"n", "1"}, {"ref", "dev"}}));
  ASSERT_TRUE(in.remote_addr.has_value());
  EXPECT_TRUE(std::regex_match(*in.remote_addr, std::regex(R"(127\.0\.0\.1:[0-9]+)"))) << *in.remote_addr;
  EXPECT_GE(in.received_at, before);
  EXPECT_LE(in.received_at, after);
}

TEST(WebhookIngress, SecretHeaderWithBytesOutsideVisibleAsciiIsNoSecret) {
  Fixture f;
  std::vector<wires::InboundWebhookRequest> seen;
  std::mutex seen_mu;
  auto dispatcher = f.dispatcher(wires::WebhookReply::kUnauthorized, &seen, &seen_mu);
  const std::string request =
      "GET /webhook/hook HTTP/1.1\r\nHost: x\r\nX-Vumo-Secret: s\xc3\xa9\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(family_testing::raw_http(f.server->port(), request).starts_with("HTTP/1.1 401"));
  std::lock_guard lock(seen_mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].secret, std::nullopt);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
}

TEST(WebhookIngress, FailuresOfTheDispatcherAnswerTheirOwnTexts) {
  {
    Fixture f(false);
    auto r = http_request("POST", f.base + "/webhook/a", "{}");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "webhook inbox unavailable");
  }
  {
    Fixture f;
    f.rx.reset();  // the engine side is gone
    auto r = http_request("POST", f.base + "/webhook/a", "{}");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "webhook inbox unavailable");
  }
  {
    Fixture f;
    StandInDrain<wires::InboundWebhookRequest> dropping(
        std::move(*f.rx), [](wires::InboundWebhookRequest& r) { auto gone = std::move(r.reply); });
    auto r = http_request("PUT", f.base + "/webhook/a", "{}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "dispatcher dropped reply channel");
  }
  {
    Fixture f(true, 200ms);
    std::vector<base::ReplySender<wires::WebhookReply>> held;
    std::mutex held_mu;
    StandInDrain<wires::InboundWebhookRequest> stalled(std::move(*f.rx), [&](wires::InboundWebhookRequest& r) {
      std::lock_guard lock(held_mu);
      held.push_back(std::move(r.reply));
    });
    auto r = http_request("POST", f.base + "/webhook/a", "{}");
    EXPECT_EQ(r.status, 504);
    EXPECT_EQ(r.body, "dispatcher timed out");
  }
}

TEST(WebhookIngress, CredentialHeaderNames) {
  for (const char* name : {"x-vumo-secret", "authorization", "proxy-authorization", "cookie"}) {
    EXPECT_TRUE(wires::is_credential_header(name)) << name;
  }
  for (const char* name : {"x-vumo-agent", "set-cookie", "x-authorization", "content-type", ""}) {
    EXPECT_FALSE(wires::is_credential_header(name)) << name;
  }
}

}  // namespace
}  // namespace vumo::runtime::api

namespace vumo::runtime::api {
namespace {

TEST(WebhookIngress, FullInboxIsAnswered503WithoutQueueingMore) {
  Fixture f;
  auto& waiting = *f.api->webhooks->waiting;
  waiting.store(wires::kWebhookInboxLimit);
  auto full = http_request("POST", f.base + "/webhook/hook", "{}");
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.body, "webhook inbox full");
  EXPECT_EQ(f.rx->size(), 0u);
  EXPECT_EQ(waiting.load(), wires::kWebhookInboxLimit);
  // One place left: the request goes in and is counted until the dispatcher takes it.
  waiting.store(wires::kWebhookInboxLimit - 1);
  auto drain = f.dispatcher(wires::WebhookReply::kAccepted);
  EXPECT_EQ(http_request("POST", f.base + "/webhook/hook", "{}").status, 200);
  EXPECT_EQ(waiting.load(), wires::kWebhookInboxLimit);
}

}  // namespace
}  // namespace vumo::runtime::api
