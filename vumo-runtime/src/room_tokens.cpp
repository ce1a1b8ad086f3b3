#include "vumo/runtime/room_tokens.hpp"

#include <cstdint>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"

namespace vumo::runtime {

uint64_t fnv1a_64(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string RoomTokenRegistry::mint(RoomGrant grant, uint64_t now_ms) {
  uint8_t bytes[16];
  base::fill_random(bytes);  // stops the process when the kernel has no entropy to give
  std::string token = "room_" + base::to_hex(bytes);
  std::lock_guard lock(mu_);
  std::erase_if(grants_, [now_ms](const auto& entry) { return entry.second.expires_ms <= now_ms; });
  grants_[token] = std::move(grant);
  return token;
}

base::Result<RoomGrant> RoomTokenRegistry::check(std::string_view token, uint64_t now_ms) const {
  std::lock_guard lock(mu_);
  auto it = grants_.find(token);
  if (it == grants_.end()) return base::Err("unknown token");
  if (now_ms >= it->second.expires_ms) return base::Err("expired");
  return it->second;
}

size_t RoomTokenRegistry::size() const {
  std::lock_guard lock(mu_);
  return grants_.size();
}

}  // namespace vumo::runtime
