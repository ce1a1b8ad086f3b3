#pragma once
// Who may act on a board and what the store keeps about them: principal kinds
// and roles with their stored words, accounts, sessions and mint references.
// The HTTP API and the engine's durable store share these records.

#include <cstdint>
#include <optional>
#include <string>

namespace vumo::runtime::principals {

enum class PrincipalKind { kUser, kAgent, kService };
enum class Role { kOwner, kAdmin, kMember, kGuest };

const char* principal_kind_word(PrincipalKind k);
const char* role_word(Role r);
// "user", "agent", "service" -> the kind; anything else nothing.
std::optional<PrincipalKind> principal_kind_from_word(const std::string& w);
// "owner", "admin", "member" -> that role; any other word is the least
// privilege (guest). The words compare exactly.
Role role_from_word(const std::string& w);

struct Principal {
  PrincipalKind kind = PrincipalKind::kUser;
  std::string id;
};

// One account as stored. created_ms is signed because the store keeps every
// integer column as a signed 64-bit value. The role is what a login issues;
// accounts stored before roles were kept (and the seeded ones) have none and
// are owners, so an account anyone but the operator makes must be written
// with its role.
struct UserDbRecord {
  std::string principal_id;  // "user-" + 32 lowercase hex digits, or a ULID for the self-owner
  std::string email;         // exactly as given at sign-up
  std::string pw_hash;       // PHC string; empty for the password-less self-owner
  int64_t created_ms = 0;
  std::optional<Role> role = std::nullopt;
};

// The role a login issues for the account: its stored role, owner when none.
Role account_role(const UserDbRecord& user);

// The principal registry's session and mint reference.
struct SessionRecord {
  std::string token_hash;
  PrincipalKind kind = PrincipalKind::kUser;
  std::string principal_id;
  uint64_t created_ms = 0;
  uint64_t expires_ms = 0;
  uint64_t epoch = 0;
  std::optional<Role> role;
  std::optional<std::string> swarm;
};
struct MintRecord {
  std::string reference_hash;
  PrincipalKind kind = PrincipalKind::kUser;
  std::string principal_id;
  uint64_t created_ms = 0;
  uint64_t expires_ms = 0;
  uint64_t epoch = 0;
  std::optional<Role> role;
  std::optional<std::string> swarm;
};

}  // namespace vumo::runtime::principals
