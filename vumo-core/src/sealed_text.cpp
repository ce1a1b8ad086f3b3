#include "vumo/core/sealed_text.hpp"

#include <sodium.h>

#include "vumo/base/utf8.hpp"

namespace vumo::core {

static_assert(kSealNonceBytes == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
static_assert(kSealTagBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(SecretKey::kSize == crypto_aead_chacha20poly1305_ietf_KEYBYTES);

namespace {

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

base::Result<SealedBytes> seal_bytes(const SecretKey& key, std::span<const uint8_t> plaintext) {
  if (!sodium_ready()) return base::Err("secret encryption failed");
  SealedBytes out;
  randombytes_buf(out.nonce.data(), out.nonce.size());  // the kernel's CSPRNG; libsodium aborts rather than fail
  out.ciphertext.resize(plaintext.size() + kSealTagBytes);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.ciphertext.data(), &len, plaintext.data(), plaintext.size(),
                                                nullptr, 0, nullptr, out.nonce.data(), key.data()) != 0) {
    return base::Err("secret encryption failed");
  }
  out.ciphertext.resize(len);
  return out;
}

base::Result<base::Bytes> open_bytes(const SecretKey& key, std::span<const uint8_t, kSealNonceBytes> nonce,
                                     std::span<const uint8_t> ciphertext) {
  if (!sodium_ready() || ciphertext.size() < kSealTagBytes) return base::Err("secret decryption failed");
  base::Bytes plain(ciphertext.size() - kSealTagBytes);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, ciphertext.data(), ciphertext.size(),
                                                nullptr, 0, nonce.data(), key.data()) != 0) {
    return base::Err("secret decryption failed");
  }
  plain.resize(len);
  return plain;
}

namespace {

// The nonce and ciphertext of a sealed text, none for any other text.
base::Result<base::Bytes> sealed_body(std::string_view text) {
  if (!text.starts_with(kSealedTextPrefix)) return base::Err("not a sealed text");
  auto body = base::base64_decode(text.substr(kSealedTextPrefix.size()));
  if (!body) return std::move(body).take_error();
  if (body->size() < kSealNonceBytes + kSealTagBytes) return base::Err("sealed text too short");
  return body;
}

}  // namespace

base::Result<std::string> seal_text(const SecretKey& key, std::string_view plaintext) {
  auto sealed = seal_bytes(key, base::as_bytes(plaintext));
  if (!sealed) return std::move(sealed).take_error();
  base::Bytes body(sealed->nonce.begin(), sealed->nonce.end());
  body.insert(body.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return std::string(kSealedTextPrefix) + base::base64_encode(body);
}

bool is_sealed_text(std::string_view text) { return sealed_body(text).ok(); }

base::Result<std::string> open_sealed_text(const SecretKey& key, std::string_view sealed) {
  auto body = sealed_body(sealed);
  if (!body) return std::move(body).take_error();
  const std::span<const uint8_t> all(*body);
  auto plain = open_bytes(key, all.first<kSealNonceBytes>(), all.subspan(kSealNonceBytes));
  if (!plain) return std::move(plain).take_error();
  std::string text = base::to_string(*plain);
  sodium_memzero(plain->data(), plain->size());
  if (!base::utf8_valid(text)) return base::Err("sealed value is not a text");
  return text;
}

base::Result<std::string> read_secret_value(std::string text, SecretSealing* sealing) {
  if (sealing == nullptr) return text;
  if (!is_sealed_text(text)) {
    ++sealing->read_plain;
    return text;
  }
  if (sealing->key != nullptr) {
    if (auto plain = open_sealed_text(*sealing->key, text)) return std::move(*plain);
  }
  ++sealing->read_unopened;
  return text;
}

base::Result<std::string> write_secret_value(const std::string& value, SecretSealing* sealing) {
  if (sealing == nullptr) return value;
  if (sealing->key == nullptr) {
    if (!is_sealed_text(value)) ++sealing->written_plain;
    return value;
  }
  // A sealed value this key cannot open came from a file sealed under another
  // key: it stays as it is, for that key. One this key opens is a value that
  // merely looks sealed, and is sealed like any other (read back, it opens
  // to itself).
  if (is_sealed_text(value) && !open_sealed_text(*sealing->key, value)) return value;
  return seal_text(*sealing->key, value);
}

}  // namespace vumo::core
