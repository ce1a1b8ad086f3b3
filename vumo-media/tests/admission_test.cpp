// Admission of relay sessions: the connect query's grammar, the order of
// the checks (426 before 401), the refusal texts, and the session scope's
// path rules.

#include <gtest/gtest.h>

#include "vumo/media/admission.hpp"

namespace vumo::media {
namespace {

constexpr uint64_t kFp = 0xbd7e919f20d509e5ULL;

TEST(CommsSchema, FingerprintIsTheFnv1aOfTheSchema) {
  EXPECT_EQ(COMMS_FINGERPRINT, kFp);
  EXPECT_EQ(COMMS_FINGERPRINT, 13654511232870582757ULL);
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(ConnectQuery, ParsesTokenAndFingerprint) {
  using Q = ConnectQuery;
  const struct {
    std::optional<std::string_view> query;
    ConnectQuery want;
  } cases[] = {
      {std::nullopt, Q{}},
      {"", Q{}},
      {"token=room_a&comms=bd7e919f20d509e5", Q{"room_a", kFp}},
      {"comms=BD7E919F20D509E5", Q{std::nullopt, kFp}},  // either case
      {"comms=0xbd7e919f20d509e5", Q{std::nullopt, kFp}},
      {"comms=0x0xbd7e919f20d509e5", Q{std::nullopt, kFp}},  // the prefix repeated
      {"comms=+bd7e919f20d509e5", Q{std::nullopt, kFp}},
      {"comms=0x+bd7e919f20d509e5", Q{std::nullopt, kFp}},
      {"comms=0000000000bd7e919f20d509e5", Q{std::nullopt, kFp}},  // zeros beyond sixteen digits
      {"comms=0Xbd7e919f20d509e5", Q{}},                           // only a lower-case prefix goes
      {"comms=-1", Q{}},
      {"comms=+", Q{}},
      {"comms=", Q{}},
      {"comms=++1", Q{}},
      {"comms=1bd7e919f20d509e5", Q{}},  // 65 bits
      {"comms=ffffffffffffffff", Q{std::nullopt, UINT64_MAX}},
      {"comms=bd7e919f20d509eg", Q{}},
      {"comms=bd7e919f20d509e5&comms=zz", Q{}},  // the last comms piece counts
      {"comms=zz&comms=bd7e919f20d509e5", Q{std::nullopt, kFp}},
      {"token=room_a&token=", Q{"room_a", std::nullopt}},  // an empty token clears nothing
      {"token=room_a&token=room_b", Q{"room_b", std::nullopt}},
      {"token=a=b", Q{"a=b", std::nullopt}},            // the value keeps later "="
      {"Token=room_a&tokens=room_b&token", Q{}},        // other keys, a piece without "="
      {"token=room%5Fa", Q{"room%5Fa", std::nullopt}},  // no percent-decoding
      {"&&token=x&", Q{"x", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_connect_query(c.query), c.want) << (c.query ? *c.query : "<none>");
  }
}

TEST(Admission, ChecksTheFingerprintFirstThenTheToken) {
  RoomRegistry rooms;
  const int64_t now = 1'000'000;
  const RoomGrant owner{"board", "local-owner", {MediaKind::Audio}, now + 3'600'000, true};
  const std::string live = rooms.mint(owner, now);
  const std::string dead = rooms.mint(RoomGrant{"board", "x", {MediaKind::Audio}, now, true}, now - 10);
  const std::string fp = "comms=bd7e919f20d509e5";
  const struct {
    std::optional<std::string> query;
    uint16_t status;
    CommsRefusal refusal;
  } cases[] = {
      {"token=" + live, 426, VersionMismatch{0}},
      {std::nullopt, 426, VersionMismatch{0}},
      {"", 426, VersionMismatch{0}},
      {"comms=1&token=" + live, 426, VersionMismatch{1}},
      {"comms=zz&token=" + live, 426, VersionMismatch{0}},
      {fp, 401, Unauthorized{"no token presented"}},
      {fp + "&Token=" + live, 401, Unauthorized{"no token presented"}},
      {fp + "&token=room_00000000000000000000000000000000", 401, Unauthorized{"unknown token"}},
      {fp + "&token=" + dead, 401, Unauthorized{"expired"}},        // expiry at the very millisecond
      {fp + "&token=" + dead, 401, Unauthorized{"unknown token"}},  // removed by the first refusal
  };
  for (const auto& c : cases) {
    auto got = admit_relay_session(rooms, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt, now);
    ASSERT_FALSE(got.ok()) << (c.query ? *c.query : "<none>");
    EXPECT_EQ(got.error().status, c.status);
    EXPECT_EQ(got.error().refusal, c.refusal) << (c.query ? *c.query : "<none>");
  }
  // One token admits any number of sessions until it expires.
  for (int i = 0; i < 2; ++i) {
    auto got = admit_relay_session(rooms, fp + "&token=" + live + "&token=", now);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, owner);
    EXPECT_EQ(session_scope(*got).publish_prefix, "rooms/board/local-owner/");
  }
}

TEST(Admission, RefusalTexts) {
  EXPECT_EQ(comms_error_text(VersionMismatch{0}),
            "comms.version_mismatch — peer comms fingerprint 0x0 != ours 0xbd7e919f20d509e5 "
            "(moq=lite;grammar=v1;media=audio); client and box must ride the same comms bump");
  EXPECT_EQ(comms_error_text(VersionMismatch{0xABC}),
            "comms.version_mismatch — peer comms fingerprint 0xabc != ours 0xbd7e919f20d509e5 "
            "(moq=lite;grammar=v1;media=audio); client and box must ride the same comms bump");
  EXPECT_EQ(comms_error_text(Unauthorized{"expired"}),
            "comms.unauthorized — room token missing, unknown, or expired (expired); mint one at POST "
            "/api/v1/comms/room-token");
}

TEST(Admission, UrlQuery) {
  EXPECT_EQ(url_query("https://h:1/?token=a&comms=b"), std::optional<std::string_view>("token=a&comms=b"));
  EXPECT_EQ(url_query("https://h:1/?a#frag"), std::optional<std::string_view>("a"));
  EXPECT_EQ(url_query("https://h:1/?"), std::optional<std::string_view>(""));
  EXPECT_EQ(url_query("https://h:1/"), std::nullopt);
}

TEST(SessionScope, PublishesOnlyGrantedKindsBelowItsOwnPrefix) {
  const SessionScope scope = session_scope(RoomGrant{"board", "user-7f3a", {MediaKind::Audio}, 0, true});
  EXPECT_EQ(scope.publish_prefix, "rooms/board/user-7f3a/");
  EXPECT_EQ(scope.room_prefix, "rooms/board/");
  const struct {
    std::string path;
    bool publish;
    bool subscribe;
  } cases[] = {
      {"rooms/board/user-7f3a/audio", true, true},
      {"rooms/board/user-7f3a/audio/mic-2", true, true},
      {"rooms/board/user-7f3a/video", false, true},
      {"rooms/board/user-7f3a/audiox", false, true},
      {"rooms/board/user-7f3a", false, true},
      {"rooms/board/intruder/audio", false, true},
      {"rooms/board/user-7f3a-b/audio", false, true},  // a longer principal is another principal
      {"rooms/lobby/user-7f3a/audio", false, false},
      {"rooms/board/user-7f3a/audio/../../x/audio", false, false},
      {"rooms/board/user-7f3a/audio/", false, false},  // an empty segment
      {"rooms/board/user-7f3a/audio/a b", false, false},
      {"rooms/board/" + std::string(300, 'a'), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!publish_refusal(scope, c.path), c.publish) << c.path;
    EXPECT_EQ(!subscribe_refusal(scope, c.path), c.subscribe) << c.path;
  }
  SessionScope deaf = scope;
  deaf.subscribe = false;
  EXPECT_TRUE(subscribe_refusal(deaf, "rooms/board/x/audio").has_value());
  EXPECT_FALSE(publish_refusal(deaf, "rooms/board/user-7f3a/audio").has_value());
  EXPECT_EQ(kind_track(MediaKind::Audio), "opus");
}

}  // namespace
}  // namespace vumo::media
