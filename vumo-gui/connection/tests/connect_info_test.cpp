// Reading connect-info, the dial plan's sources (keys, sessions, the
// hosted-box rule) and the credential rule, against stub engines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clean_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/gui/connection/box_sessions.hpp"
#include "vumo/gui/connection/connect.hpp"
#include "vumo/gui/connection/local_config.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::gui::connection {
namespace {

using nlohmann::json;
using testing::StubHttpServer;
using testing::StubReply;

std::string token_text(size_t n = kConnectTokenBytes) { return base::base64_encode(std::vector<uint8_t>(n, 7)); }

json good_answer() {
  return {{"connect_token", token_text()}, {"protocol_id", net::kProtocolId}, {"ws_url", "ws://127.0.0.1:5000"}};
}

TEST(GuiConnectInfo, AnswersAreCheckedInOrderAndTheVersionLast) {
  const std::string u = "http://e/api/v1/connect-info";
  auto with = [](json j) { return j.dump(); };
  json no_ws = good_answer();
  no_ws.erase("ws_url");
  json http_ws = good_answer();
  http_ws["ws_url"] = "http://127.0.0.1:5000";
  json no_token = good_answer();
  no_token.erase("connect_token");
  json short_token = good_answer();
  short_token["connect_token"] = token_text(339);
  json bad_b64 = good_answer();
  bad_b64["connect_token"] = "!!!not base64";
  json key_offered = good_answer();
  key_offered.erase("connect_token");
  key_offered["netcode_key"] = std::string(64, 'a');
  json key_beside_token = good_answer();
  key_beside_token["netcode_key"] = std::string(64, 'a');
  json mismatch = good_answer();
  mismatch["protocol_id"] = 7;
  json mismatch_bad_token = mismatch;
  mismatch_bad_token["connect_token"] = token_text(12);
  struct Case {
    std::string body;
    std::string error;  // empty: a plan; else the text's start
  } cases[] = {
      {with(good_answer()), ""},
      {"{not json", "GET " + u + ": bad JSON ("},
      // A number past double's range is the parser's other failure.
      {R"({"protocol_id":1E400})", "GET " + u + ": bad JSON ("},
      {with(no_ws), "connect-info missing ws_url: " + with(no_ws)},
      {with(http_ws), "connect-info ws_url 'http://127.0.0.1:5000' is not a ws://|wss:// URL"},
      {with(no_token), "connect-info missing connect_token: " + with(no_token)},
      {with(short_token), "connect-info missing connect_token: "},
      {with(bad_b64), "connect-info missing connect_token: "},
      {with(key_offered),
       "connect-info offers a netcode key; refusing (this client dials with engine-minted tokens only)"},
      {with(key_beside_token), "connect-info offers a netcode key; refusing"},
      {with(mismatch), "version mismatch \u2014 this swarm speaks a different JAXO wire (protocol 7) than your app"},
      {with(mismatch_bad_token), "connect-info missing connect_token: "},
  };
  for (const char* id : {"\"x\"", "-1", "1.5", "null"}) {
    json j = good_answer();
    j["protocol_id"] = json::parse(id);
    auto plan = read_connect_info(u, j.dump(), "http://e");
    ASSERT_FALSE(plan.ok()) << id;
    EXPECT_EQ(plan.error(), "connect-info missing protocol_id: " + j.dump()) << id;
  }
  for (const auto& c : cases) {
    auto plan = read_connect_info(u, c.body, "http://e");
    if (c.error.empty()) {
      ASSERT_TRUE(plan.ok()) << plan.error();
      EXPECT_EQ(plan->ws_url, "ws://127.0.0.1:5000");
      EXPECT_EQ(plan->connect_token.size(), kConnectTokenBytes);
      EXPECT_EQ(plan->protocol_id, net::kProtocolId);
    } else {
      ASSERT_FALSE(plan.ok()) << c.body;
      EXPECT_EQ(plan.error().substr(0, c.error.size()), c.error) << plan.error();
    }
  }
}

TEST(GuiConnectInfo, BaseUrlsOfTargets) {
  using common::LocalTarget;
  using common::RemoteTarget;
  EXPECT_EQ(engine_api_base_url(RemoteTarget{"r", " https://box.example/// ", false}), "https://box.example");
  EXPECT_EQ(engine_api_base_url(RemoteTarget{"r", "///", false}), std::nullopt);
  EXPECT_EQ(engine_api_base_url(LocalTarget{"l", {}, "127.0.0.1:5000", {}, false}), "http://127.0.0.1:7777");
  EXPECT_EQ(engine_api_base_url(LocalTarget{"l", {}, "127.0.0.1:5000", "127.0.0.1:9", false}), "http://127.0.0.1:9");
}

TEST(GuiConnectInfo, RemoteDialsAskConnectInfoWithTheKeyAndReportFailuresAsText) {
  CleanEnv clean;
  StubHttpServer stub;
  stub.on("GET", "/api/v1/connect-info", {200, good_answer().dump()});
  stub.on("GET", "/auth/whoami", {200, R"({"principal_id":"p-1"})"});
  stub.start();
  SessionSources sources;
  sources.http = common::curl_http_client();

  // No key anywhere: signed out.
  auto plan = connect_to_swarm(sources, common::RemoteTarget{"box", stub.url() + "/", true});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "connect 'box': you appear signed out. Sign in with your JAXO account and try again.");
  sources.access_token = [] { return std::optional<std::string>("jwt"); };
  plan = connect_to_swarm(sources, common::RemoteTarget{"box", "//", true});
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error().find("has no engine address on record"), std::string::npos) << plan.error();
  EXPECT_EQ(stub.seen().size(), 0u);

  // The key of the environment, from a url with trailing slashes.
  clean.env.set("VUMO_API_KEY", " k1 ");
  plan = connect_to_swarm(sources, common::RemoteTarget{"box", stub.url() + "//", true});
  ASSERT_TRUE(plan.ok()) << plan.error();
  auto seen = stub.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/connect-info");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer k1");
  EXPECT_EQ(plan->principal, std::nullopt);  // no session: nobody to look up

  // A session is looked up, and the engine's id kept.
  clean.env.set("VUMO_SESSION_TOKEN", "sess_abc");
  plan = connect_to_swarm(sources, common::RemoteTarget{"box", stub.url(), true});
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->session_token, "sess_abc");
  EXPECT_EQ(plan->principal, "p-1");

  stub.on("GET", "/api/v1/connect-info", {401, R"({"error":"unauthorized"})"});
  plan = connect_to_swarm(sources, common::RemoteTarget{"box", stub.url(), true});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(),
            "GET " + stub.url() + "/api/v1/connect-info answered 401 Unauthorized: {\"error\":\"unauthorized\"}");

  // Plain http elsewhere than loopback: nothing is sent at all.
  plan = connect_to_swarm(sources, common::RemoteTarget{"far", "http://192.0.2.1:7777", true});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "refusing to send credentials over http to 192.0.2.1");
}

