#pragma once
// Room tokens of the media relay's voice rooms: the shared registry that the
// room-token route mints into and the relay checks a dialling client against.
//
//   RoomTokenRegistry rooms;
//   std::string token = rooms.mint(RoomGrant{"board", "local-owner", {MediaKind::kAudio}, true, now + 3'600'000},
//                                  now);
//   auto grant = rooms.check(token, later);   // the grant, or "expired" / "unknown token"
//
// Promises:
//   - a token is "room_" and 16 bytes of the kernel's randomness (getrandom)
//     as 32 lowercase hex digits; there is no weaker fallback: when the kernel
//     cannot give randomness the process stops, as everywhere else;
//   - every mint first drops the grants whose expiry has passed, so tokens
//     nobody dials with do not pile up;
//   - a token is valid while `now` is before its expiry; all operations take
//     the registry's one mutex for their own duration only.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::runtime {

enum class MediaKind : uint8_t { kAudio };

struct RoomGrant {
  std::string room;
  std::string principal_id;
  std::vector<MediaKind> publish;
  bool flag = true;
  uint64_t expires_ms = 0;  // milliseconds since the Unix epoch
};

// "moq=lite;grammar=v1;media=audio" and its 64-bit FNV-1a hash, which a
// dialling client presents.
inline constexpr std::string_view kCommsSchema = "moq=lite;grammar=v1;media=audio";
uint64_t fnv1a_64(std::string_view text);

class RoomTokenRegistry {
 public:
  // Stores the grant under a fresh token (after sweeping expired grants) and
  // returns the token.
  std::string mint(RoomGrant grant, uint64_t now_ms);
  // The token's grant while it is valid; "expired" or "unknown token".
  base::Result<RoomGrant> check(std::string_view token, uint64_t now_ms) const;
  // Grants held now, expired ones not yet swept included.
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, RoomGrant, std::less<>> grants_;
};

}  // namespace vumo::runtime
