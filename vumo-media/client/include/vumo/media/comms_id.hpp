#pragma once
// The voice schema both ends speak: the engine hands its fingerprint out
// with every room token, the relay checks it at connect, and a client built
// from this tree carries the same one.

#include <cstdint>
#include <string_view>

namespace vumo::media {

inline constexpr std::string_view COMMS_SCHEMA = "moq=lite;grammar=v1;media=audio";

// 64-bit FNV-1a of the bytes.
constexpr uint64_t fnv1a_64(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
inline constexpr uint64_t COMMS_FINGERPRINT = fnv1a_64(COMMS_SCHEMA);
static_assert(COMMS_FINGERPRINT == 0xbd7e919f20d509e5ULL);

// The one track an audio broadcast carries.
inline constexpr std::string_view kAudioTrackName = "opus";

}  // namespace vumo::media
