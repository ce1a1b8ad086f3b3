#include "vumo/media/admission.hpp"

#include <fmt/format.h>

#include "vumo/base/encoding.hpp"

namespace vumo::media {

namespace {

// Hex after any "0x" prefixes and one "+"; none for anything else or an overflow.
std::optional<uint64_t> read_comms(std::string_view v) {
  while (v.starts_with("0x")) v.remove_prefix(2);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : v) {
    const int d = base::hex_digit_value(c);
    if (d < 0) return std::nullopt;
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return value;
}

}  // namespace

ConnectQuery parse_connect_query(std::optional<std::string_view> query) {
  ConnectQuery out;
  if (!query) return out;
  std::string_view rest = *query;
  for (;;) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (key == "token") {
        if (!value.empty()) out.token = std::string(value);
      } else if (key == "comms") {
        out.comms = read_comms(value);
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

base::Result<RoomGrant, AdmissionRefusal> admit_relay_session(RoomRegistry& registry,
                                                              std::optional<std::string_view> query, int64_t now_ms) {
  const ConnectQuery q = parse_connect_query(query);
  if (!q.comms || *q.comms != COMMS_FINGERPRINT) {
    return AdmissionRefusal{VersionMismatch{q.comms.value_or(0)}, 426};
  }
  if (!q.token) return AdmissionRefusal{Unauthorized{"no token presented"}, 401};
  auto grant = lookup_room_token(registry, *q.token, now_ms);
  if (!grant) return AdmissionRefusal{Unauthorized{grant.error()}, 401};
  return std::move(*grant);
}

std::string comms_error_text(const CommsRefusal& refusal) {
  if (const auto* m = std::get_if<VersionMismatch>(&refusal)) {
    return fmt::format(
        "comms.version_mismatch — peer comms fingerprint {:#x} != ours {:#x} ({}); client and box must ride the "
        "same comms bump",
        m->peer, COMMS_FINGERPRINT, COMMS_SCHEMA);
  }
  return fmt::format(
      "comms.unauthorized — room token missing, unknown, or expired ({}); mint one at POST "
      "/api/v1/comms/room-token",
      std::get<Unauthorized>(refusal).reason);
}

std::optional<std::string_view> url_query(std::string_view url) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  return query.substr(0, query.find('#'));
}

SessionScope session_scope(const RoomGrant& grant) {
  return SessionScope{fmt::format("rooms/{}/{}/", grant.room, grant.principal_id), fmt::format("rooms/{}/", grant.room),
                      grant.publish, grant.subscribe};
}

std::string_view kind_track(MediaKind kind) {
  switch (kind) {
    case MediaKind::Audio:
      return kAudioTrackName;
  }
  return kAudioTrackName;
}

namespace {

std::optional<std::string> malformed(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return "path length out of range";
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return "empty or dot segment";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (unsigned char c : path) {
    if (c < 0x21 || c == 0x7f) return "control or space byte";
  }
  return std::nullopt;
}

}  // namespace

std::optional<MediaKind> path_kind(const SessionScope& scope, std::string_view path) {
  if (malformed(path) || !path.starts_with(scope.publish_prefix)) return std::nullopt;
  const std::string_view rest = path.substr(scope.publish_prefix.size());
  const std::string_view segment = rest.substr(0, rest.find('/'));
  for (MediaKind kind : scope.kinds) {
    if (segment == media_kind_wire_name(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<std::string> publish_refusal(const SessionScope& scope, std::string_view path) {
  if (auto bad = malformed(path)) return *bad;
  if (!path.starts_with(scope.publish_prefix)) return "outside the publish prefix " + scope.publish_prefix;
  if (!path_kind(scope, path)) return "media kind not granted";
  return std::nullopt;
}

std::optional<std::string> subscribe_refusal(const SessionScope& scope, std::string_view path) {
  if (auto bad = malformed(path)) return *bad;
  if (!scope.subscribe) return "subscribe not granted";
  if (!path.starts_with(scope.room_prefix)) return "outside the room prefix " + scope.room_prefix;
  return std::nullopt;
}

}  // namespace vumo::media
