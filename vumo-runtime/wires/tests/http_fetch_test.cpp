#include "vumo/runtime/http_fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "scoped_env.hpp"
#include "tiny_http_server.hpp"
#include "wire_runtime_fixture.hpp"

namespace vumo::runtime {
namespace {

using namespace std::chrono_literals;
using protocol::HttpMethod;
using testing::TinyServer;

// Waits (without asserting on time) until `done` holds or 10 s passed.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(FetchUrlLabel, HostElseTheUrlCutAtSixty) {
  const std::string long_url = "not a url " + std::string(60, 'x');
  struct Case {
    std::string url, label;
  };
  const Case cases[] = {{"http://Example.org:8080/a?b", "Example.org"},
                        {"https://127.0.0.1/x", "127.0.0.1"},
                        {"no-scheme", "no-scheme"},
                        {long_url, long_url.substr(0, 60) + "…"}};
  for (const auto& c : cases) EXPECT_EQ(fetch_url_label(c.url), c.label) << c.url;
}

TEST(FetchPeriod, AtLeastFiftyMilliseconds) {
  for (auto [in, out] : {std::pair<uint64_t, uint64_t>{0, 50}, {1, 50}, {50, 50}, {51, 51}, {500, 500}})
    EXPECT_EQ(fetch_period_ms(in), out) << in;
}

TEST(FetchAddressRule, PrivateLoopbackAndLinkLocal) {
  struct Case {
    const char* ip;
    bool blocked;
  };
  const Case cases[] = {{"127.0.0.1", true},      {"10.1.2.3", true},     {"172.16.0.1", true},  {"172.32.0.1", false},
                        {"192.168.1.1", true},    {"169.254.169.254", true}, {"100.64.0.1", true}, {"0.0.0.0", true},
                        {"8.8.8.8", false},       {"::1", true},          {"fe80::1", true},     {"fd00::1", true},
                        {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"2001:4860::8888", false},
                        {"224.0.0.1", true}};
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
                        {200, "a\xff" "b", std::nullopt, "a\xEF\xBF\xBD" "b"},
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

TEST(FetchRegistry, PollingTaskLogsDeliversAndStops) {
  TinyServer server(404, "gone");
  HttpFetchRegistry registry;
  const ecs::Entity node{3, 0};
  registry.start_fetch_task(node, FetchSpec{server.url(), {}, "ignored", 50, HttpMethod::Get});
  std::vector<std::string> lines, bodies;
  ASSERT_TRUE(eventually([&] {
    for (auto& l : registry.take_log_lines()) lines.push_back(l);
    for (auto& [e, b] : registry.take_bodies())
      for (auto& body : b) bodies.push_back(body);
    return bodies.size() >= 2;
  }));
  EXPECT_EQ(lines.at(0), "LOADER  GET 127.0.0.1 (404) ← 4B");
  EXPECT_EQ(bodies.at(0), "gone");
  registry.stop_fetch_task(node);
  EXPECT_EQ(registry.task_spec(node), nullptr);
  EXPECT_TRUE(registry.take_bodies().empty());
}

TEST(FetchRegistry, ManualFetchResultAndFailureLines) {
  TinyServer server(200, "body");
  HttpFetchRegistry registry;
  registry.fire_manual_fetch(ecs::Entity{4, 0}, FetchSpec{server.url(), {}, "x", 0, HttpMethod::Post}, "c1", "ann");
  registry.fire_manual_fetch(ecs::Entity{5, 0}, FetchSpec{"::bad::", {}, "", 0, HttpMethod::Get}, "c2", "ann");
  std::vector<std::string> lines;
  std::vector<ManualFetchResult> results;
  ASSERT_TRUE(eventually([&] {
    for (auto& l : registry.take_log_lines()) lines.push_back(l);
    for (auto& r : registry.take_manual_results()) results.push_back(r);
    return results.size() == 1 && lines.size() == 2;
  }));
  EXPECT_EQ(results[0].corr, "c1");
  EXPECT_EQ(results[0].body, "body");
  EXPECT_EQ(results[0].node, (ecs::Entity{4, 0}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LOADER  POST 127.0.0.1 (200) ← 4B (manual)"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("WARN    manual fetch failed for ::bad::: "); }),
            1);
}

TEST(FetchSystems, OneTaskPerSpecRestartedOnChangeAndStoppedWhenDisabled) {
  testing::RuntimeApp rt;
  rt.app.add_plugin(HttpFetchPlugin());
  auto node = rt.node("f", "n-f");
  trigger_kind::HttpFetch fetch{"http://127.0.0.1:9/", {{"a", "1"}, {"b", "2"}}, "", std::nullopt, 60'000,
                                HttpMethod::Get};
  rt.w().insert(node, Trigger{fetch, true});
  rt.frame();
  auto& registry = *rt.w().get_resource<HttpFetchRegistry>();
  const FetchSpec* first = registry.task_spec(node);
  ASSERT_NE(first, nullptr);
  rt.frame();
  EXPECT_EQ(registry.task_spec(node), first);  // unchanged settings keep their task
  std::swap(fetch.headers[0], fetch.headers[1]);
  rt.w().insert(node, Trigger{fetch, true});
  rt.frame();
  ASSERT_NE(registry.task_spec(node), nullptr);
  EXPECT_EQ(registry.task_spec(node)->headers.front().first, "b");
  rt.w().insert(node, Trigger{fetch, false});
  rt.frame();
  EXPECT_EQ(registry.task_spec(node), nullptr);
  rt.w().insert(node, Trigger{fetch, true});
  rt.frame();
  rt.w().despawn(node);
  rt.frame();
  EXPECT_TRUE(registry.task_nodes().empty());
}

TEST(FetchSystems, BodiesBecomeFramedPayloadsWithTheirOwnCorrs) {
  TinyServer server(200, "news");
  testing::RuntimeApp rt;
  rt.app.add_plugin(HttpFetchPlugin());
  auto node = rt.node("f", "n-f");
  rt.w().insert(node, Trigger{trigger_kind::HttpFetch{server.url(), {}, "", std::nullopt, 50, HttpMethod::Get}, true});
  auto script = rt.script("s", "n-s");
  rt.wire(node, script);
  ASSERT_TRUE(eventually([&] {
    rt.frame();
    return rt.buffer(script).queue.size() >= 2;
  }));
  const auto& q = rt.buffer(script).queue;
  EXPECT_EQ(q[0].body, "news");
  EXPECT_EQ(q[0].origin, "fetch");
  EXPECT_NE(q[0].corr, q[1].corr);
  auto fired = rt.events_of("trigger.fired");
  ASSERT_GE(fired.size(), 2u);
  EXPECT_EQ(fired[0].payload["source"], "fetch");
  EXPECT_EQ(fired[0].correlation_id, q[0].corr);
}

}  // namespace
}  // namespace vumo::runtime
