// Single sign-on without a server: reading the key set, checking control
// JWTs (each refusal for its own reason), the role a session gets from the
// organisation claims, and where a request's token is taken from.

#include "vumo/runtime/principals/sso.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "sso_test_keys.hpp"

namespace vumo::runtime::principals {
namespace {

using nlohmann::json;
using sso_test::b64;
using sso_test::sign_jwt;
using sso_test::sign_texts;
using sso_test::TestKey;

constexpr const char* kIssuer = "https://control.example.test";
constexpr const char* kAudience = "wss://box-7.example.test/ws";
constexpr uint64_t kNow = 1'700'000'000;

// ---- the key set ---------------------------------------------------------------------------

TEST(SsoKeySet, UsableKeysByKid) {
  const TestKey a, b;
  const std::string xa = a.x(), xb = b.x();
  const std::string x31 = base::base64url_encode(std::span(a.pk.data(), 31));
  const std::string x33 = base::base64url_encode(std::vector<uint8_t>(33, 7));
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> kids;  // empty: no verifier
  };
  const Case cases[] = {
      {"one key", R"({"keys":[{"kid":"k1","x":")" + xa + R"("}]})", {"k1"}},
      {"the control plane's usual members",
       R"({"keys":[{"kty":"OKP","crv":"Ed25519","alg":"EdDSA","use":"sig","kid":"k1","x":")" + xa + R"("}]})",
       {"k1"}},
      {"white space around", " \n" + std::string(R"({"keys":[{"kid":"k1","x":")") + xa + "\"}]}\n ", {"k1"}},
      {"array forms", R"([[["k1",")" + xa + R"("]]])", {"k1"}},
      {"two kids", R"({"keys":[{"kid":"k1","x":")" + xa + R"("},{"kid":"k2","x":")" + xb + R"("}]})", {"k1", "k2"}},
      {"padded x", R"({"keys":[{"kid":"k1","x":")" + xa + R"(="}]})", {}},
      {"standard alphabet x is skipped, others kept",
       R"({"keys":[{"kid":"k0","x":"+/+/"},{"kid":"k1","x":")" + xa + R"("}]})",
       {"k1"}},
      {"31 bytes", R"({"keys":[{"kid":"k1","x":")" + x31 + R"("}]})", {}},
      {"33 bytes", R"({"keys":[{"kid":"k1","x":")" + x33 + R"("}]})", {}},
      {"an RSA key is skipped",
       R"({"keys":[{"kty":"RSA","kid":"r","x":")" + xb + R"("},{"kid":"k1","x":")" + xa + R"("}]})",
       {"k1"}},
      {"an X25519 key is skipped", R"({"keys":[{"kty":"OKP","crv":"X25519","kid":"k1","x":")" + xa + R"("}]})", {}},
      {"a key without kid spoils the set", R"({"keys":[{"kid":"k1","x":")" + xa + R"("},{"x":")" + xb + R"("}]})", {}},
      {"a key without x spoils the set", R"({"keys":[{"kid":"k1","x":")" + xa + R"("},{"kid":"k2"}]})", {}},
      {"a repeated kid member spoils the set", R"({"keys":[{"kid":"k1","kid":"k2","x":")" + xa + R"("}]})", {}},
      {"repeated keys member", R"({"keys":[],"keys":[{"kid":"k1","x":")" + xa + R"("}]})", {}},
      {"no keys", R"({"keys":[]})", {}},
      {"no keys member", R"({})", {}},
      {"text after the document", R"({"keys":[{"kid":"k1","x":")" + xa + R"("}]} x)", {}},
      {"not JSON", "<html>", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    auto verifier = build_sso_verifier(c.text, kIssuer, kAudience);
    if (c.kids.empty()) {
      EXPECT_FALSE(verifier.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(verifier.has_value()) << c.name;
    std::vector<std::string> kids;
    for (const auto& [kid, key] : verifier->keys) kids.push_back(kid);
    EXPECT_EQ(kids, c.kids) << c.name;
    EXPECT_EQ(verifier->issuer, kIssuer);
    EXPECT_EQ(verifier->audience, kAudience);
  }
}

TEST(SsoKeySet, ALaterKeyWithTheSameKidReplacesTheEarlier) {
  const TestKey a, b;
  auto verifier = build_sso_verifier(
      R"({"keys":[{"kid":"k","x":")" + a.x() + R"("},{"kid":"k","x":")" + b.x() + R"("}]})", kIssuer, kAudience);
  ASSERT_TRUE(verifier.has_value());
  ASSERT_EQ(verifier->keys.size(), 1u);
  EXPECT_EQ(verifier->keys.at("k"), b.pk);
}

// ---- verification --------------------------------------------------------------------------

struct JwtFixture {
  TestKey key;
  TestKey stranger;
  SsoVerifier verifier;
  JwtFixture() {
    verifier = *build_sso_verifier(R"({"keys":[{"kid":"k1","x":")" + key.x() + R"("}]})", kIssuer, kAudience);
  }
  static json header() { return {{"alg", "EdDSA"}, {"typ", "JWT"}, {"kid", "k1"}}; }
  static json payload() {
    return {{"iss", kIssuer}, {"sub", "user-42"}, {"aud", kAudience}, {"exp", kNow + 60}, {"iat", kNow - 5}};
  }
};

std::string hs256(std::string_view secret, const json& header, const json& payload) {
  const std::string input = b64(header.dump()) + "." + b64(payload.dump());
  std::array<uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  crypto_auth_hmacsha256_final(&st, mac.data());
  return input + "." + base::base64url_encode(mac);
}

TEST(VerifyControlJwt, EachCheckRefusesForItsOwnReason) {
  JwtFixture f;
  using Build = std::function<std::string(JwtFixture&)>;
  auto with_payload = [](std::function<void(json&)> change) -> Build {
    return [change](JwtFixture& f) {
      json p = JwtFixture::payload();
      change(p);
      return sign_jwt(f.key, JwtFixture::header(), p);
    };
  };
  auto with_header = [](std::function<void(json&)> change) -> Build {
    return [change](JwtFixture& f) {
      json h = JwtFixture::header();
      change(h);
      return sign_jwt(f.key, h, JwtFixture::payload());
    };
  };
  struct Case {
    std::string name;
    Build build;
    std::optional<JwtRejection> want;  // none: accepted
  };
  const std::string good_header = JwtFixture::header().dump();
  const Case cases[] = {
      {"good", with_payload([](json&) {}), std::nullopt},
      {"aud array holding ours", with_payload([](json& p) {
         p["aud"] = {"other", kAudience};
       }),
       std::nullopt},
      {"exp is now", with_payload([](json& p) { p["exp"] = kNow; }), std::nullopt},
      {"nbf in the future is not checked", with_payload([](json& p) { p["nbf"] = kNow + 3600; }), std::nullopt},
      {"no aud", with_payload([](json& p) { p.erase("aud"); }), JwtRejection::kAudience},
      {"another box's aud", with_payload([](json& p) { p["aud"] = "wss://box-8.example.test/ws"; }),
       JwtRejection::kAudience},
      {"aud array without ours", with_payload([](json& p) {
         p["aud"] = {"a", "b"};
       }),
       JwtRejection::kAudience},
      {"aud array with a number", with_payload([](json& p) {
         p["aud"] = {kAudience, 5};
       }),
       JwtRejection::kAudience},
      {"empty aud array", with_payload([](json& p) { p["aud"] = json::array(); }), JwtRejection::kAudience},
      {"aud a number", with_payload([](json& p) { p["aud"] = 7; }), JwtRejection::kAudience},
      {"issuer with a trailing slash", with_payload([](json& p) { p["iss"] = std::string(kIssuer) + "/"; }),
       JwtRejection::kIssuer},
      {"expired a second ago", with_payload([](json& p) { p["exp"] = kNow - 1; }), JwtRejection::kExpired},
      {"no exp", with_payload([](json& p) { p.erase("exp"); }), JwtRejection::kClaims},
      {"negative exp", with_payload([](json& p) { p["exp"] = -1; }), JwtRejection::kClaims},
      {"no sub", with_payload([](json& p) { p.erase("sub"); }), JwtRejection::kClaims},
      {"no iss", with_payload([](json& p) { p.erase("iss"); }), JwtRejection::kClaims},
      {"sub a number", with_payload([](json& p) { p["sub"] = 42; }), JwtRejection::kClaims},
      {"memberships of the wrong type", with_payload([](json& p) { p["memberships"] = "o1"; }), JwtRejection::kClaims},
      {"sub given twice",
       [](JwtFixture& f) {
         return sign_texts(f.key, JwtFixture::header().dump(),
                           R"({"iss":")" + std::string(kIssuer) + R"(","sub":"a","sub":"b","aud":")" + kAudience +
                               R"(","exp":)" + std::to_string(kNow + 60) + "}");
       },
       JwtRejection::kClaims},
      {"aud given twice",
       [](JwtFixture& f) {
         return sign_texts(f.key, JwtFixture::header().dump(),
                           R"({"iss":")" + std::string(kIssuer) + R"(","sub":"a","aud":"x","aud":")" + kAudience +
                               R"(","exp":)" + std::to_string(kNow + 60) + "}");
       },
       JwtRejection::kAudience},
      {"payload an array", [](JwtFixture& f) { return sign_texts(f.key, JwtFixture::header().dump(), "[]"); },
       JwtRejection::kClaims},
      {"alg HS256 over an Ed25519 signature", with_header([](json& h) { h["alg"] = "HS256"; }),
       JwtRejection::kAlgorithm},
      {"alg none", with_header([](json& h) { h["alg"] = "none"; }), JwtRejection::kAlgorithm},
      {"no alg", with_header([](json& h) { h.erase("alg"); }), JwtRejection::kAlgorithm},
      {"HS256 keyed with the public key",
       [](JwtFixture& f) {
         json h = JwtFixture::header();
         h["alg"] = "HS256";
         return hs256(base::to_string(f.key.pk), h, JwtFixture::payload());
       },
       JwtRejection::kAlgorithm},
      {"unknown kid", with_header([](json& h) { h["kid"] = "k2"; }), JwtRejection::kUnknownKey},
      {"no kid", with_header([](json& h) { h.erase("kid"); }), JwtRejection::kUnknownKey},
      {"kid a number", with_header([](json& h) { h["kid"] = 1; }), JwtRejection::kUnknownKey},
      {"signed by another key under our kid",
       [](JwtFixture& f) { return sign_jwt(f.stranger, JwtFixture::header(), JwtFixture::payload()); },
       JwtRejection::kSignature},
      {"payload swapped after signing",
       [](JwtFixture& f) {
         std::string token = sign_jwt(f.key, JwtFixture::header(), JwtFixture::payload());
         json other = JwtFixture::payload();
         other["sub"] = "user-1";
         const size_t a = token.find('.'), b = token.rfind('.');
         return token.substr(0, a + 1) + b64(other.dump()) + token.substr(b);
       },
       JwtRejection::kSignature},
      {"signature cut short",
       [](JwtFixture& f) {
         std::string token = sign_jwt(f.key, JwtFixture::header(), JwtFixture::payload());
         return token.substr(0, token.size() - 4);
       },
       JwtRejection::kSignature},
      {"signature padded",
       [](JwtFixture& f) { return sign_jwt(f.key, JwtFixture::header(), JwtFixture::payload()) + "="; },
       JwtRejection::kSignature},
      {"one dot", [](JwtFixture&) { return b64("{}") + "." + b64("{}"); }, JwtRejection::kMalformed},
      {"no dots", [](JwtFixture&) { return std::string("abc"); }, JwtRejection::kMalformed},
      {"empty", [](JwtFixture&) { return std::string(); }, JwtRejection::kMalformed},
      {"header not JSON", [](JwtFixture& f) { return sign_texts(f.key, "not json", JwtFixture::payload().dump()); },
       JwtRejection::kMalformed},
      {"a fourth part",
       [](JwtFixture& f) { return "x." + sign_jwt(f.key, JwtFixture::header(), JwtFixture::payload()); },
       JwtRejection::kMalformed},
  };
  for (const auto& c : cases) {
    const std::string token = c.build(f);
    auto got = verify_control_jwt(f.verifier, token, kNow);
    if (!c.want) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << static_cast<int>(got.error());
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(static_cast<int>(got.error()), static_cast<int>(*c.want)) << c.name;
    }
  }
}

