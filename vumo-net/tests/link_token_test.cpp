#include "vumo/net/link_token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo/netlink/connect_token.hpp"

namespace vumo::net {
namespace {

constexpr uint64_t kNow = 1'700'000'000'000;

TEST(LinkToken, OpensAsTheLinksAcceptorReadsIt) {
  Key32 key{};
  key.fill(9);
  struct Case {
    const char* name;
    LinkTokenRequest request;
    std::optional<netlink::ConnectTokenRefusal> refusal;  // none: opens
    std::optional<std::string> session;
  };
  const std::vector<Case> cases = {
      {"session", {.client_id = 42, .user_data = "sess_abc", .lifetime_ms = 30'000, .now_ms = kNow}, {}, "sess_abc"},
      {"no user data", {.client_id = 43, .user_data = "", .lifetime_ms = 30'000, .now_ms = kNow}, {}, std::nullopt},
      {"expired at birth",
       {.client_id = 44, .user_data = "", .lifetime_ms = 0, .now_ms = kNow},
       netlink::ConnectTokenRefusal::kExpired,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = mint_link_token(key, c.request);
    ASSERT_TRUE(token.ok());
    auto opened = netlink::open_connect_token(*token, key, kProtocolId, kNow);
    if (c.refusal) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), *c.refusal);
      continue;
    }
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->client_id, c.request.client_id);
    EXPECT_EQ(opened->timeout_seconds, 15u);
    EXPECT_EQ(opened->expire_ms, kNow + c.request.lifetime_ms);
    EXPECT_EQ(session_id_from_user_data(opened->user_data), c.session);
    // Another protocol id or another key opens nothing.
    EXPECT_FALSE(netlink::open_connect_token(*token, key, kProtocolId + 1, kNow).ok());
    Key32 other = key;
    other[0] ^= 1;
    EXPECT_FALSE(netlink::open_connect_token(*token, other, kProtocolId, kNow).ok());
  }
}

TEST(LinkToken, UserDataBeyondTheTokensRoomIsRefused) {
  Key32 key{};
  EXPECT_TRUE(mint_link_token(key, {.client_id = 1, .user_data = std::string(256, 's')}).ok());
  auto too_long = mint_link_token(key, {.client_id = 1, .user_data = std::string(257, 's')});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "user data longer than 256 bytes");
}

}  // namespace
}  // namespace vumo::net
