#include "vumo/netlink/connect_token.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vumo::netlink {
namespace {

constexpr uint64_t kProtocol = 0x7675'6d6f'0000'0001;
constexpr uint64_t kNow = 1'700'000'000'000;
constexpr uint64_t kLife = 30'000;

ConnectKey key_of(uint8_t seed) {
  ConnectKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

ConnectGrant grant_for(std::string_view session) {
  return ConnectGrant{kProtocol, 42, 15, pack_user_data(session).value()};
}

std::vector<uint8_t> mint(const ConnectGrant& g, uint64_t now = kNow, uint64_t life = kLife) {
  auto t = mint_connect_token(key_of(1), g, now, life);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() ? *t : std::vector<uint8_t>{};
}

TEST(ConnectToken, RoundTrip) {
  const std::string session = "sess_" + std::string(64, 'a');
  const auto token = mint(grant_for(session));
  ASSERT_EQ(token.size(), kConnectTokenBytes);

  auto opened = open_connect_token(token, key_of(1), kProtocol, kNow);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->client_id, 42u);
  EXPECT_EQ(opened->timeout_seconds, 15u);
  EXPECT_EQ(opened->create_ms, kNow);
  EXPECT_EQ(opened->expire_ms, kNow + kLife);
  EXPECT_EQ(opened->user_data, pack_user_data(session).value());

  // The session never shows in the token's bytes.
  const std::string raw(token.begin(), token.end());
  EXPECT_EQ(raw.find("sess_"), std::string::npos);
}

TEST(ConnectToken, EachTokenHasItsOwnNonce) {
  const auto a = mint(grant_for("sess_x"));
  const auto b = mint(grant_for("sess_x"));
  EXPECT_NE(a, b);
  auto opened_a = open_connect_token(a, key_of(1), kProtocol, kNow);
  auto opened_b = open_connect_token(b, key_of(1), kProtocol, kNow);
  ASSERT_TRUE(opened_a.ok() && opened_b.ok());
  EXPECT_NE(opened_a->nonce, opened_b->nonce);
  EXPECT_TRUE(std::equal(opened_a->nonce.begin(), opened_a->nonce.end(), a.begin() + 32));
}

OpenedConnectToken opened(uint64_t client_id, uint8_t nonce_seed, uint64_t expire_ms) {
  OpenedConnectToken t;
  t.client_id = client_id;
  t.expire_ms = expire_ms;
  t.nonce.fill(nonce_seed);
  return t;
}

TEST(SpentTokens, ATokenIsLetInOnceUntilItExpires) {
  using Spend = SpentTokens::Spend;
  SpentTokens spent;
  const auto t = opened(42, 1, kNow + kLife);
  EXPECT_EQ(spent.spend(t, kNow), Spend::kFirstUse);
  EXPECT_EQ(spent.spend(t, kNow + 1), Spend::kReused);
  EXPECT_EQ(spent.spend(t, kNow + kLife - 1), Spend::kReused);
  // Another nonce, or the same nonce under another client id, is another token.
  EXPECT_EQ(spent.spend(opened(42, 2, kNow + kLife), kNow), Spend::kFirstUse);
  EXPECT_EQ(spent.spend(opened(43, 1, kNow + kLife), kNow), Spend::kFirstUse);
  EXPECT_EQ(spent.size(), 3u);

  // An admission that failed after all gives its token back.
  spent.unspend(t);
  EXPECT_EQ(spent.size(), 2u);
  EXPECT_EQ(spent.spend(t, kNow + 2), Spend::kFirstUse);

  // From their expire time on, tokens are refused by opening; they are
  // forgotten as later tokens are spent.
  EXPECT_EQ(spent.spend(opened(44, 1, kNow + 3 * kLife), kNow + kLife), Spend::kFirstUse);
  EXPECT_EQ(spent.size(), 1u);
}

TEST(SpentTokens, AFullLedgerRefusesRatherThanForget) {
  using Spend = SpentTokens::Spend;
  SpentTokens spent(2);
  EXPECT_EQ(spent.spend(opened(1, 1, kNow + kLife), kNow), Spend::kFirstUse);
  EXPECT_EQ(spent.spend(opened(2, 1, kNow + 2 * kLife), kNow), Spend::kFirstUse);
  EXPECT_EQ(spent.spend(opened(3, 1, kNow + kLife), kNow), Spend::kFull);
  EXPECT_EQ(spent.spend(opened(1, 1, kNow + kLife), kNow), Spend::kReused);
  // Room again once the first has expired.
  EXPECT_EQ(spent.spend(opened(3, 1, kNow + 2 * kLife), kNow + kLife), Spend::kFirstUse);
  EXPECT_EQ(spent.spend(opened(2, 1, kNow + 2 * kLife), kNow + kLife), Spend::kReused);
}

TEST(ConnectToken, Refusals) {
  const auto token = mint(grant_for("sess_abc"));
  auto truncated = token;
  truncated.pop_back();
  auto longer = token;
  longer.push_back(0);
  auto other_version = token;
  other_version[7] = 0x02;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ConnectKey key;
    uint64_t protocol;
    uint64_t now;
    ConnectTokenRefusal want;
  };
  const Case cases[] = {
      {"empty", {}, key_of(1), kProtocol, kNow, ConnectTokenRefusal::kMalformed},
      {"one byte short", truncated, key_of(1), kProtocol, kNow, ConnectTokenRefusal::kMalformed},
      {"one byte long", longer, key_of(1), kProtocol, kNow, ConnectTokenRefusal::kMalformed},
      {"another version", other_version, key_of(1), kProtocol, kNow, ConnectTokenRefusal::kUnknownVersion},
      {"another key", token, key_of(2), kProtocol, kNow, ConnectTokenRefusal::kNotAuthentic},
      {"another protocol", token, key_of(1), kProtocol + 1, kNow, ConnectTokenRefusal::kWrongProtocol},
      {"at its expire time", token, key_of(1), kProtocol, kNow + kLife, ConnectTokenRefusal::kExpired},
      {"long after", token, key_of(1), kProtocol, kNow + 10 * kLife, ConnectTokenRefusal::kExpired},
  };
  for (const auto& c : cases) {
    auto r = open_connect_token(c.bytes, c.key, c.protocol, c.now);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name << ": " << connect_token_refusal_text(r.error());
  }
  EXPECT_TRUE(open_connect_token(token, key_of(1), kProtocol, kNow + kLife - 1).ok());
}

