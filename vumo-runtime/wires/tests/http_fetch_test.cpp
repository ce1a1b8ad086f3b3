#include "vumo/runtime/wires/http_fetch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tiny_http_server.hpp"
#include "wait_until.hpp"
#include "wire_runtime_fixture.hpp"

namespace vumo::runtime::wires {
namespace {

using namespace std::chrono_literals;
using protocol::HttpMethod;
using vumo::testing::TinyServer;
using vumo::testing::wait_until;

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

TEST(FetchRegistry, PollingTaskLogsDeliversAndStops) {
  TinyServer server(404, "gone");
  HttpFetchRegistry registry;
  const ecs::Entity node{3, 0};
  registry.start_fetch_task(node, FetchSpec{server.url(), {}, "ignored", 50, HttpMethod::Get});
  std::vector<std::string> lines, bodies;
  ASSERT_TRUE(wait_until([&] {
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
  ASSERT_TRUE(wait_until([&] {
    for (auto& l : registry.take_log_lines()) lines.push_back(l);
    for (auto& r : registry.take_manual_results()) results.push_back(r);
    return results.size() == 1 && lines.size() == 2;
  }));
  EXPECT_EQ(results[0].corr, "c1");
  EXPECT_EQ(results[0].body, "body");
  EXPECT_EQ(results[0].node, (ecs::Entity{4, 0}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LOADER  POST 127.0.0.1 (200) ← 4B (manual)"), 1);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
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
  ASSERT_TRUE(wait_until([&] {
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
}  // namespace vumo::runtime::wires
