// Webhooks, e-mail and room tokens on the real engine: a webhook that no
// loader serves is answered by the engine's dispatcher in its next frame,
// a body that is not UTF-8 never reaches it, and with voice rooms off the
// room-token route says so.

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

TEST(EngineWebhooks, IngressEmailAndRoomTokenAnswerOnTheRealEngine) {
  TempDir data;
  TempDir logs;
  auto env = isolated_engine_env(data);
  env["JAXO_COMMS"] = "0";
  Child engine(program_path("vumo-engine"), {}, env, logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();

  const std::map<std::string, std::string> json_type{{"Content-Type", "application/json"}, {"X-Vumo-Secret", "s3cret"}};
  for (const char* method : {"POST", "GET", "PATCH"}) {
    auto r = http_request(method, base + "/webhook/deploy", R"({"event":"deploy","ref":"main","n":42})", json_type);
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.body, "no matching webhook loader");
  }
  auto bad = http_request("POST", base + "/webhook/deploy", std::string("\xff\xfe"), json_type);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "body must be valid UTF-8");

  const std::map<std::string, std::string> admin{{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  auto room = http_request("POST", base + "/api/v1/comms/room-token");
  EXPECT_EQ(room.status, 501);
  EXPECT_EQ(json::parse(room.body, nullptr, false),
            (json{{"code", "comms.unavailable"}, {"error", "comms not available on this box"}}));

  // The admin key is no agent: e-mail is an agent's capability.
  auto mail = http_request("POST", base + "/api/v1/email/send", R"({"subject":"s","text":"t"})", admin);
  EXPECT_EQ(mail.status, 403);
  EXPECT_TRUE(
      json::parse(mail.body, nullptr, false).value("error", "").starts_with("email send requires an agent identity"))
      << mail.body;
  // A malformed script body is refused before anything reaches the engine.
  auto script = http_request("POST", base + "/api/v1/script/s/module", "{}", admin);
  EXPECT_EQ(script.status, 400);
  EXPECT_EQ(json::parse(script.body, nullptr, false), (json{{"error", "wasm_b64 is required"}}));
}

}  // namespace
}  // namespace vumo::e2e
