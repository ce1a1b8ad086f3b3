#include "vumo/core/config.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace vumo::core {
namespace {

TEST(Config, OnlyRequiredKeysTakeDefaults) {
  auto c = parse_config("default_model = \"opus\"\ndefault_working_dir = \"/w\"\n");
  ASSERT_TRUE(c) << c.error();
  VumoConfig want;
  want.default_model = "opus";
  want.default_working_dir = "/w";
  EXPECT_EQ(*c, want);
  EXPECT_EQ(c->webhook_bind, "127.0.0.1:7777");
  EXPECT_EQ(c->engine_bind, "127.0.0.1:5000");
}

TEST(Config, RejectedDocuments) {
  const char* full_tail =
      "webhook_bind = \"a\"\napi_key = \"k\"\nengine_bind = \"b\"\nnetcode_key = \"n\"\n"
      "public_ws_url = \"u\"\nsecret_key = \"s\"\nrequire_auth = true\n";
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {std::string("default_working_dir = \"/w\"\n") + full_tail, "missing field `default_model`"},
      {std::string("default_model = \"m\"\n") + full_tail, "missing field `default_working_dir`"},
      {"default_model = \"m\"\ndefault_working_dir = \"/w\"\npublic_ws_url = \"a\"\npublic_udp_addr = \"b\"\n",
       "duplicate field `public_ws_url`"},
      {"default_model = \"m\"\ndefault_working_dir = \"/w\"\nrequire_auth = \"true\"\n", "invalid type"},
      {"default_model = \"m\"\ndefault_working_dir = \"/w\"\nwebhook_bind = 7777\n", "invalid type"},
      {"default_model = \"m\"\ndefault_working_dir = ", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_config(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
  }
}

TEST(Config, SecondNameReadsAndIsWrittenUnderTheFirst) {
  auto c = parse_config(
      "public_udp_addr = \"ws://h:1\"\ndefault_model = \"m\"\ndefault_working_dir = \"/w\"\n"
      "future_key = { nested = [1, \"x\"] }\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->public_ws_url, "ws://h:1");
  auto text = serialize_config(*c);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "default_model = \"m\"\n"
            "default_working_dir = \"/w\"\n"
            "webhook_bind = \"127.0.0.1:7777\"\n"
            "api_key = \"\"\n"
            "engine_bind = \"127.0.0.1:5000\"\n"
            "netcode_key = \"\"\n"
            "public_ws_url = \"ws://h:1\"\n"
            "secret_key = \"\"\n"
            "require_auth = false\n");
}

TEST(Config, RoundTripForAnyValues) {
  VumoConfig c;
  c.default_model = "claude \"x\"";
  c.default_working_dir = "C:\\path\twith\ncontrol";
  c.webhook_bind = "";
  c.api_key = "api:ÿ";
  c.engine_bind = "[::1]:5000";
  c.netcode_key = std::string(64, 'a');
  c.public_ws_url = "wss://x";
  c.secret_key = "\x01";
  c.require_auth = true;
  auto text = serialize_config(c);
  ASSERT_TRUE(text);
  auto back = parse_config(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(Config, ArrayFormIsAccepted) {
  auto doc = parse_toml_document("c = [\"m\", \"/w\", \"x:1\"]\n");
  ASSERT_TRUE(doc);
  ReadContext cx;
  auto c = read_toml_record<VumoConfig>(*doc->get("c"), cx);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->webhook_bind, "x:1");
  EXPECT_EQ(c->engine_bind, "127.0.0.1:5000");
}

TEST(Config, FieldIndex) {
  EXPECT_EQ(visit_config_field("default_model"), 0u);
  EXPECT_EQ(visit_config_field("public_ws_url"), 6u);
  EXPECT_EQ(visit_config_field("public_udp_addr"), 6u);
  EXPECT_EQ(visit_config_field("require_auth"), 8u);
  EXPECT_EQ(visit_config_field("legacy_netcode_key"), 9u);
  EXPECT_EQ(visit_config_field("Require_auth"), 10u);  // unknown keys are ignored
}

TEST(Config, DefaultUsesHome) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/someone");
  VumoConfig c = default_config();
  EXPECT_EQ(c.default_model, "opus");
  EXPECT_EQ(c.default_working_dir, "/home/someone");
  EXPECT_TRUE(c.api_key.empty());
  EXPECT_FALSE(c.require_auth);
}

}  // namespace
}  // namespace vumo::core
