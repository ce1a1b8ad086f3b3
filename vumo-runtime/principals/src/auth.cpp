#include "vumo/runtime/principals/auth.hpp"

#include <argon2.h>

#include <cstdio>
#include <cstdlib>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/utf8.hpp"

namespace vumo::runtime::principals {
namespace {

constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19456;
constexpr uint32_t kParallelism = 1;
constexpr size_t kHashLen = 32;
constexpr size_t kSaltLen = 16;

}  // namespace

std::string new_user_principal_id() { return "user-" + base::to_hex(base::random_bytes(16)); }

bool is_valid_email(std::string_view email) {
  size_t chars = base::utf8_count(email);
  if (chars < 3 || chars > 254) return false;
  if (base::utf8_trim(email).size() != email.size()) return false;
  if (email.find('@') == std::string_view::npos) return false;
  return email.front() != '@' && email.back() != '@';
}

base::Result<std::string> hash_password(std::string_view password) {
  base::Bytes salt = base::random_bytes(kSaltLen);
  std::string encoded(argon2_encodedlen(kTimeCost, kMemoryKiB, kParallelism, kSaltLen, kHashLen, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kParallelism, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashLen, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return base::Err(argon2_error_message(rc));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(std::string_view password, std::string_view phc) {
  argon2_type type;
  if (phc.starts_with("$argon2id$"))
    type = Argon2_id;
  else if (phc.starts_with("$argon2i$"))
    type = Argon2_i;
  else if (phc.starts_with("$argon2d$"))
    type = Argon2_d;
  else
    return false;
  std::string encoded(phc);  // the library wants a NUL-terminated string
  return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

const std::string& dummy_password_hash() {
  static const std::string hash = [] {
    auto h = hash_password(base::to_hex(base::random_bytes(32)));
    if (!h) {
      std::fputs("dummy hash\n", stderr);
      std::abort();
    }
    return *h;
  }();
  return hash;
}

}  // namespace vumo::runtime::principals
