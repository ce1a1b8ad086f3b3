// The HTTP API's start-up settings, each rule over a fake environment.

#include "vumo/engine/startup/webhook_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vumo::engine::startup {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

core::VumoConfig config_with(auto&& edit) {
  core::VumoConfig c;
  edit(c);
  return c;
}

TEST(WebhookSettings, BindAddressSourcesAndFallback) {
  const auto cfg = config_with([](core::VumoConfig& c) { c.webhook_bind = "127.0.0.1:9001"; });
  const struct {
    const char* name;
    Env env;
    const core::VumoConfig* config;
    std::string want;
    bool error_line;
  } cases[] = {
      {"default", {}, nullptr, "127.0.0.1:7777", false},
      {"config", {}, &cfg, "127.0.0.1:9001", false},
      {"environment beats config", {{"VUMO_WEBHOOK_BIND", "[::1]:8080"}}, &cfg, "[::1]:8080", false},
      {"empty is a value, and invalid", {{"VUMO_WEBHOOK_BIND", ""}}, &cfg, "127.0.0.1:7777", true},
      {"host names are not resolved", {{"VUMO_WEBHOOK_BIND", "localhost:8080"}}, nullptr, "127.0.0.1:7777", true},
      {"not trimmed", {{"VUMO_WEBHOOK_BIND", " 127.0.0.1:8080"}}, nullptr, "127.0.0.1:7777", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_webhook_bind(lookup(c.env), c.config);
    EXPECT_EQ(got.addr.to_string(), c.want);
    ASSERT_EQ(got.line.has_value(), c.error_line);
    if (c.error_line) {
      EXPECT_EQ(got.line->level, LogLevel::kError);
      EXPECT_EQ(got.line->text,
                "[engine] webhook bind '" + c.env.at("VUMO_WEBHOOK_BIND") +
                    "' is not a valid SocketAddr (invalid socket address syntax); using 127.0.0.1:7777");
    }
  }
}

TEST(WebhookSettings, ApiConnectionCapsAndTheDescriptorBudget) {
  const struct {
    const char* name;
    Env env;
    std::optional<unsigned long> open_files;
    size_t total, per_address;
    std::vector<std::string> lines;
  } cases[] = {
      {"defaults", {}, 20000, 4096, 256, {}},
      {"set, blanks allowed",
       {{"VUMO_API_MAX_CONNECTIONS", " 64 "}, {"VUMO_API_MAX_CONNECTIONS_PER_ADDRESS", "8"}},
       20000,
       64,
       8,
       {}},
      {"no limit known", {{"VUMO_API_MAX_CONNECTIONS", "50000"}}, std::nullopt, 50000, 256, {}},
      {"not numbers",
       {{"VUMO_API_MAX_CONNECTIONS", "0"}, {"VUMO_API_MAX_CONNECTIONS_PER_ADDRESS", "12x"}},
       20000,
       4096,
       256,
       {"[engine] VUMO_API_MAX_CONNECTIONS '0' is not a whole number from 1; using 4096",
        "[engine] VUMO_API_MAX_CONNECTIONS_PER_ADDRESS '12x' is not a whole number from 1; using 256"}},
      // The store, the chain and the links keep their reserve.
      {"held below the limit",
       {{"VUMO_API_MAX_CONNECTIONS", "5000"}},
       4096,
       4096 - kDescriptorReserve,
       256,
       {"[engine] API connection cap 5000 lowered to 3584 to fit the open-file limit 4096"}},
      {"a small limit keeps half",
       {},
       1024,
       512,
       256,
       {"[engine] API connection cap 4096 lowered to 512 to fit the open-file limit 1024"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_api_connection_caps(lookup(c.env), c.open_files);
    EXPECT_EQ(got.max_total, c.total);
    EXPECT_EQ(got.max_per_address, c.per_address);
    std::vector<std::string> lines;
    for (const auto& l : got.lines) {
      EXPECT_EQ(l.level, LogLevel::kWarning);
      lines.push_back(l.text);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(WebhookSettings, ApiThreadsFollowTheCoresUnlessSet) {
  const struct {
    const char* name;
    Env env;
    unsigned cores;
    size_t want;
    std::optional<std::string> line;
  } cases[] = {
      {"three quarters of the cores", {}, 15, 11, std::nullopt},
      {"at least one", {}, 1, 1, std::nullopt},
      {"cores unknown", {}, 0, 1, std::nullopt},
      {"at most sixteen by default", {}, 64, 16, std::nullopt},
      {"set, blanks allowed", {{"VUMO_API_THREADS", " 12 "}}, 4, 12, std::nullopt},
      {"not a number",
       {{"VUMO_API_THREADS", "0"}},
       8,
       6,
       "[engine] VUMO_API_THREADS '0' is not a whole number from 1; using 6"},
      {"too many", {{"VUMO_API_THREADS", "65"}}, 4, 3, "[engine] VUMO_API_THREADS 65 is more than 64; using 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_api_threads(lookup(c.env), c.cores);
    EXPECT_EQ(got.count, c.want);
    EXPECT_EQ(got.line ? std::optional<std::string>(got.line->text) : std::nullopt, c.line);
  }
}

TEST(WebhookSettings, HeldBoundHasDefaultsAndTakesWholeNumbers) {
  const struct {
    const char* name;
    Env env;
    uint64_t bytes, prompts;
    std::vector<std::string> lines;
  } cases[] = {
      {"defaults", {}, 64ull << 20, 1000, {}},
      {"both set, blanks allowed",
       {{"VUMO_HELD_MAX_BYTES", " 2000000 "}, {"VUMO_HELD_MAX_PROMPTS", "30"}},
       2000000,
       30,
       {}},
      {"unusable values keep the defaults",
       {{"VUMO_HELD_MAX_BYTES", "64MiB"}, {"VUMO_HELD_MAX_PROMPTS", "0"}},
       64ull << 20,
       1000,
       {"[engine] VUMO_HELD_MAX_BYTES '64MiB' is not a whole number from 1; using 67108864",
        "[engine] VUMO_HELD_MAX_PROMPTS '0' is not a whole number from 1; using 1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_held_bound(lookup(c.env));
    EXPECT_EQ(got.bound.max_bytes, c.bytes);
    EXPECT_EQ(got.bound.max_prompts, c.prompts);
    std::vector<std::string> lines;
    for (const auto& l : got.lines) lines.push_back(l.text);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(WebhookSettings, RequireAuthFlag) {
  const auto on = config_with([](core::VumoConfig& c) { c.require_auth = true; });
  const struct {
    std::optional<std::string> env;
    const core::VumoConfig* config;
    bool want;
  } cases[] = {
      {"TRUE", nullptr, true},
      {"1", nullptr, true},
      {" 1", &on, false},
      {"yes", &on, false},
      {"0", &on, false},
      {std::nullopt, &on, true},
      {std::nullopt, nullptr, false},
      {"true ", nullptr, false},
  };
  for (const auto& c : cases) {
    Env env;
    if (c.env) env["VUMO_REQUIRE_AUTH"] = *c.env;
    EXPECT_EQ(resolve_require_auth(lookup(env), c.config), c.want) << c.env.value_or("<unset>");
  }
}

TEST(WebhookSettings, OwnerOrganisationAndItsLine) {
  EXPECT_EQ(resolve_owner_org(lookup({{"JAXO_OWNER_ORG", "  acme \n"}})), "acme");
  EXPECT_EQ(resolve_owner_org(lookup({{"JAXO_OWNER_ORG", "   "}})), std::nullopt);
  EXPECT_EQ(resolve_owner_org(lookup({})), std::nullopt);
  EXPECT_EQ(owner_org_line(std::string("acme")).text, "[engine] BOX SSO: membership gated to org acme");
  EXPECT_EQ(owner_org_line(std::nullopt).text, "[engine] BOX SSO: OPEN (no owner org)");
}

TEST(WebhookSettings, BodySpawnerIsDockerOnlyWhenSpelledExactly) {
  EXPECT_TRUE(docker_body_spawner(lookup({{"VUMO_BODY_SPAWNER", "docker"}})));
  for (const char* v : {"Docker", " docker", "local", ""}) {
    EXPECT_FALSE(docker_body_spawner(lookup({{"VUMO_BODY_SPAWNER", v}}))) << v;
  }
}

TEST(WebhookSettings, EmailRelayNeedsBothHalvesAndNeverLogsTheSecret) {
  auto both = resolve_email_relay(
      lookup({{"VUMO_CONTROL_EMAIL_URL", "http://127.0.0.1:9/mail"}, {"VUMO_CONTROL_EMAIL_SECRET", "s3cret-value"}}),
      std::string("acme"));
  ASSERT_TRUE(both.relay);
  EXPECT_EQ(both.relay->owner_org, "acme");
  ASSERT_TRUE(both.line);
  EXPECT_EQ(both.line->text, "[engine] email relay configured → http://127.0.0.1:9/mail");
  EXPECT_EQ(both.line->text.find("s3cret"), std::string::npos);

  for (const Env& half : {Env{{"VUMO_CONTROL_EMAIL_SECRET", "s3cret-value"}},
                          Env{{"VUMO_CONTROL_EMAIL_URL", "http://x"}, {"VUMO_CONTROL_EMAIL_SECRET", ""}}}) {
    auto got = resolve_email_relay(lookup(half), std::nullopt);
    EXPECT_FALSE(got.relay);
    ASSERT_TRUE(got.line);
    EXPECT_EQ(got.line->level, LogLevel::kWarning);
    EXPECT_EQ(got.line->text,
              "[engine] email relay HALF-configured — need BOTH VUMO_CONTROL_EMAIL_URL and VUMO_CONTROL_EMAIL_SECRET; "
              "email sends will answer 503");
  }
  auto none = resolve_email_relay(lookup({}), std::nullopt);
  EXPECT_FALSE(none.relay);
  EXPECT_FALSE(none.line);
}

TEST(WebhookSettings, CommsSwitchBindAndAdvertisedUrl) {
  EXPECT_TRUE(comms_on(lookup({})));
  EXPECT_FALSE(comms_on(lookup({{"JAXO_COMMS", " 0 "}})));
  EXPECT_TRUE(comms_on(lookup({{"JAXO_COMMS", "false"}})));
  EXPECT_EQ(comms_bind(lookup({})), "0.0.0.0:4443");
  EXPECT_EQ(comms_bind(lookup({{"JAXO_COMMS_BIND", "  "}})), "0.0.0.0:4443");
  EXPECT_EQ(comms_bind(lookup({{"JAXO_COMMS_BIND", " 127.0.0.1:5 "}})), " 127.0.0.1:5 ");  // used as written
  EXPECT_EQ(advertised_relay_url(lookup({{"JAXO_RELAY_URL", "   "}}), 4443), "https://127.0.0.1:4443");
  EXPECT_EQ(advertised_relay_url(lookup({{"JAXO_RELAY_URL", "https://relay.example"}}), 4443), "https://relay.example");
}

TEST(WebhookSettings, ConnectWebSocketUrl) {
  const auto engine = net::SocketAddr::v4(127, 0, 0, 1, 5000);
  const struct {
    const char* published;
    std::string want;
  } cases[] = {
      {"wss://box.example/ws", "wss://box.example/ws"},
      {"ws://10.0.0.1:5000", "ws://10.0.0.1:5000"},
      {"box.example:5000", "ws://box.example:5000"},
      {"WSS://box.example", "ws://WSS://box.example"},  // the scheme test is case-sensitive
      {"", "ws://127.0.0.1:5000"},
  };
  for (const auto& c : cases) {
    auto cfg = config_with([&](core::VumoConfig& k) { k.public_ws_url = c.published; });
    EXPECT_EQ(connect_ws_url(&cfg, engine), c.want) << c.published;
  }
  EXPECT_EQ(connect_ws_url(nullptr, engine), "ws://127.0.0.1:5000");
}

TEST(WebhookSettings, HostedMarkersReadOnlyTheOrganisationAndALiteralOne) {
  EXPECT_TRUE(hosted_markers(lookup({{"JAXO_OWNER_ORG", "acme"}})));
  EXPECT_TRUE(hosted_markers(lookup({{"VUMO_REQUIRE_AUTH", " 1 "}})));
  EXPECT_FALSE(hosted_markers(lookup({{"VUMO_REQUIRE_AUTH", "true"}})));
  EXPECT_FALSE(hosted_markers(lookup({{"JAXO_OWNER_ORG", " "}})));
}

}  // namespace
}  // namespace vumo::engine::startup
