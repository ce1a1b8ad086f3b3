// The secret routes on a loopback server over an in-memory vault: vault keys
// in identifier form, write-and-grant for the admin key, people, and agents
// with and without grants, the audit notices of every read, write and
// refusal, the size limit, and a value that never reaches a log line.

#include <gtest/gtest.h>

#include <regex>

#include "data_test_support.hpp"

namespace vumo::runtime::api::testing {
namespace {

std::map<std::string, std::string> with_claim(std::map<std::string, std::string> h, const std::string& claim) {
  h["x-vumo-agent"] = claim;
  return h;
}

std::string value_of(const FakeSecretStore& store, const std::string& key) {
  const auto& v = store.secrets.at(key).value;
  return std::string(v.begin(), v.end());
}

struct VaultBoard : DataApi {
  VaultBoard() {
    api->nodes->replace({node("v-mail", "mail keys", "Vault"), node("v-ops", "ops", "Vault"),
                         node("a1", "alpha", "Agent"), node("a2", "beta", "Agent"), node("a3", "gamma", "Agent")});
    grant("a1", "v-mail", principals::ScopeGrant::All());
    grant("a3", "v-mail", principals::ScopeGrant::Only({principals::Scope::kSecretWrite}));
    admin_label = principals::api_key_identity(kAdminKey);
  }
  std::string admin_label;
};

TEST(SecretRoutes, VaultAndSecretNamesTakeTheirIdentifierForm) {
  DataApi api;
  auto put = api.put("/api/v1/secret/my%20vault/smtp", "hunter2");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(body_json(put), json({{"name", "SMTP"}, {"updated_at", 5001}, {"vault", "MY_VAULT"}}));
  EXPECT_EQ(value_of(*api.secrets, "MY_VAULT/SMTP"), "hunter2");
  EXPECT_EQ(api.secrets->secrets.at("MY_VAULT/SMTP").writer, principals::api_key_identity(kAdminKey));

  for (const char* vault : {"MY_VAULT", "My-Vault", "my__vault", "%20my%20vault%20"}) {
    // Names of another canonical form are other secrets.
    for (const auto& [name, found] :
         {std::pair{"smtp", true}, {"SMTP", true}, {"Smtp", true}, {"smtp_", false}, {"-smtp", false}}) {
      auto r = api.get(std::string("/api/v1/secret/") + vault + "/" + name + "?reveal=true");
      EXPECT_EQ(r.status, found ? 200 : 404) << vault << "/" << name;
      if (!found) continue;
      EXPECT_EQ(r.body, "hunter2") << vault << "/" << name;
      EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
    }
    auto listed = api.get(std::string("/api/v1/secret/") + vault);
    EXPECT_EQ(
        body_json(listed),
        json({{"secrets",
               {{{"name", "SMTP"}, {"updated_at", 5001}, {"updated_by", principals::api_key_identity(kAdminKey)}}}},
              {"vault", "MY_VAULT"}}))
        << vault;
  }
  // Every spelling of a name writes the one secret.
  const struct {
    const char* path;
    const char* name;
  } writes[] = {{"gh_token", "GH_TOKEN"}, {"Gh-Token", "GH_TOKEN"},   {"gh-token-2", "GH_TOKEN_2"}, {"2fa", "_2FA"},
                {"a__b", "A_B"},          {"smtp.host", "SMTP_HOST"}, {"two%2Fx", "TWO_X"}};
  for (const auto& w : writes) {
    auto r = api.put(std::string("/api/v1/secret/vault_9/") + w.path, w.path);
    ASSERT_EQ(r.status, 200) << w.path << r.body;
    EXPECT_EQ(body_json(r)["name"], w.name) << w.path;
    EXPECT_EQ(value_of(*api.secrets, std::string("VAULT_9/") + w.name), w.path);
  }
  EXPECT_EQ(api.secrets->secrets.size(), 7u);
  auto missing = api.get("/api/v1/secret/vault_9/gh_tokens?reveal=true");
  EXPECT_EQ(body_json(missing), json({{"error", "no secret 'GH_TOKENS' in vault 'VAULT_9'"}}));
  EXPECT_EQ(body_json(api.put("/api/v1/secret/9lives/x", "v"))["vault"], "_9LIVES");
  EXPECT_EQ(body_json(api.put("/api/v1/secret/%20%20/x", "v"))["vault"], "_");
}

TEST(SecretRoutes, TheAdminKeyWritesButReadsOnlyAsBreakGlass) {
  VaultBoard api;
  ASSERT_EQ(api.put("/api/v1/secret/mail%20keys/smtp", "s3cret-value").status, 200);
  auto audits = api.audits.drain();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0], (wires::SecretAuditNotice{"written", "MAIL_KEYS", "SMTP", api.admin_label, std::nullopt,
                                                 std::nullopt, std::nullopt}));

