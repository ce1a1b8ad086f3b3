#include "vumo/netlink/connect_token.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "vumo/base/random.hpp"
#include "little_endian.hpp"

namespace vumo::netlink {

namespace {

constexpr std::array<uint8_t, 8> kVersionTag = {'v', 'u', 'm', 'o', '-', 'c', 't', 0x01};

constexpr size_t kPublicBytes = 32;  // tag, protocol id, create, expire: the associated data
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kMacBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kPrivateBytes = 8 + 4 + kUserDataBytes;
constexpr size_t kSealedOffset = kPublicBytes + kNonceBytes;

static_assert(kNonceBytes == 24 && kMacBytes == 16 && kNonceBytes == std::tuple_size_v<TokenNonce>);
static_assert(kConnectKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kSealedOffset + kPrivateBytes + kMacBytes == kConnectTokenBytes);

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Wipes the plain private part, which holds the user data, when it goes.
struct PrivatePart {
  std::array<uint8_t, kPrivateBytes> bytes{};
  PrivatePart() = default;
  PrivatePart(const PrivatePart&) = delete;
  PrivatePart& operator=(const PrivatePart&) = delete;
  ~PrivatePart() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::optional<UserData> pack_user_data(std::string_view text) {
  if (text.empty() || text.size() > kUserDataBytes) return std::nullopt;
  UserData out{};
  std::memcpy(out.data(), text.data(), text.size());
  return out;
}

base::Result<std::vector<uint8_t>> mint_connect_token(const ConnectKey& key, const ConnectGrant& grant, uint64_t now_ms,
                                                      uint64_t lifetime_ms) {
  if (lifetime_ms == 0) return base::Err("connect token lifetime must not be zero");
  if (!sodium_ready()) return base::Err("libsodium could not start");
  const uint64_t expire_ms = now_ms > std::numeric_limits<uint64_t>::max() - lifetime_ms
                                 ? std::numeric_limits<uint64_t>::max()
                                 : now_ms + lifetime_ms;

  std::vector<uint8_t> token(kConnectTokenBytes, 0);
  std::copy(kVersionTag.begin(), kVersionTag.end(), token.begin());
  put_le<uint64_t>(&token[8], grant.protocol_id);
  put_le<uint64_t>(&token[16], now_ms);
  put_le<uint64_t>(&token[24], expire_ms);
  base::fill_random(std::span<uint8_t>(&token[kPublicBytes], kNonceBytes));

  PrivatePart plain;
  put_le<uint64_t>(&plain.bytes[0], grant.client_id);
  put_le<uint32_t>(&plain.bytes[8], grant.timeout_seconds);
  std::copy(grant.user_data.begin(), grant.user_data.end(), plain.bytes.begin() + 12);

  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(&token[kSealedOffset], &sealed_len, plain.bytes.data(),
                                                 plain.bytes.size(), token.data(), kPublicBytes, nullptr,
                                                 &token[kPublicBytes], key.data()) != 0 ||
      sealed_len != kPrivateBytes + kMacBytes) {
    return base::Err("sealing the connect token failed");
  }
  return token;
}

const char* connect_token_refusal_text(ConnectTokenRefusal r) {
  switch (r) {
    case ConnectTokenRefusal::kMalformed:
      return "malformed connect token";
    case ConnectTokenRefusal::kUnknownVersion:
      return "unknown connect token version";
    case ConnectTokenRefusal::kNotAuthentic:
      return "connect token is not authentic";
    case ConnectTokenRefusal::kWrongProtocol:
      return "connect token is for another protocol";
    case ConnectTokenRefusal::kExpired:
      return "connect token expired";
    case ConnectTokenRefusal::kNoCrypto:
      return "libsodium could not start";
  }
  return "connect token refused";
}

base::Result<OpenedConnectToken, ConnectTokenRefusal> open_connect_token(std::span<const uint8_t> token,
                                                                         const ConnectKey& key, uint64_t protocol_id,
                                                                         uint64_t now_ms) {
  if (token.size() != kConnectTokenBytes) return ConnectTokenRefusal::kMalformed;
  if (!std::equal(kVersionTag.begin(), kVersionTag.end(), token.begin())) return ConnectTokenRefusal::kUnknownVersion;
  if (!sodium_ready()) return ConnectTokenRefusal::kNoCrypto;

  // The seal is checked before any public field is believed: an altered
  // protocol id or expiry is reported as what it is, a forgery.
  PrivatePart plain;
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.bytes.data(), &plain_len, nullptr, &token[kSealedOffset],
                                                 kPrivateBytes + kMacBytes, token.data(), kPublicBytes,
                                                 &token[kPublicBytes], key.data()) != 0 ||
      plain_len != kPrivateBytes) {
    return ConnectTokenRefusal::kNotAuthentic;
  }
  if (get_le<uint64_t>(&token[8]) != protocol_id) return ConnectTokenRefusal::kWrongProtocol;
  OpenedConnectToken out;
  out.create_ms = get_le<uint64_t>(&token[16]);
  out.expire_ms = get_le<uint64_t>(&token[24]);
  if (now_ms >= out.expire_ms) return ConnectTokenRefusal::kExpired;
  std::copy_n(token.begin() + kPublicBytes, kNonceBytes, out.nonce.begin());
  out.client_id = get_le<uint64_t>(&plain.bytes[0]);
  out.timeout_seconds = get_le<uint32_t>(&plain.bytes[8]);
  std::copy_n(plain.bytes.begin() + 12, kUserDataBytes, out.user_data.begin());
  return out;
}

SpentTokens::Spend SpentTokens::spend(const OpenedConnectToken& token, uint64_t now_ms) {
  prune(now_ms);
  Key key{token.client_id, token.nonce};
  if (spent_.count(key)) return Spend::kReused;
  if (spent_.size() >= capacity_) return Spend::kFull;
  spent_.emplace(key, token.expire_ms);
  by_expiry_.emplace(token.expire_ms, key);
  return Spend::kFirstUse;
}

void SpentTokens::unspend(const OpenedConnectToken& token) {
  auto it = spent_.find(Key{token.client_id, token.nonce});
  if (it == spent_.end()) return;
  auto [first, last] = by_expiry_.equal_range(it->second);
  for (auto e = first; e != last; ++e) {
    if (e->second == it->first) {
      by_expiry_.erase(e);
      break;
    }
  }
  spent_.erase(it);
}

// A token is refused from its expire time on, so from then on it need not
// be remembered.
void SpentTokens::prune(uint64_t now_ms) {
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now_ms) {
    spent_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
  }
}

}  // namespace vumo::netlink
