#pragma once
// The room-token registry of the voice rooms: the HTTP API's room-token route
// mints into it, the media relay sweeps it and looks dialling clients up in it.
//
//   auto rooms = std::make_shared<RoomRegistry>();
//   std::string token = mint_room_token(*rooms, RoomGrant{"board", "local-owner", {MediaKind::Audio},
//                                                         now + 3'600'000, true}, now);
//   expire_room_tokens(*rooms, later);                    // the relay, once per connection request
//   auto grant = lookup_room_token(*rooms, token, later); // the grant, or "unknown token" / "expired"
//
// Promises:
//   - a token is "room_" and 32 lowercase hex digits of 16 random bytes, read
//     fresh from /dev/urandom (the kernel's generator when that fails);
//   - a grant is live while its expiry lies after `now_ms`; a dead grant is
//     answered "expired" once and removed, "unknown token" after that;
//   - the map stays bounded while nobody dials: every mint first drops the
//     dead grants, and a principal keeps at most kMaxGrantsPerPrincipal live
//     grants (a mint beyond that drops the principal's oldest). Minting never
//     fails;
//   - one mutex guards the map, held for one map operation only, never while
//     reading randomness or formatting. Nothing is persisted.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::media {

inline constexpr size_t kMaxGrantsPerPrincipal = 16;

enum class MediaKind : uint8_t { Audio };

// "Audio": the kind's name as log lines print it.
std::string_view media_kind_name(MediaKind kind);
// "audio": the kind as clients name it (room-token reply, broadcast paths).
std::string_view media_kind_wire_name(MediaKind kind);
// "[Audio]", "[Audio, Audio]", "[]".
std::string format_media_kinds(const std::vector<MediaKind>& kinds);

struct RoomGrant {
  std::string room;
  std::string principal_id;
  std::vector<MediaKind> publish;
  int64_t expires_at_ms = 0;  // wall-clock milliseconds since the Unix epoch
  bool subscribe = true;
  friend bool operator==(const RoomGrant&, const RoomGrant&) = default;
};

class RoomRegistry {
 public:
  // `random_device` is read for every token; tests point it at a missing file.
  explicit RoomRegistry(std::string random_device = "/dev/urandom") : random_device_(std::move(random_device)) {}
  RoomRegistry(const RoomRegistry&) = delete;
  RoomRegistry& operator=(const RoomRegistry&) = delete;

  std::string mint(RoomGrant grant, int64_t now_ms);
  void expire(int64_t now_ms);
  base::Result<RoomGrant> lookup(std::string_view token, int64_t now_ms);
  // Grants held now, dead ones not yet swept included.
  size_t size() const;

 private:
  struct Entry {
    RoomGrant grant;
    uint64_t seq;  // mint order, to find a principal's oldest grant
  };
  std::string random_device_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> grants_;
  uint64_t next_seq_ = 0;
};

inline std::string mint_room_token(RoomRegistry& registry, RoomGrant grant, int64_t now_ms) {
  return registry.mint(std::move(grant), now_ms);
}
inline void expire_room_tokens(RoomRegistry& registry, int64_t now_ms) { registry.expire(now_ms); }
inline base::Result<RoomGrant> lookup_room_token(RoomRegistry& registry, std::string_view token, int64_t now_ms) {
  return registry.lookup(token, now_ms);
}

// The wall clock in milliseconds since the Unix epoch; 0 before the epoch.
int64_t wall_clock_ms();

// "room_" + 32 lowercase hex digits of 16 bytes read from `device`, or from
// the kernel's generator when the device cannot be opened or read in full.
std::string fresh_room_token(const std::string& device);

}  // namespace vumo::media
