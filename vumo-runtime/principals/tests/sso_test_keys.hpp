#pragma once
// Ed25519 keys and control JWTs for the single sign-on tests, signed with
// libsodium the way the control plane signs them.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/base/encoding.hpp"

namespace vumo::runtime::principals::sso_test {

struct TestKey {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string x() const { return base::base64url_encode(pk); }
};

inline std::string b64(std::string_view text) { return base::base64url_encode(base::as_bytes(text)); }

// header.payload.signature over the texts as given.
inline std::string sign_texts(const TestKey& key, std::string_view header, std::string_view payload) {
  const std::string input = b64(header) + "." + b64(payload);
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                       key.sk.data());
  return input + "." + base::base64url_encode(sig);
}

inline std::string sign_jwt(const TestKey& key, const nlohmann::json& header, const nlohmann::json& payload) {
  return sign_texts(key, header.dump(), payload.dump());
}

}  // namespace vumo::runtime::principals::sso_test
