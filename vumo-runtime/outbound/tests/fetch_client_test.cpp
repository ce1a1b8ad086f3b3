// The blocking fetch client: the address rule, answers and body limits, the
// request's shape, and the rule on every redirect hop.

#include "vumo/runtime/outbound/fetch_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "scoped_env.hpp"
#include "stalling_server.hpp"
#include "tiny_http_server.hpp"

namespace vumo::runtime::outbound {
namespace {

using namespace std::chrono_literals;
using protocol::HttpMethod;
using vumo::testing::StallingServer;
using vumo::testing::TinyServer;

TEST(FetchAddressRule, PrivateLoopbackAndLinkLocal) {
  struct Case {
    const char* ip;
    bool blocked;
  };
  const Case cases[] = {{"127.0.0.1", true},        {"10.1.2.3", true},
                        {"172.16.0.1", true},       {"172.32.0.1", false},
                        {"192.168.1.1", true},      {"169.254.169.254", true},
                        {"100.64.0.1", true},       {"0.0.0.0", true},
                        {"8.8.8.8", false},         {"::1", true},
                        {"fe80::1", true},          {"fd00::1", true},
                        {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false},
                        {"2001:4860::8888", false}, {"224.0.0.1", true}};
  for (const auto& c : cases) EXPECT_EQ(is_private_address_text(c.ip), c.blocked) << c.ip;
}

TEST(FetchAddressRule, HostedBlocksLocalAllowsAndTheVariableDecides) {
  struct Case {
    std::optional<std::string> env;
    bool hosted, allowed;
  };
  const Case cases[] = {{std::nullopt, false, true}, {std::nullopt, true, false}, {"allow", true, true},
                        {"BLOCK", false, false},     {"maybe", true, false},      {"maybe", false, true}};
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    if (c.env) {
      env.set("VUMO_FETCH_PRIVATE", *c.env);
    } else {
      env.unset("VUMO_FETCH_PRIVATE");
    }
    EXPECT_EQ(fetch_policy_from_env(c.hosted).allow_private, c.allowed) << c.env.value_or("-") << c.hosted;
  }
}

TEST(FetchClient, AnswersOfAnyStatusAndBodyLimits) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // a body error's text
    std::string delivered;
  };
  const Case cases[] = {{200, "hello", std::nullopt, "hello"},
                        {404, "missing", std::nullopt, "missing"},
                        {200,
                         "a\xff"
                         "b",
                         std::nullopt,
                         "a\xEF\xBF\xBD"
                         "b"},
                        {200, std::string(kFetchBodyLimit, 'x'), std::nullopt, std::string(kFetchBodyLimit, 'x')},
                        {200, std::string(kFetchBodyLimit + 1, 'x'), "body over 1 MiB", ""}};
  for (const auto& c : cases) {
    TinyServer server(c.status, c.body);
    const auto got = fetch_blocking({HttpMethod::Get, server.url(), {}, ""}, FetchPolicy{});
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<FetchError>(got));
      EXPECT_TRUE(std::get<FetchError>(got).body_error);
      EXPECT_EQ(std::get<FetchError>(got).text, *c.error);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<FetchAnswer>(got)) << std::get<FetchError>(got).text;
    EXPECT_EQ(std::get<FetchAnswer>(got).status, c.status);
    EXPECT_EQ(std::get<FetchAnswer>(got).body, c.delivered);
  }
}

