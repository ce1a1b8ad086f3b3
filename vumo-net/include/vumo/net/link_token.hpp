#pragma once
// The connect tokens of the engine's client links, minted in one place: the
// engine's HTTP API hands them to desktop clients, and the probe and the link
// tests mint theirs the same way. A token is sealed under the engine's
// netcode key for the links' protocol id and silence limit; the key itself
// never leaves the engine.
//
//   auto token = mint_link_token(key, {.client_id = random_u64(),
//                                      .user_data = session_id,
//                                      .lifetime_ms = 30'000});
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::net {

// A link silent this long is dropped; every token carries it.
inline constexpr std::chrono::milliseconds kLinkClientTimeout{15000};

struct LinkTokenRequest {
  uint64_t client_id = 0;
  std::string user_data{};        // the session id, say; may be empty
  uint64_t lifetime_ms = 30'000;  // 0 mints one that is already expired
  uint64_t now_ms = 0;            // 0: the wall clock
};

// Fails when the user data exceeds 256 bytes or libsodium cannot start.
base::Result<std::vector<uint8_t>> mint_link_token(const Key32& key, const LinkTokenRequest& request);

}  // namespace vumo::net
