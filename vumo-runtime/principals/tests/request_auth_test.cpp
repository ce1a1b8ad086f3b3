#include "vumo/runtime/principals/request_auth.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vumo::runtime::principals {
namespace {

using Opt = std::optional<std::string>;

TEST(RequestAuth, BearerToken) {
  struct Case {
    std::optional<std::string_view> header;
    Opt want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},      {"Bearer abc", "abc"},
      {"Bearer  abc ", "abc"},  // two spaces and a trailing one
      {"Bearer \tabc\t", "abc"},         {"Bearer a b", "a b"},
      {"Bearerabc", std::nullopt},                                   // no space after the word
      {"bearer abc", std::nullopt},                                  // the word in lower case
      {"Basic abc", std::nullopt},       {"Bearer ", std::nullopt},  // empty token
      {"Bearer    ", std::nullopt},      {"Bearer", std::nullopt},
      {"Bearer ab\x7f", std::nullopt},  // a byte above 0x7E
      {"Bearer \xc3\xa9", std::nullopt}, {"Bearer a\nb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_token(c.header), c.want) << c.header.value_or("<none>");
}

TEST(RequestAuth, CredentialKindByPrefix) {
  struct Case {
    std::string_view token;
    CredentialKind want;
  };
  const Case cases[] = {
      {"sess_", CredentialKind::kSession},       {"sess_0123", CredentialKind::kSession},
      {"cap_", CredentialKind::kCapability},     {"cap_ab", CredentialKind::kCapability},
      {"mint_", CredentialKind::kMintReference}, {"mint_sess_ab", CredentialKind::kMintReference},
      {"ept_", CredentialKind::kEndpoint},       {"sess", CredentialKind::kAdminKey},
      {"cap", CredentialKind::kAdminKey},        {"Sess_ab", CredentialKind::kAdminKey},
      {"CAP_ab", CredentialKind::kAdminKey},     {"0123456789abcdef", CredentialKind::kAdminKey},
      {"", CredentialKind::kAdminKey},
  };
  for (const auto& c : cases) EXPECT_EQ(credential_kind(c.token), c.want) << c.token;

  EXPECT_EQ(session_bearer("sess_"), Opt("sess_"));
  EXPECT_EQ(session_bearer("sess_ab"), Opt("sess_ab"));
  EXPECT_EQ(session_bearer("sess"), std::nullopt);
  EXPECT_EQ(session_bearer("cap_ab"), std::nullopt);
  EXPECT_EQ(session_bearer(std::nullopt), std::nullopt);
}

TEST(RequestAuth, AdminKeyMatchesOnlyItself) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string longer = key + "0";
  struct Case {
    std::string_view token;
    std::string_view key;
    bool want;
  };
  const Case cases[] = {
      {key, key, true},
      {"0123456789abcdef0123456789abcdee", key, false},  // last byte differs
      {"1123456789abcdef0123456789abcdef", key, false},  // first byte differs
      {"0123456789abcdef", key, false},                  // a prefix
      {longer, key, false},
      {"", key, false},
      {"", "", false},  // an empty configured key matches nothing
      {"x", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_is_api_key(c.token, c.key), c.want) << c.token;
}

TEST(RequestAuth, KeyFingerprintShowsNoCharacterOfTheKey) {
  // SHA-256("abc") begins ba7816bf.
  EXPECT_EQ(text_key_fingerprint("abc"), "ba7816bf");
  EXPECT_EQ(api_key_identity("abc"), "api:ba7816bf");
  const std::string key = "5f3c9a0e5f3c9a0e5f3c9a0e5f3c9a0e";
  const std::string label = api_key_identity(key);
  EXPECT_EQ(label.size(), 12u);
  EXPECT_EQ(label.find(key.substr(0, 4)), std::string::npos);
  EXPECT_NE(api_key_identity(key + "x"), label);
  EXPECT_EQ(api_key_identity("short"), "api:" + text_key_fingerprint("short"));  // never the key's own characters
}

TEST(RequestAuth, AgentHeaderClaim) {
  struct Case {
    std::optional<std::string_view> header;
    Opt want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},         {" \t ", std::nullopt}, {" a1 ", "a1"}, {"a b", "a b"},
      {"a\x01", std::nullopt},      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_header_claim(c.header), c.want) << c.header.value_or("<none>");
}

TEST(RequestAuth, ValidateDataKey) {
  const std::string allowed = "(allowed: a-z A-Z 0-9 _ . : - and '/' as the dataset separator)";
  const std::string empty_segment = "invalid key: empty segment (no leading/trailing/double '/')";
  struct Case {
    std::string key;
    Opt want;
  };
  const Case cases[] = {
      {"", "key must not be empty"},
      {"a//b", empty_segment},
      {"/a", empty_segment},
      {"a/", empty_segment},
      {"/", empty_segment},
      {"a b//c", empty_segment},  // segments are checked before characters
      {"a b", "invalid key: character ' ' not allowed " + allowed},
      {"tbl/r\xc3\xa9", "invalid key: character '\xc3\xa9' not allowed " + allowed},
      {"tbl/r\xff", "invalid key: character '\xef\xbf\xbd' not allowed " + allowed},
      {"a\\b", "invalid key: character '\\' not allowed " + allowed},
      {"tbl/row-1:x.y_z", std::nullopt},
      {"A/b/C/9", std::nullopt},
      {std::string(256, 'k'), std::nullopt},
      {std::string(257, 'k'), "key too long (257 chars, max 256)"},
      {std::string(300, '/'), "key too long (300 chars, max 256)"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_data_key(c.key), c.want) << c.key;
}

TEST(RequestAuth, SmallSharedRules) {
  EXPECT_EQ(vault_node_name("prod"), "vault-prod");

  EXPECT_FALSE(endpoint_auth_wired(std::nullopt));
  for (std::string_view open : {"public", "PUBLIC", "Public"}) EXPECT_FALSE(endpoint_auth_wired(open)) << open;
  for (std::string_view wired : {"wired", "", "token", "public ", "publi"})
    EXPECT_TRUE(endpoint_auth_wired(wired)) << wired;

  const std::optional<std::vector<std::string>> list = std::vector<std::string>{"alice", "bob"};
  EXPECT_TRUE(principal_in_list(false, list, "bob"));
  EXPECT_FALSE(principal_in_list(false, list, "Bob"));
  EXPECT_FALSE(principal_in_list(false, std::nullopt, "bob"));
  EXPECT_TRUE(principal_in_list(true, std::nullopt, "anyone"));
}

TEST(RequestAuth, UserBudgetText) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-5", std::nullopt},
      {"5k", std::nullopt},
      {" 5", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1000", 1000},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_user_budget(c.text), c.want) << c.text.value_or("<none>");
}

TEST(RequestAuth, SecretAccessAnswers) {
  using Kind = SecretAccessError::Kind;
  struct Case {
    SecretAccessError error;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {{Kind::kIdentityMismatch, "", "", ""},
       403,
       R"({"code":"identity_mismatch","reason":"the x-vumo-agent header disagrees with your proven identity — the request was not trusted"})"},
      {{Kind::kVaultNotFound, "prod", "", ""},
       404,
       R"({"code":"vault_not_found","fix":"check the vault name (`jaxo ls` lists your vaults); if it looks right you may be pointed at the wrong swarm","reason":"no vault named 'prod' on this swarm","vault":"prod"})"},
      {{Kind::kIdentityUnresolved, "", "ghost", ""},
       403,
       R"({"code":"identity_unresolved","reason":"your identity 'ghost' is not an agent node on this graph"})"},
      {{Kind::kNoGrant, "prod", "", "worker"},
       403,
       R"({"agent":"worker","code":"no_grant","fix":"run: jaxo grant prod to worker — or, if you JUST granted it, allow a moment for the grant to propagate and retry before recreating it","reason":"agent 'worker' holds no grant to vault 'prod'","vault":"prod"})"},
      {{Kind::kAdminWriteAndGrant, "prod", "", ""},
       403,
       R"({"code":"admin_write_and_grant","fix":"wire an agent to 'prod' and read as that agent, or append ?reveal=true for an explicit, audited break-glass read","reason":"secret values are write-and-grant: the admin key does not read values by default","vault":"prod"})"},
  };
  for (const auto& c : cases) {
    const JsonAnswer a = secret_access_answer(c.error);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.dump(), c.body);
  }
}

TEST(RequestAuth, OnlyLoopbackPeersBindAnonymouslyAndOnlyWithoutRequiredAuth) {
  const struct {
    const char* peer;
    bool require_auth;
    bool binds;
  } cases[] = {
      {"127.0.0.1", false, true},
      {"127.8.9.10", false, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},  // an IPv4 loopback peer on a dual-stack socket
      {"127.0.0.1", true, false},
      {"::1", true, false},
      {"10.0.0.5", false, false},
      {"192.168.1.2", false, false},
      {"::ffff:10.0.0.5", false, false},
      {"2001:db8::1", false, false},
      {"0.0.0.0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anonymous_link_binds_self_owner(boost::asio::ip::make_address(c.peer), c.require_auth), c.binds)
        << c.peer << " require_auth=" << c.require_auth;
  }
}

}  // namespace
}  // namespace vumo::runtime::principals
