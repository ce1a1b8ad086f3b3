#pragma once
// Local accounts: new user principal ids, the e-mail rule and Argon2id
// password hashing in PHC string form (the account record, UserDbRecord, is
// in principal_records.hpp).
//
// hash_password and verify_password are slow by design (one Argon2 computation
// each): run them on a blocking pool, never on an event-loop thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/runtime/principals/principal_records.hpp"

namespace vumo::runtime::principals {

// "user-" followed by 32 lowercase hex digits of fresh OS randomness.
std::string new_user_principal_id();

// 3..254 characters, no surrounding Unicode white space, contains "@", neither
// starts nor ends with it. Nothing else is checked.
bool is_valid_email(std::string_view email);

// Argon2id v19, m=19456 KiB, t=2, p=1, 32-byte hash, 16-byte random salt.
base::Result<std::string> hash_password(std::string_view password);

// Verifies with the algorithm, version and parameters the PHC string carries.
// A string that does not parse, or any error, gives false.
bool verify_password(std::string_view password, std::string_view phc);

// The process's dummy hash, made once on first use; verifying against it makes
// a login for an unknown address cost the same as a wrong password.
const std::string& dummy_password_hash();

}  // namespace vumo::runtime::principals