  const json write_and_grant{
      {"code", "admin_write_and_grant"},
      {"reason", "secret values are write-and-grant: the admin key does not read values by default"},
      {"fix",
       "wire an agent to 'MAIL_KEYS' and read as that agent, or append ?reveal=true for an explicit, "
       "audited break-glass read"},
      {"vault", "MAIL_KEYS"}};
  const struct {
    const char* what;
    const char* query;
    std::map<std::string, std::string> headers;
    long status;
    std::optional<wires::SecretAuditNotice> audit;
  } cases[] = {
      {"no reveal", "", admin(), 403,
       wires::SecretAuditNotice{"denied", "MAIL_KEYS", "SMTP", api.admin_label, std::nullopt, std::nullopt,
                                "admin_write_and_grant"}},
      {"reveal=yes", "?reveal=yes", admin(), 403,
       wires::SecretAuditNotice{"denied", "MAIL_KEYS", "SMTP", api.admin_label, std::nullopt, std::nullopt,
                                "admin_write_and_grant"}},
      // An agent header the key cannot prove neither reads as that agent nor
      // lifts the rule; the refusal names who the header claimed.
      {"an unproven agent header", "", with_claim(admin(), "alpha"), 403,
       wires::SecretAuditNotice{"denied", "MAIL_KEYS", "SMTP", "alpha", "alpha", "a1", "admin_write_and_grant"}},
      {"reveal=true", "?reveal=true", admin(), 200,
       wires::SecretAuditNotice{"accessed", "MAIL_KEYS", "SMTP", api.admin_label + "+reveal", std::nullopt,
                                std::nullopt, std::nullopt}},
      {"reveal=1", "?reveal=1", admin(), 200,
       wires::SecretAuditNotice{"accessed", "MAIL_KEYS", "SMTP", api.admin_label + "+reveal", std::nullopt,
                                std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = api.get(std::string("/api/v1/secret/mail%20keys/smtp") + c.query, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "s3cret-value") << c.what;
    } else {
      EXPECT_EQ(body_json(r), write_and_grant) << c.what;
    }
    auto sent = api.audits.drain();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0], *c.audit) << c.what;
  }
  // The header does not stop the key's write either; it writes as the key.
  ASSERT_EQ(api.put("/api/v1/secret/ops/k", "v2", with_claim(admin(), "alpha")).status, 200);
  EXPECT_EQ(api.audits.drain().at(0).by, api.admin_label);
  // ...also into a vault no node holds.
  ASSERT_EQ(api.put("/api/v1/secret/nowhere/k", "v3").status, 200);
  EXPECT_EQ(api.audits.drain().at(0).vault, "NOWHERE");
  // And it lists any vault without revealing anything.
  auto listed = api.get("/api/v1/secret/mail%20keys");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body.find("s3cret"), std::string::npos);
  EXPECT_TRUE(api.audits.drain().empty());
}

TEST(SecretRoutes, PeopleByRole) {
  VaultBoard api;
  api.secrets->secrets["OPS/K"] = FakeSecretStore::Stored{{'v'}, 1, "x"};
  const std::string owner = api.session(principals::PrincipalKind::kUser, "user-owner");
  const std::string admin_session =
      api.session(principals::PrincipalKind::kUser, "user-admin", principals::Role::kAdmin);
  const std::string member = api.session(principals::PrincipalKind::kUser, "user-member", principals::Role::kMember);
  const std::string guest = api.session(principals::PrincipalKind::kUser, "user-guest", std::nullopt);

  for (const auto& [token, id] : {std::pair{owner, "user-owner"}, std::pair{admin_session, "user-admin"}}) {
    auto read = api.get("/api/v1/secret/ops/k", bearer(token));
    EXPECT_EQ(read.status, 200) << id;
    EXPECT_EQ(read.body, "v");
    EXPECT_EQ(api.audits.drain(),
              (std::vector<wires::SecretAuditNotice>{{"accessed", "OPS", "K", id, id, std::nullopt, std::nullopt}}));
    ASSERT_EQ(api.put("/api/v1/secret/anything/k", "w", bearer(token)).status, 200) << id;
    EXPECT_EQ(
        api.audits.drain(),
        (std::vector<wires::SecretAuditNotice>{{"written", "ANYTHING", "K", id, id, std::nullopt, std::nullopt}}));
  }
  for (const auto& [token, role] : {std::pair{member, "member"}, std::pair{guest, "guest"}}) {
    for (const char* method : {"GET", "PUT"}) {
      auto r = api.call(method, "/api/v1/secret/ops/k", "x", bearer(token));
      EXPECT_EQ(r.status, 403) << role << method;
      EXPECT_EQ(body_json(r)["code"], "secret.role_denied");
      EXPECT_EQ(body_json(r)["route"], "secret");
    }
    EXPECT_EQ(body_json(api.get("/api/v1/secret/ops", bearer(token)))["reason"],
              fmt::format("role '{}' may not list secrets", role));
  }
  EXPECT_TRUE(api.audits.drain().empty());
  EXPECT_EQ(value_of(*api.secrets, "OPS/K"), "v");
}

