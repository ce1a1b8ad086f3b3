#pragma once
// Sealed values: secrets kept in files the engine writes (the vault's rows,
// the webhook secrets and fetch header values of the board's snapshot) are
// sealed with ChaCha20-Poly1305-IETF (RFC 8439: 12-byte random nonce,
// 16-byte tag, no associated data) under the 32-byte vault key.
//
// A sealed text is one printable word that any TOML or JSON reader takes as
// a plain string and that says what it is:
//
//   "sealed:v1:" + base64(nonce || ciphertext || tag)
//
//   SecretKey key(bytes);
//   Result<std::string> s = seal_text(key, "hunter2");   // "sealed:v1:..."
//   is_sealed_text(*s);                                   // true
//   Result<std::string> p = open_sealed_text(key, *s);    // "hunter2"
//
// A wrong key and a changed byte fail alike; nothing here logs a value or
// the key.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vumo/base/encoding.hpp"
#include "vumo/base/result.hpp"

namespace vumo::core {

// The vault key. Every copy is wiped (sodium_memzero) when it goes.
class SecretKey {
 public:
  static constexpr size_t kSize = 32;
  SecretKey() = default;
  explicit SecretKey(const std::array<uint8_t, kSize>& bytes) : bytes_(bytes) {}
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { wipe(); }
  const uint8_t* data() const { return bytes_.data(); }
  void wipe();

 private:
  std::array<uint8_t, kSize> bytes_{};
};

inline constexpr size_t kSealNonceBytes = 12;
inline constexpr size_t kSealTagBytes = 16;

// Plaintext sealed under a fresh random nonce: the ciphertext carries the tag
// at its end.
struct SealedBytes {
  std::array<uint8_t, kSealNonceBytes> nonce{};
  base::Bytes ciphertext;
};
base::Result<SealedBytes> seal_bytes(const SecretKey& key, std::span<const uint8_t> plaintext);
// Fails for a ciphertext shorter than the tag, a wrong key or any changed byte.
base::Result<base::Bytes> open_bytes(const SecretKey& key, std::span<const uint8_t, kSealNonceBytes> nonce,
                                     std::span<const uint8_t> ciphertext);

inline constexpr std::string_view kSealedTextPrefix = "sealed:v1:";

base::Result<std::string> seal_text(const SecretKey& key, std::string_view plaintext);
// The prefix followed by strict base64 of at least nonce and tag: a text
// that may have been sealed, whatever key sealed it.
bool is_sealed_text(std::string_view text);
// Fails for a text that is not sealed (is_sealed_text), a wrong key or a
// changed byte; the plaintext must be UTF-8 (it was a text).
base::Result<std::string> open_sealed_text(const SecretKey& key, std::string_view sealed);

// What one read or write of a file does with the secret values it holds.
// With a key, values are written sealed and sealed values are opened on
// reading; a sealed value the key does not open is read and written as it
// stands (kept for the key that sealed it). Without a key every value is
// read and written as it stands. The counts tell the caller what it met.
// One instance per read or write: the counts are not shared across threads.
struct SecretSealing {
  const SecretKey* key = nullptr;
  size_t read_plain = 0;     // values found unsealed (a file from before sealing)
  size_t read_unopened = 0;  // sealed values the key did not open, or any when there is no key
  size_t written_plain = 0;  // values written unsealed (no key)
};

// The value as a file holds it (used by the codecs of secret fields).
base::Result<std::string> read_secret_value(std::string text, SecretSealing* sealing);
base::Result<std::string> write_secret_value(const std::string& value, SecretSealing* sealing);

}  // namespace vumo::core
