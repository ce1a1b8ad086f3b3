// The room-token route on a loopback server: off while voice rooms are off,
// who may mint, and what the answer says (the relay's certificate
// fingerprint included). The registry's own promises are tested with it in
// vumo-media.

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "vumo/runtime/api/relay_records.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/media/admission.hpp"
#include "vumo/media/registry.hpp"
#include "vumo/runtime/api/api_server.hpp"

namespace vumo::runtime::api {
namespace {

using e2e::http_request;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
json body_of(const e2e::HttpResponse& r) { return json::parse(r.body, nullptr, false); }

struct Fixture {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::shared_ptr<media::RoomRegistry> rooms = std::make_shared<media::RoomRegistry>();
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  Fixture(bool comms, bool with_api = true, bool with_registry = true) {
    api->api_key = kAdminKey;
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), nullptr, false, std::nullopt, nullptr};
    auto handle = std::make_shared<const media::CommsHandle>(
        media::CommsHandle{"https://127.0.0.1:4443", rooms, std::string(64, 'c')});
    api->relay = std::make_shared<const RelayChannels>(RelayChannels{std::nullopt, with_registry ? handle : nullptr});
    ApiServerOptions options;
    options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    std::optional<CommsSettings> settings;
    if (comms) settings = CommsSettings{"https://127.0.0.1:4443"};
    auto started =
        start_api_server(*net::parse_socket_addr("127.0.0.1:0"), with_api ? api : nullptr, nullptr, settings, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  ~Fixture() { server->stop(); }
  e2e::HttpResponse mint(const std::map<std::string, std::string>& headers) {
    return http_request("POST", base + "/api/v1/comms/room-token", "", headers);
  }
  std::string session(principals::PrincipalKind kind, const std::string& id, principals::Role role) {
    return api->principals->registry
        .issue_session(principals::Principal{kind, id}, role, 60'000, principals::runtime_now_ms())
        .first;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }
};

TEST(RoomTokenRoute, CommsOffAnswers501BeforeAnyCallerCheck) {
  const json off{{"code", "comms.unavailable"}, {"error", "comms not available on this box"}};
  // Off by setting, or on without a relay registry to mint into.
  for (auto [comms, registry] : {std::pair{false, true}, std::pair{true, false}}) {
    Fixture f(comms, true, registry);
    for (const auto& headers : {std::map<std::string, std::string>{}, bearer(kAdminKey)}) {
      auto r = f.mint(headers);
      EXPECT_EQ(r.status, 501);
      EXPECT_EQ(body_of(r), off);
    }
    const auto lines = f.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "[media] comms.unavailable — room-token requested but comms is off (JAXO_COMMS=0 or relay failed at "
              "boot)");
  }
  Fixture no_api(true, false);
  auto r = no_api.mint(bearer(kAdminKey));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_of(r), (json{{"code", "comms.unavailable"}, {"error", "prompt API not enabled"}}));
}

TEST(RoomTokenRoute, RefusedCallersAreAnsweredAndLogged) {
  Fixture f(true);
  const std::string guest = f.session(principals::PrincipalKind::kUser, "g-1", principals::Role::kGuest);
  const std::string agent = f.api->caps.replace_cap_token("agent-1", 0).first;
  const struct {
    std::map<std::string, std::string> headers;
    long status;
    const char* code;
    const char* line;
  } cases[] = {
      {{}, 401, "comms.unauthorized", "[media] comms.unauthorized — room-token mint refused (401 Unauthorized)"},
      {bearer("wrong-key"), 401, "comms.unauthorized",
       "[media] comms.unauthorized — room-token mint refused (401 Unauthorized)"},
      {bearer(guest), 403, "comms.role_denied", "[media] comms.role_denied — room-token mint refused (403 Forbidden)"},
      {bearer(agent), 403, "comms.agent_needs_grant",
       "[media] comms.agent_needs_grant — room-token mint refused (403 Forbidden)"},
  };
  for (const auto& c : cases) {
    auto r = f.mint(c.headers);
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(body_of(r), (json{{"code", c.code}, {"error", "room token refused"}}));
    EXPECT_EQ(f.lines().back(), c.line);
  }
  EXPECT_EQ(f.rooms->size(), 0u);
}

TEST(RoomTokenRoute, MintsAudioTokensForTheBoardRoom) {
  Fixture f(true);
  const std::string member = f.session(principals::PrincipalKind::kUser, "member-1", principals::Role::kMember);
  const int64_t before = media::wall_clock_ms();
  auto first = f.mint(bearer(kAdminKey));
  auto second = f.mint(bearer(kAdminKey));
  auto third = f.mint(bearer(member));
  const int64_t after = media::wall_clock_ms();
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(third.status, 200) << third.body;
  auto a = body_of(first);
  EXPECT_EQ(a["comms_id"].get<uint64_t>(), 13654511232870582757ULL);
  EXPECT_EQ(a["comms_id"].get<uint64_t>(), media::fnv1a_64("moq=lite;grammar=v1;media=audio"));
  EXPECT_TRUE(a["comms_id"].is_number_unsigned());
  EXPECT_EQ(a["comms_schema"], "moq=lite;grammar=v1;media=audio");
  EXPECT_EQ(a["expires_in_ms"], 3600000);
  EXPECT_EQ(a["principal_id"], "local-owner");
  EXPECT_EQ(a["publish"], json::array({"audio"}));
  EXPECT_EQ(a["relay_cert_sha256"], std::string(64, 'c'));
  EXPECT_EQ(a["relay_url"], "https://127.0.0.1:4443");
  EXPECT_EQ(a["room"], "board");
  EXPECT_EQ(a.size(), 9u);
  const std::string token = a["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("room_[0-9a-f]{32}"))) << token;
  EXPECT_NE(body_of(second)["token"], token);
  EXPECT_EQ(body_of(third)["principal_id"], "member-1");

  auto grant = f.rooms->lookup(token, after);
  ASSERT_TRUE(grant.ok()) << grant.error();
  EXPECT_EQ(grant->room, "board");
  EXPECT_EQ(grant->principal_id, "local-owner");
  EXPECT_EQ(grant->publish, std::vector<media::MediaKind>{media::MediaKind::Audio});
  EXPECT_TRUE(grant->subscribe);
  EXPECT_GE(grant->expires_at_ms, before + 3'600'000);
  EXPECT_LE(grant->expires_at_ms, after + 3'600'000);
  EXPECT_TRUE(f.rooms->lookup(body_of(second)["token"].get<std::string>(), after).ok());
  EXPECT_EQ(f.lines().back(), "[media] comms.token_minted — principal 'member-1' room 'board' (audio, 1h)");
}

}  // namespace
}  // namespace vumo::runtime::api