TEST(SecretRoutes, AgentsByGrant) {
  VaultBoard api;
  const std::string a1 = api.cap_token("a1");  // all scopes on the mail vault
  const std::string a2 = api.cap_token("a2");  // no grant
  const std::string a3 = api.cap_token("a3");  // secret write only
  const json no_grant_a2{{"agent", "beta"},
                         {"code", "no_grant"},
                         {"fix",
                          "run: jaxo grant MAIL_KEYS to beta — or, if you JUST granted it, allow a moment for "
                          "the grant to propagate and retry before recreating it"},
                         {"reason", "agent 'beta' holds no grant to vault 'MAIL_KEYS'"},
                         {"vault", "MAIL_KEYS"}};

  // Writes: only into a Vault node the grant covers.
  ASSERT_EQ(api.put("/api/v1/secret/mail%20keys/smtp", "from-a1", bearer(a1)).status, 200);
  EXPECT_EQ(api.audits.drain().at(0),
            (wires::SecretAuditNotice{"written", "MAIL_KEYS", "SMTP", "a1", "a1", "a1", std::nullopt}));
  ASSERT_EQ(api.put("/api/v1/secret/mail%20keys/smtp", "from-a3", bearer(a3)).status, 200);
  auto refused_write = api.put("/api/v1/secret/mail%20keys/smtp", "from-a2", bearer(a2));
  EXPECT_EQ(refused_write.status, 403);
  EXPECT_EQ(body_json(refused_write), no_grant_a2);
  auto no_vault = api.put("/api/v1/secret/nowhere/k", "v", bearer(a1));
  EXPECT_EQ(no_vault.status, 404);
  EXPECT_EQ(body_json(no_vault)["code"], "vault_not_found");
  EXPECT_EQ(value_of(*api.secrets, "MAIL_KEYS/SMTP"), "from-a3");
  EXPECT_EQ(api.audits.drain().size(), 1u);  // only a3's write; refused writes are not audited

  // Reads: a write-only grant does not read back.
  EXPECT_EQ(api.get("/api/v1/secret/mail%20keys/smtp", bearer(a1)).body, "from-a3");
  EXPECT_EQ(api.audits.drain().at(0),
            (wires::SecretAuditNotice{"accessed", "MAIL_KEYS", "SMTP", "a1", "a1", "a1", std::nullopt}));
  auto write_only = api.get("/api/v1/secret/mail%20keys/smtp", bearer(a3));
  EXPECT_EQ(write_only.status, 403);
  EXPECT_EQ(body_json(write_only)["code"], "no_grant");
  auto refused_read = api.get("/api/v1/secret/mail%20keys/smtp", bearer(a2));
  EXPECT_EQ(body_json(refused_read), no_grant_a2);
  EXPECT_EQ(api.audits.drain(),
            (std::vector<wires::SecretAuditNotice>{{"denied", "MAIL_KEYS", "SMTP", "a3", "a3", "a3", "no_grant"},
                                                   {"denied", "MAIL_KEYS", "SMTP", "a2", "a2", "a2", "no_grant"}}));
  // Once the grant is published the same agent reads.
  api.grant("a2", "v-mail",
            principals::ScopeGrant::Only({principals::Scope::kSecretRead, principals::Scope::kSecretWrite}));
  EXPECT_EQ(api.get("/api/v1/secret/mail%20keys/smtp", bearer(a2)).status, 200);

  // Listings: agents only where their grant lists.
  EXPECT_EQ(api.get("/api/v1/secret/mail%20keys", bearer(a1)).status, 200);
  api.audits.drain();
  auto refused_list = api.get("/api/v1/secret/ops", bearer(a1));
  EXPECT_EQ(refused_list.status, 403);
  EXPECT_EQ(api.audits.drain(),
            (std::vector<wires::SecretAuditNotice>{{"denied", "OPS", "*", "a1", "a1", std::nullopt, "no_grant"}}));

  // A header the token disagrees with is rejected in strict mode.
  api.api->strict_agent = true;
  auto mismatch = api.put("/api/v1/secret/mail%20keys/smtp", "x", with_claim(bearer(a1), "beta"));
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(body_json(mismatch), json({{"error", "agent identity mismatch"}}));
  EXPECT_EQ(body_json(api.get("/api/v1/secret/mail%20keys", with_claim(bearer(a1), "beta"))),
            json({{"error", "agent identity mismatch"}}));
  auto mismatched_read = api.get("/api/v1/secret/mail%20keys/smtp", with_claim(bearer(a1), "beta"));
  EXPECT_EQ(body_json(mismatched_read)["code"], "identity_mismatch");
  EXPECT_EQ(api.audits.drain(), (std::vector<wires::SecretAuditNotice>{
                                    {"denied", "MAIL_KEYS", "SMTP", "beta", "beta", "a2", "identity_mismatch"}}));
}

