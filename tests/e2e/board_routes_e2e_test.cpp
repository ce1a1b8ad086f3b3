// The board routes on a real engine: the node and agent lists come from what
// the engine publishes, the wire and relation lists from its store, and the
// routes that need a part the engine does not have yet say so at once.

#include <gtest/gtest.h>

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

TEST(EngineBoardRoutes, ListsAnswerFromTheEngineAndRefuseStrangers) {
  TempDir data;
  TempDir logs;
  auto env = isolated_engine_env(data);
  Child engine(program_path("vumo-engine"), {}, env, logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();

  const struct {
    const char* path;
    const char* member;
  } lists[] = {{"/api/v1/nodes", "nodes"},
               {"/api/v1/agents", "agents"},
               {"/api/v1/wires", "wires"},
               {"/api/v1/relations", "relations"}};
  for (const auto& l : lists) {
    auto listed = http_request("GET", base + l.path, {}, admin());
    ASSERT_EQ(listed.status, 200) << l.path << " " << listed.body;
    const json body = json::parse(listed.body);
    ASSERT_TRUE(body.contains(l.member)) << listed.body;
    EXPECT_TRUE(body.at(l.member).is_array()) << listed.body;
    EXPECT_EQ(body.size(), 1u) << listed.body;

    auto stranger = http_request("GET", base + l.path);
    EXPECT_EQ(stranger.status, 401) << l.path;
    EXPECT_EQ(stranger.body, R"({"error":"unauthorized"})") << l.path;
  }

  // The drive knows no loop of that id, and a body that is no place
  // request is refused before anything reaches the engine.
  auto fire = http_request("POST", base + "/api/v1/loop/loop-1/fire", {}, admin());
  EXPECT_EQ(fire.status, 404);
  EXPECT_EQ(fire.body, R"({"error":"no such loop"})");
  auto place = http_request("POST", base + "/api/v1/place", R"({"prompt":"x"})", admin());
  EXPECT_EQ(place.status, 400);
  EXPECT_EQ(place.body, R"({"error":"bad request body: missing field `name` at line 1 column 14"})");
}

}  // namespace
}  // namespace vumo::e2e
