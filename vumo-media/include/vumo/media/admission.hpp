#pragma once
// Who may join a voice room on the relay, and where an admitted session may
// publish and look.
//
//   auto verdict = admit_relay_session(registry, "token=room_ab..&comms=bd7e919f20d509e5", wall_clock_ms());
//   if (!verdict) log.warn("[media] {}", comms_error_text(verdict.error().refusal));  // status 401 or 426
//   else scope = session_scope(*verdict);  // rooms/board/<principal>/ and rooms/board/
//
// Promises:
//   - the fingerprint is checked before the token: a peer of another schema
//     hears 426 even without a token;
//   - admission touches the registry only through one lookup;
//   - the track-path grammar (grammar=v1) is kept by scoping: a session
//     publishes only below rooms/<room>/<its principal>/, and there only
//     broadcasts whose next segment names a media kind of its grant
//     ("audio"); it receives only what is published below rooms/<room>/.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vumo/base/result.hpp"
#include "vumo/media/comms_id.hpp"
#include "vumo/media/registry.hpp"

namespace vumo::media {

struct ConnectQuery {
  std::optional<std::string> token;
  std::optional<uint64_t> comms;  // absent when missing or unreadable
  friend bool operator==(const ConnectQuery&, const ConnectQuery&) = default;
};

// Splits at "&", keeps the keys "token" and "comms" (exact bytes); the last
// non-empty token and the last comms piece count. comms is hex, either case,
// after any number of leading "0x" and one optional "+". Values are not
// percent-decoded. Never fails.
ConnectQuery parse_connect_query(std::optional<std::string_view> query);

struct Unauthorized {
  std::string reason;  // "no token presented", "unknown token", "expired"
  friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
};
struct VersionMismatch {
  uint64_t peer = 0;  // 0 when comms was absent or unreadable
  friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
using CommsRefusal = std::variant<Unauthorized, VersionMismatch>;

struct AdmissionRefusal {
  CommsRefusal refusal;
  uint16_t status = 0;  // 401 or 426
};

base::Result<RoomGrant, AdmissionRefusal> admit_relay_session(RoomRegistry& registry,
                                                              std::optional<std::string_view> query, int64_t now_ms);

// The refusal's log text (without the "[media] " tag).
std::string comms_error_text(const CommsRefusal& refusal);

// The query part of a request URL ("" after a bare "?"), none without "?".
// A fragment is not part of it.
std::optional<std::string_view> url_query(std::string_view url);

// Where an admitted session may publish and what it may receive.
struct SessionScope {
  std::string publish_prefix;  // "rooms/<room>/<principal>/"
  std::string room_prefix;     // "rooms/<room>/"
  std::vector<MediaKind> kinds;
  bool subscribe = true;
};
SessionScope session_scope(const RoomGrant& grant);

// The track each media kind's broadcast carries ("opus" for audio).
std::string_view kind_track(MediaKind kind);

// Why the session may not publish a broadcast at `path`, or none when it may:
// the path lies below the publish prefix, its next segment names one of the
// grant's kinds, and it is a well-formed path (no empty segment, no "." or
// "..", no bytes below 0x21 or 0x7f, at most kMaxPathBytes).
inline constexpr size_t kMaxPathBytes = 256;
std::optional<std::string> publish_refusal(const SessionScope& scope, std::string_view path);
// The same for receiving: below the room prefix and subscribe granted.
std::optional<std::string> subscribe_refusal(const SessionScope& scope, std::string_view path);
// The kind that a publishable path names (none for a path publish_refusal refuses).
std::optional<MediaKind> path_kind(const SessionScope& scope, std::string_view path);

}  // namespace vumo::media
