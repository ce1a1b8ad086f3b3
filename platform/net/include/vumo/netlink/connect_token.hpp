#pragma once
// Connect tokens: what a server hands a client so the client may open one
// link to it. The server mints a token under its 32-byte connect key; the
// client passes the token on unread (it cannot open it); the server's link
// acceptor opens it with the same key and learns the client id it assigned,
// the link's time-out and 256 bytes of user data (a session id, say).
//
//   auto data = pack_user_data(session);               // none: does not fit
//   auto token = mint_connect_token(key, {.protocol_id = kProto,
//                                         .client_id = next_id(),
//                                         .timeout_seconds = 15,
//                                         .user_data = data.value_or(UserData{})},
//                                   now_ms, 30'000);
//   ...
//   auto opened = open_connect_token(bytes, key, kProto, now_ms);
//   if (!opened) refuse(connect_token_refusal_text(opened.error()));
//
// Layout, version 1 (340 bytes, integers little-endian):
//
//   offset size  field
//        0    8  version tag: "vumo-ct" followed by the byte 0x01
//        8    8  protocol id
//       16    8  create time, milliseconds since the Unix epoch
//       24    8  expire time, milliseconds since the Unix epoch
//       32   24  nonce (random per token)
//       56  284  sealed part: XChaCha20-Poly1305 (IETF) under the connect key
//                and the nonce, over
//                  client id (8) | time-out in seconds (4) | user data (256)
//                followed by the 16-byte tag
//
// The associated data of the seal is bytes 0..31 (tag, protocol id, create
// and expire time), so a change to any byte of the token, public part
// included, makes it fail to open. A later layout takes another version tag.
//
// Promises: minting draws a fresh nonce from the kernel for every token;
// opening checks, in this order, the size and version tag, the seal, the
// protocol id and the expiry (a token is expired from its expire time on),
// and hands out nothing of a token that fails. A token may be presented
// more than once until it expires: an acceptor that must refuse a second use
// keeps the nonces it accepted until their expire time (SpentTokens).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::netlink {

inline constexpr size_t kUserDataBytes = 256;
inline constexpr size_t kConnectKeyBytes = 32;
inline constexpr size_t kConnectTokenBytes = 340;

using UserData = std::array<uint8_t, kUserDataBytes>;
using ConnectKey = std::array<uint8_t, kConnectKeyBytes>;
using TokenNonce = std::array<uint8_t, 24>;

// `text` at the start of the user data, the rest zero; none when the text is
// empty or longer than 256 bytes.
std::optional<UserData> pack_user_data(std::string_view text);

// What the server vouches for in a token.
struct ConnectGrant {
  uint64_t protocol_id = 0;
  uint64_t client_id = 0;        // assigned by the server
  uint32_t timeout_seconds = 0;  // the link's silence limit
  UserData user_data{};
};

// A sealed token that lives from `now_ms` for `lifetime_ms` (the expire time
// saturates at the largest time). Fails with "connect token lifetime must
// not be zero", or when libsodium cannot start.
base::Result<std::vector<uint8_t>> mint_connect_token(const ConnectKey& key, const ConnectGrant& grant, uint64_t now_ms,
                                                      uint64_t lifetime_ms);

struct OpenedConnectToken {
  uint64_t client_id = 0;
  uint32_t timeout_seconds = 0;
  UserData user_data{};
  uint64_t create_ms = 0;
  uint64_t expire_ms = 0;
  TokenNonce nonce{};  // tells this token from every other minted
};

enum class ConnectTokenRefusal : uint8_t {
  kMalformed,       // not the size of a token
  kUnknownVersion,  // a version tag this build does not read
  kNotAuthentic,    // another key, or any byte changed
  kWrongProtocol,   // minted for another protocol id
  kExpired,         // now at or past the expire time
  kNoCrypto,        // libsodium could not start
};

// A short text for logs: "malformed connect token", ...
const char* connect_token_refusal_text(ConnectTokenRefusal r);

base::Result<OpenedConnectToken, ConnectTokenRefusal> open_connect_token(std::span<const uint8_t> token,
                                                                         const ConnectKey& key, uint64_t protocol_id,
                                                                         uint64_t now_ms);

// The opened tokens an acceptor has let in, each kept (by client id and
// nonce) until its expire time, so that the same token presented again is
// refused. Expired entries go as later tokens are spent. Memory is bounded:
// with `capacity` unexpired tokens kept, spend() answers kFull rather than
// forget one early and let it in twice.
class SpentTokens {
 public:
  explicit SpentTokens(size_t capacity = 65536) : capacity_(capacity) {}
  enum class Spend { kFirstUse, kReused, kFull };
  Spend spend(const OpenedConnectToken& token, uint64_t now_ms);
  // The admission it was spent for failed before the client was let in.
  void unspend(const OpenedConnectToken& token);
  size_t size() const { return spent_.size(); }

 private:
  using Key = std::pair<uint64_t, TokenNonce>;
  void prune(uint64_t now_ms);

  size_t capacity_;
  std::map<Key, uint64_t> spent_;  // -> expire time
  std::multimap<uint64_t, Key> by_expiry_;
};

}  // namespace vumo::netlink
