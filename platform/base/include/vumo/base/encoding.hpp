#pragma once
// Hashing and text encodings of bytes: SHA-256, lower-case hex, strict base64
// (standard alphabet, padded) and base64url (URL alphabet, unpadded).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::base {

using Bytes = std::vector<uint8_t>;
using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view data);
// Lower-case hex of the SHA-256 digest.
std::string sha256_hex(std::string_view data);

std::string to_hex(std::span<const uint8_t> data);
// The value of one hex digit (either case), -1 for any other character.
int hex_digit_value(char c);
// Accepts upper or lower case; refuses odd lengths and non-hex characters.
Result<Bytes> from_hex(std::string_view text);

std::string base64_encode(std::span<const uint8_t> data);
// Strict: padded to a multiple of four, no whitespace, canonical final bits.
Result<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const uint8_t> data);
// Unpadded URL alphabet; refuses padding and canonical-bit violations.
Result<Bytes> base64url_decode(std::string_view text);

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string to_string(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace vumo::base