TEST(VerifyControlJwt, ReadsEveryClaim) {
  JwtFixture f;
  json p = JwtFixture::payload();
  p["ptype"] = "agent";
  p["org"] = "o1";
  p["swarm"] = "s1";
  p["scopes"] = {"a", "b"};
  p["memberships"] = json::array({{{"org", "o1"}, {"role", "admin"}}, json::array({"o2"})});
  p["unknown"] = {{"deep", true}};
  auto got = verify_control_jwt(f.verifier, sign_jwt(f.key, JwtFixture::header(), p), kNow);
  ASSERT_TRUE(got.ok()) << static_cast<int>(got.error());
  EXPECT_EQ(got->sub, "user-42");
  EXPECT_EQ(got->ptype, "agent");
  EXPECT_EQ(got->org, "o1");
  EXPECT_EQ(got->swarm, "s1");
  EXPECT_EQ(got->scopes, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(got->memberships.size(), 2u);
  EXPECT_EQ(got->memberships[1].org, "o2");
  EXPECT_EQ(got->memberships[1].role, "");
  EXPECT_EQ(got->iat, kNow - 5);
  EXPECT_EQ(got->exp, kNow + 60);
}

// ---- the session's role and principal ------------------------------------------------------

TEST(SsoSessionRole, OrganisationTable) {
  using M = std::vector<TokenMembership>;
  struct Case {
    std::string name;
    std::optional<std::string> owner_org;
    std::string org;
    M memberships;
    bool member;
    Role role;
  };
  const Case cases[] = {
      {"no owner org, even an owner membership", std::nullopt, "o1", {{"o1", "owner"}}, true, Role::kGuest},
      {"member through the org claim only", "o1", "o1", {}, true, Role::kGuest},
      {"first matching membership counts",
       "o1",
       "o9",
       {{"o2", "owner"}, {"o1", "admin"}, {"o1", "owner"}},
       true,
       Role::kAdmin},
      {"owner", "o1", "", {{"o1", "owner"}}, true, Role::kOwner},
      {"member", "o1", "", {{"o1", "member"}}, true, Role::kMember},
      {"roles are case-sensitive", "o1", "", {{"o1", "Owner"}}, true, Role::kGuest},
      {"unknown role", "o1", "", {{"o1", "billing"}}, true, Role::kGuest},
      {"outside the org", "o1", "o2", {{"o3", "owner"}}, false, Role::kGuest},
      {"org ids are case-sensitive", "o1", "O1", {{"O1", "owner"}}, false, Role::kGuest},
  };
  for (const auto& c : cases) {
    Claims claims;
    claims.sub = "s";
    claims.org = c.org;
    claims.memberships = c.memberships;
    if (c.owner_org) {
      EXPECT_EQ(is_member_of(claims, *c.owner_org), c.member) << c.name;
    }
    EXPECT_EQ(sso_session_role(claims, c.owner_org), c.role) << c.name;
  }
}

TEST(SsoSessionPrincipal, OnlyExactlyAgentIsAnAgent) {
  const std::pair<std::string, PrincipalKind> cases[] = {
      {"agent", PrincipalKind::kAgent}, {"Agent", PrincipalKind::kUser},  {"", PrincipalKind::kUser},
      {"user", PrincipalKind::kUser},   {"agent ", PrincipalKind::kUser},
  };
  for (const auto& [ptype, kind] : cases) {
    Claims claims;
    claims.sub = "p-1";
    claims.ptype = ptype;
    auto principal = session_principal(claims);
    EXPECT_EQ(principal.kind, kind) << ptype;
    EXPECT_EQ(principal.id, "p-1");
  }
}

}  // namespace
}  // namespace vumo::runtime::principals
