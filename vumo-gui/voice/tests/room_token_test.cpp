// Entering the room: the room-token request against a stand-in engine, the
// relay address it opens, the broadcast paths, and the status texts of the
// relay's refusals and closes.
#include <gtest/gtest.h>

#include "support/stub_http_server.hpp"
#include "vumo/gui/voice/room_token.hpp"
#include "vumo/gui/voice/status_texts.hpp"

namespace vumo::gui::voice {
namespace {

using testing::StubHttpServer;
using testing::StubReply;

constexpr const char* kTokenBody =
    R"({"comms_id":13654511232870582757,"comms_schema":"moq=lite;grammar=v1;media=audio","expires_in_ms":3600000,)"
    R"("principal_id":"local-owner","publish":["audio"],"relay_cert_sha256":"ab12","relay_url":"https://127.0.0.1:4443",)"
    R"("room":"board","token":"room_0123"})";

TEST(GuiVoice, TheRoomTokenRequestAndItsFailures) {
  StubHttpServer stub;
  stub.on("POST", "/api/v1/comms/room-token", StubReply{200, kTokenBody});
  stub.start();
  auto http = common::curl_http_client();

  auto ok = fetch_room_token(*http, stub.url() + "//", "sess_secret");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (RoomTokenResp{"room_0123", "https://127.0.0.1:4443", BUILD_COMMS_ID, "local-owner", "ab12"}));
  ASSERT_EQ(stub.seen().size(), 1u);
  EXPECT_EQ(stub.seen()[0].path, "/api/v1/comms/room-token");
  EXPECT_EQ(stub.seen()[0].headers.at("Authorization"), "Bearer sess_secret");
  EXPECT_EQ(stub.seen()[0].body, "");

  const struct {
    StubReply reply;
    std::string error;
  } cases[] = {
      {{401, R"({"error":"comms.unauthorized"})"}, "mint refused: HTTP 401 Unauthorized"},
      {{501, R"({"error":"comms.unavailable"})"}, "mint refused: HTTP 501 Not Implemented"},
      {{432, ""}, "mint refused: HTTP 432 <unknown status code>"},
      {{599, ""}, "mint refused: HTTP 599 <unknown status code>"},
      {{200, R"({"token":"t","relay_url":"u","principal_id":"p","relay_cert_sha256":"x"})"},
       "mint body unreadable: missing field `comms_id`"},
      {{200, R"({"token":"t","relay_url":"u","comms_id":"31","principal_id":"p","relay_cert_sha256":"x"})"},
       "mint body unreadable: field `comms_id`"},
      {{200, "not json"}, "mint body unreadable: "},
  };
  for (const auto& c : cases) {
    stub.on("POST", "/api/v1/comms/room-token", c.reply);
    auto got = fetch_room_token(*http, stub.url(), "k");
    ASSERT_FALSE(got) << c.error;
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
  }
  EXPECT_EQ(token_failure_text("mint refused: HTTP 401 Unauthorized"),
            "comms.unauthorized \u2014 mint refused: HTTP 401 Unauthorized");
  EXPECT_EQ(version_mismatch_text(31),
            "comms.version_mismatch \u2014 box speaks 1f, this build bd7e919f20d509e5; update one side");
}

TEST(GuiVoice, TheRelayAddressKeepsItsQueryAndAddsTokenAndComms) {
  const struct {
    std::string relay, token, want;
  } cases[] = {
      {"https://127.0.0.1:4443", "room_ab", "https://127.0.0.1:4443?token=room_ab&comms=0xbd7e919f20d509e5"},
      {"https://127.0.0.1:4443/?region=eu", "room_ab",
       "https://127.0.0.1:4443/?region=eu&token=room_ab&comms=0xbd7e919f20d509e5"},
      {"https://h:1/", "a b&c=d", "https://h:1/?token=a+b%26c%3Dd&comms=0xbd7e919f20d509e5"},
  };
  for (const auto& c : cases) {
    auto got = relay_connect_address(c.relay, c.token, BUILD_COMMS_ID);
    ASSERT_TRUE(got) << c.relay;
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(*relay_connect_address("https://h:1", "t", 31), "https://h:1?token=t&comms=0x1f");
  EXPECT_FALSE(relay_connect_address("127.0.0.1:4443 nope", "t", 1));
}

TEST(GuiVoice, RoomAudioPathsAreParsedExactly) {
  EXPECT_EQ(room_audio_path("board", "alice"), "rooms/board/alice/audio");
  const struct {
    const char* path;
    std::optional<RoomAudioPath> want;
  } cases[] = {
      {"rooms/board/alice/audio", RoomAudioPath{"board", "alice"}},
      {"rooms/other/usr_1/audio", RoomAudioPath{"other", "usr_1"}},
      {"rooms/board/alice/video", std::nullopt},
      {"rooms/board/alice/chat", std::nullopt},
      {"rooms/board/alice", std::nullopt},
      {"rooms/board/alice/audio/extra", std::nullopt},
      {"rooms//alice/audio", std::nullopt},
      {"rooms/board//audio", std::nullopt},
      {"room/board/alice/audio", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_room_path(c.path), c.want) << c.path;
}

TEST(GuiVoice, RefusalTextsFollowTheRelaysCloseCode) {
  using media::RelayClose;
  const struct {
    RelayClose close;
    bool pin;
    std::string dial, closed;
  } cases[] = {
      {{401, true, "Unauthorized"},
       false,
       "comms.unauthorized \u2014 the box refused this session's claims",
       "comms.unauthorized \u2014 session closed by the relay"},
      {{426, true, "Upgrade Required"},
       false,
       "comms.version_mismatch \u2014 the relay refused this build's schema",
       "comms.version_mismatch \u2014 session closed by the relay"},
      {{408, true, "Request Timeout"},
       false,
       "comms.unreachable \u2014 relay closed the session: 408 Request Timeout",
       "voice disconnected \u2014 relay closed the session: 408 Request Timeout"},
      {{0, true, "server shutdown"},
       false,
       "comms.unreachable \u2014 the relay shut down (server shutdown)",
       "voice disconnected \u2014 the relay shut down (server shutdown)"},
      // Digits in a transport's message are not a close code.
      {{0, false, "no route to 127.0.0.1 port 4401 (426 tries)"},
       false,
       "comms.unreachable \u2014 no route to 127.0.0.1 port 4401 (426 tries)",
       "voice disconnected \u2014 no route to 127.0.0.1 port 4401 (426 tries)"},
      {{401, false, "transport code 401"},
       false,
       "comms.unreachable \u2014 transport code 401",
       "voice disconnected \u2014 transport code 401"},
      {{0, false, "certificate pin mismatch"},
       true,
       std::string(kPinMismatchText),
       "voice disconnected \u2014 certificate pin mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dial_failure_text(c.close, c.pin), c.dial) << c.close.reason;
    EXPECT_EQ(session_closed_text(c.close), c.closed) << c.close.reason;
  }
}

}  // namespace
}  // namespace vumo::gui::voice