TEST(GuiConnectInfo, LocalSwarmsPresentTheirPrivateConfigKey) {
  CleanEnv clean;
  StubHttpServer stub;
  stub.on("GET", "/api/v1/connect-info", {200, good_answer().dump()});
  stub.start();
  const std::string host = stub.url().substr(std::string("http://").size());
  const auto dir = clean.dir.path() / "engine";
  std::filesystem::create_directories(dir);
  const auto file = dir / "config.toml";
  std::ofstream(file) << "api_key = \"local-key\"\nwebhook_bind = \"" << host << "\"\n";
  ::chmod(file.c_str(), 0600);
  SessionSources sources;
  sources.http = common::curl_http_client();
  const common::LocalTarget target{"local", dir.string(), "127.0.0.1:5000", host, true};

  auto plan = connect_to_swarm(sources, target);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(stub.seen().at(0).headers["authorization"], "Bearer local-key");

  ::chmod(file.c_str(), 0644);
  plan = connect_to_swarm(sources, target);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "refusing " + file.string() + ": not private");
  EXPECT_EQ(stub.seen().size(), 1u);

  // A link to the file is not the file.
  ::chmod(file.c_str(), 0600);
  const auto other = clean.dir.path() / "other";
  std::filesystem::create_directories(other);
  std::filesystem::create_symlink(file, other / "config.toml");
  EXPECT_FALSE(read_private_config(other / "config.toml").ok());
}

