#include "vumo/runtime/principals/principal.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/utf8.hpp"

namespace vumo::runtime::principals {

// ---- token digests ------------------------------------------------------------------

std::string sha256_hex(std::string_view bytes) { return base::sha256_hex(bytes); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- tokens and fingerprints ----------------------------------------------------------

std::string new_session_token() { return "sess_" + base::to_hex(base::random_bytes(32)); }

std::string swarm_fingerprint(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  const std::string& text = ec ? path.native() : canonical.native();
  return base::sha256_hex(base::utf8_lossy(text));
}

uint64_t saturating_add_ms(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// ---- refusals -------------------------------------------------------------------------

std::string_view auth_reject_reason_word(AuthRejectReason reason) {
  switch (reason) {
    case AuthRejectReason::kExpired:
      return "expired";
    case AuthRejectReason::kEpochRevoked:
      return "epoch_revoked";
    case AuthRejectReason::kSwarmMismatch:
      return "swarm_mismatch";
    case AuthRejectReason::kUnknownToken:
      return "unknown_token";
  }
  return "unknown_token";
}

AuthRejectEvent auth_reject_event(AuthRejectReason reason) {
  switch (reason) {
    case AuthRejectReason::kExpired:
      return {sink::Severity::Warn, sink::EventCode::RuntimeAuthRejectExpired};
    case AuthRejectReason::kEpochRevoked:
      return {sink::Severity::Warn, sink::EventCode::RuntimeAuthRejectEpochRevoked};
    case AuthRejectReason::kSwarmMismatch:
      return {sink::Severity::Warn, sink::EventCode::RuntimeAuthRejectSwarmMismatch};
    case AuthRejectReason::kUnknownToken:
      break;
  }
  return {sink::Severity::Info, sink::EventCode::RuntimeAuthRejectUnknownToken};
}

void emit_auth_reject_to_sink(const AuthReject& reject) {
  const AuthRejectEvent event = auth_reject_event(reject.reason);
  sink::Fields fields;
  fields.detail = reject.operation;
  fields.agent_id = reject.principal_id;
  sink::sink_emit(event.severity, event.code, std::move(fields));
}

// ---- the registry -----------------------------------------------------------------------

struct PrincipalRegistry::Shared {
  std::string swarm;
  PrincipalRegistryHooks hooks;
  mutable std::mutex mu;
  std::unordered_map<std::string, SessionRecord> sessions;
  std::unordered_map<std::string, uint64_t> epochs;
  std::unordered_map<std::string, MintRecord> mints;

  // Callers hold mu.
  uint64_t epoch_of(const std::string& principal_id) const {
    auto it = epochs.find(principal_id);
    return it == epochs.end() ? 0 : it->second;
  }
  bool from_other_swarm(const std::optional<std::string>& record_swarm) const {
    return record_swarm && *record_swarm != swarm;
  }
  void reject(AuthRejectReason reason, std::string_view operation, std::optional<std::string_view> principal) const {
    if (!hooks.on_reject) return;
    AuthReject r{reason, std::string(operation), {}};
    if (principal) r.principal_id = std::string(*principal);
    hooks.on_reject(r);
  }

  template <class Record>
  Record make_record(std::string hash, const Principal& p, std::optional<Role> role, uint64_t lifetime_ms,
                     uint64_t now_ms, uint64_t epoch) const {
    Record r;
    if constexpr (std::is_same_v<Record, SessionRecord>) {
      r.token_hash = std::move(hash);
    } else {
      r.reference_hash = std::move(hash);
    }
    r.kind = p.kind;
    r.principal_id = p.id;
    r.created_ms = now_ms;
    r.expires_ms = saturating_add_ms(now_ms, lifetime_ms);
    r.epoch = epoch;
    r.role = role;
    r.swarm = swarm;
    return r;
  }
};

PrincipalRegistry::PrincipalRegistry(std::string swarm, PrincipalRegistryHooks hooks)
    : shared_(std::make_shared<Shared>()) {
  shared_->swarm = std::move(swarm);
  shared_->hooks = std::move(hooks);
}

PrincipalRegistry new_principal_registry(std::string swarm) { return PrincipalRegistry(std::move(swarm)); }

const std::string& PrincipalRegistry::swarm() const { return shared_->swarm; }

std::pair<std::string, SessionRecord> PrincipalRegistry::issue_session(const Principal& principal,
                                                                       std::optional<Role> role, uint64_t lifetime_ms,
                                                                       uint64_t now_ms) {
  std::string token = new_session_token();
  std::string hash = base::sha256_hex(token);
  std::lock_guard lk(shared_->mu);
  auto record = shared_->make_record<SessionRecord>(std::move(hash), principal, role, lifetime_ms, now_ms,
                                                    shared_->epoch_of(principal.id));
  shared_->sessions.insert_or_assign(record.token_hash, record);
  return {std::move(token), std::move(record)};
}

SessionRecord PrincipalRegistry::register_session(const Principal& principal, std::string_view token,
                                                  uint64_t lifetime_ms, uint64_t now_ms) {
  std::string hash = base::sha256_hex(token);
  std::lock_guard lk(shared_->mu);
  auto record = shared_->make_record<SessionRecord>(std::move(hash), principal, std::nullopt, lifetime_ms, now_ms,
                                                    shared_->epoch_of(principal.id));
  shared_->sessions.insert_or_assign(record.token_hash, record);
  return record;
}

std::pair<std::string, MintRecord> PrincipalRegistry::issue_mint_reference(const Principal& principal,
                                                                           std::optional<Role> role,
                                                                           uint64_t lifetime_ms, uint64_t now_ms) {
  std::string reference = "mint_" + new_session_token();
  std::string hash = base::sha256_hex(reference);
  std::lock_guard lk(shared_->mu);
  auto record = shared_->make_record<MintRecord>(std::move(hash), principal, role, lifetime_ms, now_ms,
                                                 shared_->epoch_of(principal.id));
  shared_->mints.insert_or_assign(record.reference_hash, record);
  return {std::move(reference), std::move(record)};
}

std::pair<std::string, MintRecord> PrincipalRegistry::issue_roleless_mint_reference(const Principal& principal,
                                                                                    uint64_t lifetime_ms,
                                                                                    uint64_t now_ms) {
  return issue_mint_reference(principal, std::nullopt, lifetime_ms, now_ms);
}

std::optional<Principal> PrincipalRegistry::validate_as(std::string_view token, uint64_t now_ms, const char* operation,
                                                        Role* role_out) {
  const std::string hash = base::sha256_hex(token);
  std::lock_guard lk(shared_->mu);
  auto it = shared_->sessions.find(hash);
  if (it == shared_->sessions.end()) {
    shared_->reject(AuthRejectReason::kUnknownToken, operation, std::nullopt);
    return std::nullopt;
  }
  const SessionRecord& s = it->second;
  const bool live = now_ms < s.expires_ms;
  if (live && s.epoch == shared_->epoch_of(s.principal_id)) {
    if (shared_->from_other_swarm(s.swarm)) {
      shared_->reject(AuthRejectReason::kSwarmMismatch, operation, s.principal_id);
      return std::nullopt;
    }
    if (role_out) *role_out = s.role.value_or(Role::kGuest);
    return Principal{s.kind, s.principal_id};
  }
  // Expiry wins when both apply: the session would have ended anyway.
  const std::string principal_id = s.principal_id;
  shared_->sessions.erase(it);
  shared_->reject(live ? AuthRejectReason::kEpochRevoked : AuthRejectReason::kExpired, operation, principal_id);
  return std::nullopt;
}

std::optional<Principal> PrincipalRegistry::validate(std::string_view token, uint64_t now_ms) {
  return validate_as(token, now_ms, "validate", nullptr);
}

std::optional<std::pair<Principal, Role>> PrincipalRegistry::validate_with_role(std::string_view token,
                                                                                uint64_t now_ms) {
  Role role = Role::kGuest;
  auto p = validate_as(token, now_ms, "validate_with_role", &role);
  if (!p) return std::nullopt;
  return std::make_pair(std::move(*p), role);
}

std::optional<std::pair<std::string, SessionRecord>> PrincipalRegistry::redeem_mint(std::string_view reference,
                                                                                    uint64_t now_ms) {
  constexpr const char* kOperation = "redeem_mint";
  const std::string hash = base::sha256_hex(reference);
  // Made before the lock; thrown away when the reference is refused.
  std::string token = new_session_token();
  std::string token_hash = base::sha256_hex(token);
  std::lock_guard lk(shared_->mu);
  auto it = shared_->mints.find(hash);
  if (it == shared_->mints.end()) {
    shared_->reject(AuthRejectReason::kUnknownToken, kOperation, std::nullopt);
    return std::nullopt;
  }
  const MintRecord& m = it->second;
  if (now_ms >= m.expires_ms) {
    const std::string principal_id = m.principal_id;
    shared_->mints.erase(it);
    shared_->reject(AuthRejectReason::kExpired, kOperation, principal_id);
    return std::nullopt;
  }
  if (shared_->from_other_swarm(m.swarm)) {
    shared_->reject(AuthRejectReason::kSwarmMismatch, kOperation, m.principal_id);
    return std::nullopt;
  }
  if (m.epoch != shared_->epoch_of(m.principal_id)) {
    const std::string principal_id = m.principal_id;
    shared_->mints.erase(it);
    shared_->reject(AuthRejectReason::kEpochRevoked, kOperation, principal_id);
    return std::nullopt;
  }
  auto session = shared_->make_record<SessionRecord>(std::move(token_hash), Principal{m.kind, m.principal_id}, m.role,
                                                     kMintSessionLifetimeMs, now_ms, m.epoch);
  shared_->sessions.insert_or_assign(session.token_hash, session);
  return std::make_pair(std::move(token), std::move(session));
}

bool PrincipalRegistry::revoke_session(std::string_view token_hash) {
  std::lock_guard lk(shared_->mu);
  return shared_->sessions.erase(std::string(token_hash)) > 0;
}

uint64_t PrincipalRegistry::revoke_principal(std::string_view principal_id, std::string_view trigger) {
  uint64_t epoch = 0;
  size_t killed = 0;
  {
    std::lock_guard lk(shared_->mu);
    for (const auto& [hash, s] : shared_->sessions) {
      if (s.principal_id == principal_id) ++killed;
    }
    uint64_t& slot = shared_->epochs[std::string(principal_id)];
    // Saturating would leave the epoch unchanged and the revocation void.
    if (slot < std::numeric_limits<uint64_t>::max()) ++slot;
    epoch = slot;
  }
  shared_->hooks.log.with_tag("AUTH").warn(
      "REVOKED principal={} trigger={} epoch={} sessions_killed={} \u2014 this principal is now MUTE and CANNOT "
      "report that itself; every call it makes from here is refused until it is re-minted",
      principal_id, trigger, epoch, killed);
  return epoch;
}

uint64_t PrincipalRegistry::principal_epoch(std::string_view principal_id) const {
  std::lock_guard lk(shared_->mu);
  return shared_->epoch_of(std::string(principal_id));
}

size_t PrincipalRegistry::session_count() const {
  std::lock_guard lk(shared_->mu);
  return shared_->sessions.size();
}

void PrincipalRegistry::clear_all_sessions() {
  std::lock_guard lk(shared_->mu);
  shared_->sessions.clear();
  shared_->epochs.clear();
  // Forgetting the epochs would otherwise bring back every mint reference
  // issued at epoch 0, revoked ones included.
  shared_->mints.clear();
}

void PrincipalRegistry::restore_epochs_and_sessions(const std::vector<std::pair<std::string, uint64_t>>& epochs,
                                                    const std::vector<SessionRecord>& sessions, uint64_t now_ms) {
  std::lock_guard lk(shared_->mu);
  for (const auto& [id, epoch] : epochs) shared_->epochs.insert_or_assign(id, epoch);
  for (const auto& s : sessions) {
    if (s.expires_ms > now_ms && s.epoch == shared_->epoch_of(s.principal_id)) {
      shared_->sessions.insert_or_assign(s.token_hash, s);
    }
  }
}

void PrincipalRegistry::restore_mints(const std::vector<MintRecord>& mints, uint64_t now_ms) {
  std::lock_guard lk(shared_->mu);
  for (const auto& m : mints) {
    if (m.expires_ms > now_ms && m.epoch == shared_->epoch_of(m.principal_id)) {
      shared_->mints.insert_or_assign(m.reference_hash, m);
    }
  }
}

void PrincipalRegistry::log_auth_reject(AuthRejectReason reason, std::string_view operation,
                                        std::optional<std::string_view> principal_id) const {
  shared_->reject(reason, operation, principal_id);
}

}  // namespace vumo::runtime::principals
