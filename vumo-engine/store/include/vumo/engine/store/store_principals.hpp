#pragma once
// Durable backing of accounts, sessions, mint references, principal epochs and
// presence rows. Tokens and references arrive only as SHA-256 hex digests.
// Every replace (session, mint, epoch, presence) deletes and creates in one
// transaction, so a failure or crash never leaves the key without its row.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/api/store_interfaces.hpp"
#include "vumo/runtime/principals/principal_records.hpp"

namespace vumo::engine::store {

using runtime::principals::MintRecord;
using runtime::principals::Principal;
using runtime::principals::principal_kind_from_word;
using runtime::principals::principal_kind_word;
using runtime::principals::PrincipalKind;
using runtime::principals::Role;
using runtime::principals::role_from_word;
using runtime::principals::role_word;
using runtime::principals::SessionRecord;

// The password-less owner of a local board (engine start-up looks it up by this address).
inline constexpr const char* kSelfOwnerEmail = "self-owner@localhost";

// ---- users -----------------------------------------------------------------------------------

base::Result<void> register_user(const StoreHandle& store, const UserDbRecord& user);
base::Result<std::optional<UserDbRecord>> find_user_by_email(const StoreHandle& store, const std::string& email);
base::Result<uint64_t> count_users(const StoreHandle& store);
// Finds or creates the self-owner (a new ULID principal with an empty hash).
base::Result<Principal> ensure_self_owner(const StoreHandle& store);

// Bodies shared with the UserStore interface.
base::Result<void> register_user_body(db::Database& db, const UserDbRecord& user);
base::Result<std::optional<UserDbRecord>> find_user_body(db::Database& db, const std::string& email);
base::Result<uint64_t> count_users_with_password_body(db::Database& db);

// Where accounts signed in (`_login_address`).
base::Result<void> remember_login_address_body(db::Database& db, const runtime::api::LoginAddressRecord& row,
                                               int64_t forget_before_ms);
base::Result<std::vector<runtime::api::LoginAddressRecord>> login_addresses_body(db::Database& db, int64_t since_ms);

// ---- sessions, mints, epochs ---------------------------------------------------------------------

base::Result<void> persist_session(const StoreHandle& store, const SessionRecord& session);
base::Result<std::vector<SessionRecord>> load_live_sessions(const StoreHandle& store, uint64_t now_ms);
base::Result<void> persist_mint(const StoreHandle& store, const MintRecord& mint);
base::Result<std::vector<MintRecord>> load_live_mints(const StoreHandle& store, uint64_t now_ms);
base::Result<void> persist_principal_epoch(const StoreHandle& store, const std::string& principal_id, uint64_t epoch);
base::Result<std::vector<std::pair<std::string, uint64_t>>> load_principal_epochs(const StoreHandle& store);
// Break-glass reset: every user, session, principal epoch, mint reference and
// sign-in address.
base::Result<void> wipe_auth_tables(const StoreHandle& store);

base::Result<void> persist_session_body(db::Database& db, const SessionRecord& session);
base::Result<void> delete_session_body(db::Database& db, const std::string& token_hash);
base::Result<bool> session_exists_body(db::Database& db, const std::string& token_hash);

// ---- presence ----------------------------------------------------------------------------------

struct PresenceEntry {
  std::string label;
  float x = 0;
  float y = 0;
  uint8_t r = 0, g = 0, b = 0;
  int64_t updated_ms = 0;
};
base::Result<std::vector<PresenceEntry>> load_presence_rows(const StoreHandle& store);
base::Result<void> save_presence_row(const StoreHandle& store, const PresenceEntry& entry);

}  // namespace vumo::engine::store