TEST(GuiSessions, TheAccessTokenGoesOnlyToHostedBoxes) {
  struct Case {
    std::string base;
    std::vector<std::string> boxes;
    bool allowed;
  } cases[] = {
      {"https://box.example", {"https://box.example/"}, true},
      {"https://box.example:443", {"https://BOX.example"}, true},
      {"https://box.example", {"https://box.example:8443"}, false},
      {"https://box.example", {"http://box.example"}, false},
      {"https://evil.example", {"https://box.example"}, false},
      {"http://127.0.0.1:9000", {"http://127.0.0.1:9000/x"}, true},
      {"http://127.0.0.1:9000", {"http://127.0.0.1:9001"}, false},
      {"http://box.example", {"http://box.example"}, false},  // plain http away from loopback
      {"https://box.example", {}, false},
      {"ftp://box.example", {"ftp://box.example"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_receive_access_token(c.base, c.boxes), c.allowed) << c.base;
  }
}

TEST(GuiSessions, ExchangesAreCachedForAMinuteAndOnlySessionsAccepted) {
  CleanEnv clean;
  StubHttpServer stub;
  stub.on("POST", "/auth/sso", {501, ""});
  stub.start();
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto cache = std::make_shared<BoxSessionCache>([&] { return now; });
  std::vector<std::pair<std::string, std::string>> remembered;
  SessionSources sources;
  sources.http = common::curl_http_client();
  sources.access_token = [] { return std::optional<std::string>("cp-token"); };
  sources.hosted_boxes = [&] { return std::vector<std::string>{stub.url()}; };
  sources.cache = cache;
  sources.store.load = [] {
    SwarmRecord r;
    r.name = "box";
    r.kind = files::SwarmKind::Remote;
    r.session_token = "sess_stored";
    return std::vector<SwarmRecord>{r};
  };
  sources.store.remember_session = [&](const std::string& name, const std::string& s) -> base::Result<void> {
    remembered.emplace_back(name, s);
    return base::Ok();
  };

  // 501: the stored session, and the engine is left alone for 60 s.
  EXPECT_EQ(box_session_for(sources, "box", stub.url()), "sess_stored");
  now += std::chrono::seconds(59);
  EXPECT_EQ(box_session_for(sources, "box", stub.url()), "sess_stored");
  EXPECT_EQ(stub.count("POST", "/auth/sso"), 1u);
  now += std::chrono::seconds(1);
  stub.on("POST", "/auth/sso", {200, R"({"token":"sess_"})"});
  EXPECT_EQ(box_session_for(sources, "box", stub.url()), "sess_");
  EXPECT_EQ(stub.count("POST", "/auth/sso"), 2u);
  const auto sent = stub.seen().back();
  EXPECT_EQ(sent.headers.count("authorization"), 0u);
  ASSERT_EQ(remembered.size(), 1u);
  EXPECT_EQ(remembered[0], std::make_pair(std::string("box"), std::string("sess_")));
  // Cached: not asked, not stored again.
  EXPECT_EQ(box_session_for(sources, "other", stub.url()), "sess_");
  EXPECT_EQ(stub.count("POST", "/auth/sso"), 2u);
  EXPECT_EQ(remembered.size(), 1u);

  auto wrong = exchange_box_session(*sources.http, stub.url(), "t");
  ASSERT_TRUE(wrong.ok());
  stub.on("POST", "/auth/sso", {200, R"({"token":"tok_1"})"});
  wrong = exchange_box_session(*sources.http, stub.url(), "t");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), R"(response missing a sess_ token: {"token":"tok_1"})");

  // An engine that is no hosted box never sees the token.
  StubHttpServer stranger;
  stranger.on("POST", "/auth/sso", {200, R"({"token":"sess_x"})"});
  stranger.start();
  EXPECT_EQ(box_session_for(sources, "box", stranger.url()), "sess_stored");
  EXPECT_EQ(stranger.seen().size(), 0u);

  // The environment's session comes first; blank is none.
  clean.env.set("VUMO_SESSION_TOKEN", "  \t ");
  EXPECT_EQ(box_session_for(sources, "box", stranger.url()), "sess_stored");
  clean.env.set("VUMO_SESSION_TOKEN", " sess_env ");
  EXPECT_EQ(box_session_for(sources, "box", stub.url()), "sess_env");
}

}  // namespace
}  // namespace vumo::gui::connection
