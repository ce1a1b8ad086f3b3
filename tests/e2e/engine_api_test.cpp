// The engine's HTTP API from the outside: it listens where it says, answers
// its health and metrics routes, hands out connect tokens without its keys,
// and a second engine on the same port runs on without an API.

#include <gtest/gtest.h>

#include <signal.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

std::map<std::string, std::string> env_on_port(const TempDir& data, int port) {
  auto env = isolated_engine_env(data);
  env["VUMO_WEBHOOK_BIND"] = "127.0.0.1:" + std::to_string(port);
  return env;
}

TEST(EngineApi, ListensAnswersHealthMetricsAndConnectInfo) {
  TempDir data;
  TempDir logs;
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
  EXPECT_EQ(listening_address(engine), "127.0.0.1:" + std::to_string(port)) << engine.stderr_text();

  auto id = http_request("GET", base + "/healthz/id");
  EXPECT_TRUE(std::regex_match(id.body, std::regex("boot_[0-9a-f]{32}"))) << id.body;

  auto unauthorized = http_request("GET", base + "/metrics");
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_EQ(unauthorized.body, "unauthorized\n");
  auto metrics = http_request("GET", base + "/metrics", {}, admin());
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  // The scraper's own checker accepts the text.
  TempDir scratch;
  const auto file = scratch.path() / "metrics.txt";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(metrics.body.c_str(), f);
    std::fclose(f);
  }
  auto piped = run_program("/bin/sh", {"-c", "promtool check metrics < " + file.string()}, {}, 30s);
  EXPECT_EQ(piped.status, 0) << piped.out << piped.err << metrics.body;

  auto me = http_request("GET", base + "/api/v1/me", {}, admin());
  EXPECT_EQ(me.body, R"({"auth_source":"local","principal_kind":"operator"})");

  auto info = http_request("GET", base + "/api/v1/connect-info", {}, admin());
  ASSERT_EQ(info.status, 200) << info.body;
  auto body = json::parse(info.body);
  EXPECT_TRUE(body.contains("connect_token"));
  EXPECT_TRUE(body.contains("protocol_id"));
  EXPECT_TRUE(body.contains("ws_url"));
  EXPECT_FALSE(body.contains("netcode_key"));
  // The link listener was asked for any free port: clients are told the one it holds.
  const int ws_port = link_port(engine);
  ASSERT_NE(ws_port, 0) << engine.stderr_text();
  EXPECT_EQ(body["ws_url"], "ws://127.0.0.1:" + std::to_string(ws_port)) << info.body;
  const std::string config = read_file(data.path() / "config.toml");
  std::smatch key;
  ASSERT_TRUE(std::regex_search(config, key, std::regex(R"re(netcode_key = "([0-9a-f]*)")re")));
  if (!key[1].str().empty()) {
    EXPECT_EQ(info.body.find(key[1].str()), std::string::npos);
  }
  EXPECT_EQ(engine.stderr_text().find(kE2eApiKey), std::string::npos);
  EXPECT_EQ(engine.stdout_text().find(kE2eApiKey), std::string::npos);
}

TEST(EngineApi, ABootIdPerProcess) {
  TempDir data;
  std::string first;
  int port = 0;
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    port = api_port(engine);
    ASSERT_NE(port, 0) << engine.stderr_text();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
    first = http_request("GET", base + "/healthz/id").body;
    engine.kill_now(SIGTERM);
    EXPECT_EQ(engine.wait_exit(30s), 0);
  }
  // The same port again: what tells the two processes apart is the id alone.
  TempDir logs;
  Child again(program_path("vumo-engine"), {}, env_on_port(data, port), logs.path());
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << again.stderr_text();
  const std::string second = http_request("GET", base + "/healthz/id").body;
  EXPECT_EQ(second.rfind("boot_", 0), 0u);
  EXPECT_NE(first, second);
}

TEST(EngineApi, ASecondEngineOnThePortRunsOnWithoutAnApi) {
  TempDir data1, data2, logs1, logs2;
  Child first(program_path("vumo-engine"), {}, isolated_engine_env(data1), logs1.path());
  const int port = api_port(first);
  ASSERT_NE(port, 0) << first.stderr_text();
  ASSERT_TRUE(wait_for_http("http://127.0.0.1:" + std::to_string(port) + "/healthz", "ok", 60s)) << first.stderr_text();
  Child second(program_path("vumo-engine"), {}, env_on_port(data2, port), logs2.path());
  ASSERT_TRUE(second.wait_for_output(
      "[engine] webhook server failed to start (continuing without webhook support): failed to bind 127.0.0.1:" +
          std::to_string(port) + ": ",
      60s))
      << second.stderr_text();
  ASSERT_TRUE(second.wait_for_output("[engine] first Update tick complete", 60s)) << second.stderr_text();
  EXPECT_EQ(second.wait_exit(300ms), INT_MIN);  // still running its board
}

}  // namespace
}  // namespace vumo::e2e
