#pragma once
// The principal registry: the engine's in-memory authority on who holds a
// valid session. Three tables behind one mutex: live sessions (by the SHA-256
// hex of the session token), each principal's revocation epoch, and mint
// references (long-lived credentials exchanged for 15-minute sessions).
//
//   auto principals = new_principal_registry(swarm_fingerprint(data_dir));
//   auto [token, record] = principals.issue_session({PrincipalKind::kUser, id}, Role::kMember, kDay, now);
//   users->persist_session(record);                      // the caller persists what it issued
//   if (auto who = principals.validate_with_role(bearer, now)) ...
//   uint64_t epoch = principals.revoke_principal(id, "operator");   // every session and mint of id dies
//
// Promises:
//   - No token is kept in the clear: tables are keyed by sha256_hex of the
//     token, and only the issuing call returns the token itself.
//   - A record carries its principal's epoch at issue; one behind the current
//     epoch is refused (epoch_revoked) and removed, so revoking is one
//     increment that also holds across a restart (restore drops such records).
//   - Every refusal is a plain "none" to the caller; the reason goes to the
//     reject hook (by default the event sink), never the token.
//   - Copies of a registry share its tables (a handle; cheap to copy). Each
//     operation holds the mutex for its table work only: hashing and token
//     making happen before, the revocation line after.
//   - All times are milliseconds since the Unix epoch; sums saturate.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/runtime/principals/principal_records.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::runtime::principals {

// ---- token digests ------------------------------------------------------------------

// 64 lowercase hex digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Compares every byte whatever the first difference (constant time for equal
// lengths); texts of different lengths are unequal. Meant for digests, whose
// length is public.
bool constant_time_equal(std::string_view a, std::string_view b);

// ---- tokens and fingerprints ----------------------------------------------------------

inline constexpr uint64_t kMintSessionLifetimeMs = 900'000;  // a redeemed mint's session: 15 minutes

// "sess_" + 64 lowercase hex digits of 32 bytes of OS randomness (69 characters).
// The process stops with "OS entropy (getrandom) unavailable" when there is none.
std::string new_session_token();

// sha256_hex of the canonical path (links and relative parts resolved; bytes
// that are not UTF-8 replaced by U+FFFD); of the path as given when it cannot
// be canonicalised.
std::string swarm_fingerprint(const std::filesystem::path& path);

// a + b, stopping at the largest value.
uint64_t saturating_add_ms(uint64_t a, uint64_t b);

// ---- refusals -------------------------------------------------------------------------

enum class AuthRejectReason : uint8_t { kExpired, kEpochRevoked, kSwarmMismatch, kUnknownToken };

// "expired", "epoch_revoked", "swarm_mismatch", "unknown_token".
std::string_view auth_reject_reason_word(AuthRejectReason reason);

struct AuthReject {
  AuthRejectReason reason = AuthRejectReason::kUnknownToken;
  std::string operation;                    // "validate", "redeem_mint", ...
  std::optional<std::string> principal_id;  // never for unknown_token
};

struct AuthRejectEvent {
  sink::Severity severity;
  sink::EventCode code;
};
// "runtime.auth.reject.<reason>": INFO for unknown_token, WARN for the others.
AuthRejectEvent auth_reject_event(AuthRejectReason reason);

// Writes the record to the process's event sink under auth_reject_event, the
// operation as detail and the principal as the (hashed) agent id.
void emit_auth_reject_to_sink(const AuthReject& reject);

struct PrincipalRegistryHooks {
  // Hears every refusal; called while the registry's mutex is held, so it
  // must only queue (the event sink does) and never call back into the registry.
  std::function<void(const AuthReject&)> on_reject = emit_auth_reject_to_sink;
  // The diagnostic log for the revocation line ("[AUTH] REVOKED ...").
  base::Log log;
};

// ---- the registry -----------------------------------------------------------------------

class PrincipalRegistry {
 public:
  explicit PrincipalRegistry(std::string swarm, PrincipalRegistryHooks hooks = {});

  // This engine's swarm fingerprint, fixed at creation.
  const std::string& swarm() const;

  // A fresh session token and its record (with `role`), registered.
  std::pair<std::string, SessionRecord> issue_session(const Principal& principal, std::optional<Role> role,
                                                      uint64_t lifetime_ms, uint64_t now_ms);
  // Registers a token the caller made (an agent's capability or terminal
  // session token), with no role.
  SessionRecord register_session(const Principal& principal, std::string_view token, uint64_t lifetime_ms,
                                 uint64_t now_ms);
  // "mint_" + a fresh session token, and its record, registered.
  std::pair<std::string, MintRecord> issue_mint_reference(const Principal& principal, std::optional<Role> role,
                                                          uint64_t lifetime_ms, uint64_t now_ms);
  std::pair<std::string, MintRecord> issue_roleless_mint_reference(const Principal& principal, uint64_t lifetime_ms,
                                                                   uint64_t now_ms);

  // The session's principal when the token names a live session of the
  // current epoch issued by this swarm (or by no recorded swarm). A session
  // past its expiry or behind its principal's epoch is removed; one of
  // another swarm is refused and kept.
  std::optional<Principal> validate(std::string_view token, uint64_t now_ms);
  // The same, with the session's role (a session without one reads as guest).
  std::optional<std::pair<Principal, Role>> validate_with_role(std::string_view token, uint64_t now_ms);

  // A new 15-minute session for a live mint reference of the current epoch,
  // with the mint's role. The reference stays redeemable until it expires or
  // its principal is revoked (then it is removed at the next attempt).
  std::optional<std::pair<std::string, SessionRecord>> redeem_mint(std::string_view reference, uint64_t now_ms);

  // Removes the session stored under `token_hash`; whether there was one.
  bool revoke_session(std::string_view token_hash);
  // Raises the principal's epoch by one and returns it (the caller persists
  // it). Its sessions and mint references fail from now on.
  uint64_t revoke_principal(std::string_view principal_id, std::string_view trigger);
  // The principal's current epoch (0 when it was never revoked).
  uint64_t principal_epoch(std::string_view principal_id) const;

  // Live sessions held, expired ones not yet removed included.
  size_t session_count() const;
  // The break-glass reset: forgets every session, mint reference and epoch.
  void clear_all_sessions();

  // Start-up hydration: the stored epochs first (overwriting), then each
  // stored session still unexpired at `now_ms` whose epoch equals its
  // principal's; the others are dropped, so a revocation made while the engine
  // was down holds.
  void restore_epochs_and_sessions(const std::vector<std::pair<std::string, uint64_t>>& epochs,
                                   const std::vector<SessionRecord>& sessions, uint64_t now_ms);
  // The stored mint references, under the same two conditions.
  void restore_mints(const std::vector<MintRecord>& mints, uint64_t now_ms);

  // Hands one refusal to the reject hook. Used by the capability token path,
  // which refuses tokens behind their agent's epoch.
  void log_auth_reject(AuthRejectReason reason, std::string_view operation,
                       std::optional<std::string_view> principal_id) const;

 private:
  struct Shared;
  std::optional<Principal> validate_as(std::string_view token, uint64_t now_ms, const char* operation, Role* role_out);
  std::shared_ptr<Shared> shared_;
};

PrincipalRegistry new_principal_registry(std::string swarm);

}  // namespace vumo::runtime::principals