TEST(FetchClient, RequestShapeHeadersAndBody) {
  TinyServer server(200, "ok");
  const FetchRequest post{HttpMethod::Post, server.url("/p"), {{"X-One", "1"}, {"", "skipped"}}, "payload"};
  ASSERT_TRUE(std::holds_alternative<FetchAnswer>(fetch_blocking(post, FetchPolicy{})));
  std::string req = server.last_request();
  EXPECT_EQ(req.rfind("POST /p HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("X-One: 1\r\n"), std::string::npos);
  EXPECT_NE(req.find("User-Agent: vumo-ai/0.1 (+"), std::string::npos);
  EXPECT_NE(req.find("payload"), std::string::npos);
  // GET never carries the body; a header that would split the request fails it unsent.
  ASSERT_TRUE(std::holds_alternative<FetchAnswer>(
      fetch_blocking({HttpMethod::Get, server.url("/g"), {}, "payload"}, FetchPolicy{})));
  EXPECT_EQ(server.last_request().find("payload"), std::string::npos);
  const int before = server.requests();
  const auto bad = fetch_blocking({HttpMethod::Get, server.url(), {{"X", "a\r\nY: b"}}, ""}, FetchPolicy{});
  ASSERT_TRUE(std::holds_alternative<FetchError>(bad));
  EXPECT_EQ(server.requests(), before);
}

TEST(FetchClient, BlockedPolicyNeverDialsLoopbackAndOnlyHttpSchemes) {
  TinyServer server(200, "ok");
  const auto got = fetch_blocking({HttpMethod::Get, server.url(), {}, ""}, FetchPolicy{false});
  ASSERT_TRUE(std::holds_alternative<FetchError>(got));
  EXPECT_NE(std::get<FetchError>(got).text.find("127.0.0.1 refused"), std::string::npos);
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(std::holds_alternative<FetchError>(
      fetch_blocking({HttpMethod::Get, "file:///etc/hostname", {}, ""}, FetchPolicy{})));
}

// A stop ends a request at once, whether its peer says nothing or sends its
// body a byte at a time (either would hold it for the whole 30 s time-out);
// a stop that never comes changes nothing of an answer.
TEST(FetchClient, AStopEndsARequestOnASlowPeerAtOnce) {
  for (const auto drip : {0ms, 200ms}) {
    SCOPED_TRACE(drip.count());
    StallingServer slow(drip);
    std::atomic<bool> stop{false};
    auto fetching = std::async(std::launch::async, [&] {
      return fetch_blocking({HttpMethod::Get, slow.url(), {}, ""}, FetchPolicy{}, [&] { return stop.load(); });
    });
    ASSERT_TRUE(slow.wait_requests(1));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop = true;
    ASSERT_EQ(fetching.wait_for(20s), std::future_status::ready);
    // A wide bound on a loaded machine; it takes one poll interval.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
    const auto got = fetching.get();
    ASSERT_TRUE(std::holds_alternative<FetchError>(got));
    EXPECT_EQ(std::get<FetchError>(got).text, "request cancelled");
  }
  TinyServer quick(200, "hello");
  const auto got = fetch_blocking({HttpMethod::Get, quick.url(), {}, ""}, FetchPolicy{}, [] { return false; });
  ASSERT_TRUE(std::holds_alternative<FetchAnswer>(got)) << std::get<FetchError>(got).text;
  EXPECT_EQ(std::get<FetchAnswer>(got).body, "hello");
}

// The rule holds on every hop: a public page that redirects to a private
// address must not get the private one dialled. Tests dial loopback only, so
// the policy here counts just the redirect's target port as private.
TEST(FetchClient, ARedirectToAPrivateAddressIsRefusedBeforeItIsDialled) {
  struct Case {
    bool allow_private;
    bool reaches_target;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    TinyServer target(200, "inside");
    TinyServer hop(302, "", fmt::format("Location: {}\r\n", target.url("/secret")));
    FetchPolicy policy{c.allow_private};
    const uint16_t private_port = target.port();
    policy.private_address = [private_port](const sockaddr* a) {
      return a->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == private_port;
    };
    const auto got = fetch_blocking({HttpMethod::Get, hop.url(), {}, ""}, policy);
    EXPECT_EQ(hop.requests(), 1) << c.allow_private;
    EXPECT_EQ(target.requests(), c.reaches_target ? 1 : 0) << c.allow_private;
    if (c.reaches_target) {
      ASSERT_TRUE(std::holds_alternative<FetchAnswer>(got)) << std::get<FetchError>(got).text;
      EXPECT_EQ(std::get<FetchAnswer>(got).body, "inside");
    } else {
      ASSERT_TRUE(std::holds_alternative<FetchError>(got));
      EXPECT_NE(std::get<FetchError>(got).text.find("address 127.0.0.1 refused"), std::string::npos)
          << std::get<FetchError>(got).text;
    }
  }
}

}  // namespace
}  // namespace vumo::runtime::outbound