TEST(ConnectToken, EveryByteIsCovered) {
  const auto token = mint(grant_for("sess_abc"));
  // Any change past the version tag, public fields included, breaks the seal;
  // a change inside the tag is an unknown version.
  for (size_t i = 0; i < token.size(); ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      auto bad = token;
      bad[i] ^= flip;
      auto r = open_connect_token(bad, key_of(1), kProtocol, kNow);
      ASSERT_FALSE(r.ok()) << "byte " << i;
      const auto want = i < 8 ? ConnectTokenRefusal::kUnknownVersion : ConnectTokenRefusal::kNotAuthentic;
      EXPECT_EQ(r.error(), want) << "byte " << i;
    }
  }
}

TEST(ConnectToken, ForgedPublicFieldsAreNotBelieved) {
  const auto token = mint(grant_for("sess_abc"));
  // Moving the expiry later or the protocol id to the opener's own is a
  // forgery, not an expired or foreign token.
  auto later = token;
  later[24 + 7] = 0x7f;
  auto foreign = mint_connect_token(key_of(1), {kProtocol + 1, 42, 15, {}}, kNow, kLife).value();
  foreign[8] = static_cast<uint8_t>(kProtocol & 0xff);
  for (const auto& bad : {later, foreign}) {
    auto r = open_connect_token(bad, key_of(1), kProtocol, kNow + 2 * kLife);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ConnectTokenRefusal::kNotAuthentic);
  }
}

TEST(ConnectToken, MintEdges) {
  auto zero_life = mint_connect_token(key_of(1), grant_for("sess_x"), kNow, 0);
  ASSERT_FALSE(zero_life.ok());
  EXPECT_EQ(zero_life.error(), "connect token lifetime must not be zero");

  // The expiry saturates instead of wrapping to the past.
  const auto far = mint(grant_for("sess_x"), UINT64_MAX - 5, kLife);
  auto opened = open_connect_token(far, key_of(1), kProtocol, UINT64_MAX - 5);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->expire_ms, UINT64_MAX);

  // Tokens without a session carry zero user data.
  const auto anonymous = mint(ConnectGrant{kProtocol, 7, 15, UserData{}});
  auto anon = open_connect_token(anonymous, key_of(1), kProtocol, kNow);
  ASSERT_TRUE(anon.ok());
  EXPECT_EQ(anon->user_data, UserData{});
}

TEST(ConnectToken, PackUserData) {
  struct Case {
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"", false},
      {"s", true},
      {"sess_" + std::string(64, 'f'), true},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
  };
  for (const auto& c : cases) {
    auto packed = pack_user_data(c.text);
    ASSERT_EQ(packed.has_value(), c.fits) << c.text.size();
    if (!packed) continue;
    EXPECT_EQ(std::string(packed->begin(), packed->begin() + c.text.size()), c.text);
    EXPECT_TRUE(std::all_of(packed->begin() + c.text.size(), packed->end(), [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace
}  // namespace vumo::netlink
