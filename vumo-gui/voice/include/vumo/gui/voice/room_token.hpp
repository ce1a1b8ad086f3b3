#pragma once
// Entering the board's voice room: the engine's room token, the schema this
// build speaks, the relay address the token opens, and the broadcast paths
// of the room's participants.
//
//   auto token = fetch_room_token(http, "http://127.0.0.1:7777", engine_session);
//   if (!token) status("comms.unauthorized — " + token.error());
//   auto url = relay_connect_address(token->relay_url, token->token, token->comms_id);
//
// The bearer is the engine's own session or key for this engine, never the
// control plane's access token; neither the bearer nor the room token is
// ever written to a log line.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/media/comms_id.hpp"

namespace vumo::gui::voice {

inline constexpr uint64_t BUILD_COMMS_ID = media::COMMS_FINGERPRINT;
inline constexpr std::string_view kBoardRoom = "board";
inline constexpr std::string_view kAudioTrack = media::kAudioTrackName;

struct RoomTokenResp {
  std::string token;
  std::string relay_url;
  uint64_t comms_id = 0;
  std::string principal_id;
  std::string relay_cert_sha256;  // lowercase hex SHA-256 of the relay certificate's DER
  bool operator==(const RoomTokenResp&) const = default;
};

// The answer's body as JSON; the reader's message on failure.
base::Result<RoomTokenResp> parse_room_token(std::string_view body);

// POST {base without trailing "/"}/api/v1/comms/room-token with the bearer,
// 5 s; "mint refused: HTTP 401 Unauthorized", "mint body unreadable: ..." or
// the HTTP client's text on failure.
base::Result<RoomTokenResp> fetch_room_token(common::HttpClient& http, std::string_view base_url,
                                             std::string_view bearer, std::stop_token cancel = {});

// relay_url with "token" and "comms" (0x + lowercase hex) appended after any
// query it holds, form-encoded; the URL parser's message when it is not an
// absolute URL.
base::Result<std::string> relay_connect_address(std::string_view relay_url, std::string_view token, uint64_t comms_id);

// "rooms/<room>/<principal>/audio".
std::string room_audio_path(std::string_view room, std::string_view principal);

struct RoomAudioPath {
  std::string room;
  std::string principal;
  bool operator==(const RoomAudioPath&) const = default;
};
// The room and principal of an audio broadcast path; none for any other path.
std::optional<RoomAudioPath> parse_room_path(std::string_view path);

}  // namespace vumo::gui::voice