TEST(SecretRoutes, KeysSizesAndMissingSecrets) {
  VaultBoard api;
  auto spaced = api.put("/api/v1/secret/ops/a%20b", "v");
  EXPECT_EQ(spaced.status, 400);
  EXPECT_EQ(body_json(spaced), json({{"error",
                                      "invalid key: character ' ' not allowed (allowed: a-z A-Z 0-9 _ . : - "
                                      "and '/' as the dataset separator)"}}));
  EXPECT_EQ(api.get("/api/v1/secret/ops/a%20b?reveal=true").status, 400);

  EXPECT_EQ(api.put("/api/v1/secret/ops/max", std::string(65'536, 'x')).status, 200);
  auto over = api.put("/api/v1/secret/ops/over", std::string(65'537, 'x'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(body_json(over), json({{"error", "secret too large (65537 bytes, max 65536)"}}));
  auto huge = api.put("/api/v1/secret/ops/huge", std::string(2'000'000, 'x'));
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(body_json(huge), json({{"error", "secret too large (2000000 bytes, max 65536)"}}));
  EXPECT_EQ(api.secrets->secrets.count("OPS/OVER") + api.secrets->secrets.count("OPS/HUGE"), 0u);

  // Values are bytes, passed through unchanged.
  const std::string binary("\x00\xff\x01 \n", 5);
  ASSERT_EQ(api.put("/api/v1/secret/ops/bin", binary).status, 200);
  EXPECT_EQ(api.get("/api/v1/secret/ops/bin?reveal=1").body, binary);

  api.audits.drain();
  auto missing = api.get("/api/v1/secret/ops/none?reveal=true");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(body_json(missing), json({{"error", "no secret 'NONE' in vault 'OPS'"}}));
  EXPECT_TRUE(api.audits.drain().empty());
}

TEST(SecretRoutes, AFailingVaultAndTheValueInNoLine) {
  VaultBoard api;
  const std::string value = "the-value-9f8e7d";
  ASSERT_EQ(api.put("/api/v1/secret/ops/k", value).status, 200);
  ASSERT_EQ(api.get("/api/v1/secret/ops/k?reveal=true").body, value);
  api.secrets->fail = true;
  const struct {
    const char* method;
    const char* path;
    const char* text;
    const char* code;
  } cases[] = {
      {"GET", "/api/v1/secret/ops", "the vault could not be listed", "runtime.webhook.error"},
      {"GET", "/api/v1/secret/ops/k?reveal=true", "the secret could not be read", "runtime.webhook.error"},
      {"PUT", "/api/v1/secret/ops/k", "the secret could not be stored", "runtime.persist.failed"},
  };
  for (const auto& c : cases) {
    auto r = api.call(c.method, c.path, value, admin());
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_EQ(body_json(r)["error"], c.text);
    EXPECT_EQ(body_json(r)["code"], c.code);
    EXPECT_EQ(r.body.find(value), std::string::npos);
  }
  for (const auto& line : api.lines()) EXPECT_EQ(line.find(value), std::string::npos) << line;
  for (const auto& n : api.audits.drain()) {
    EXPECT_EQ(fmt::format("{}{}{}", n.by, n.name, n.reason.value_or("")).find(value), std::string::npos);
  }
  EXPECT_FALSE(api.lines().empty());
}

TEST(SecretRoutes, GateWithoutAContextOrAStore) {
  DataApi without_api(DataApi::Options{.with_api = false});
  EXPECT_EQ(body_json(without_api.get("/api/v1/secret/ops")), json({{"error", "secret API not enabled"}}));
  DataApi without_store(DataApi::Options{.with_store = false});
  EXPECT_EQ(without_store.get("/api/v1/secret/ops", {}).status, 401);
  EXPECT_EQ(body_json(without_store.put("/api/v1/secret/ops/k", "v")),
            json({{"error", "secret API unavailable (database failed to open — engine is degraded)"}}));
}

}  // namespace
}  // namespace vumo::runtime::api::testing
