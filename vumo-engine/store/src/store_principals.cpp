// Accounts in `_user` and the local self-owner.

#include "store_query.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

base::Result<void> register_user_body(db::Database& db, const UserDbRecord& user) {
  auto dup = detail::read_count(db, "SELECT count() AS n FROM _user WHERE email = $e GROUP ALL", {{"e", user.email}});
  if (!dup) return std::move(dup).take_error();
  if (*dup > 0) return base::Err("email already registered");
  auto r = detail::run_checked(db, "CREATE _user CONTENT $c", {{"c", to_object(user)}});
  if (!r) {
    // The unique index caught a row written between the check and the create.
    if (r.error().find("user_email") != std::string::npos) return base::Err("email already registered");
    return std::move(r).take_error();
  }
  return base::Ok();
}

base::Result<std::optional<UserDbRecord>> find_user_body(db::Database& db, const std::string& email) {
  auto rows = detail::read_rows<UserDbRecord>(db, "SELECT * FROM _user WHERE email = $e LIMIT 1", {{"e", email}});
  if (!rows) return std::move(rows).take_error();
  if (rows->empty()) return std::optional<UserDbRecord>();
  return std::optional<UserDbRecord>(std::move(rows->front()));
}

base::Result<uint64_t> count_users_with_password_body(db::Database& db) {
  auto n = detail::read_count(db, "SELECT count() AS n FROM _user WHERE pw_hash != '' GROUP ALL");
  if (!n) return std::move(n).take_error();
  return static_cast<uint64_t>(*n);
}

// One row per account and address: the old one and the account's rows past
// the window go in the same transaction as the new one.
base::Result<void> remember_login_address_body(db::Database& db, const runtime::api::LoginAddressRecord& row,
                                               int64_t forget_before_ms) {
  auto r =
      detail::run_atomic(db,
                         "DELETE _login_address WHERE account = $a AND (address = $d OR signed_in_ms < $old);\n"
                         "CREATE _login_address CONTENT $c;",
                         {{"a", row.account}, {"d", row.address}, {"old", forget_before_ms}, {"c", to_object(row)}});
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

base::Result<std::vector<runtime::api::LoginAddressRecord>> login_addresses_body(db::Database& db, int64_t since_ms) {
  return detail::read_rows<runtime::api::LoginAddressRecord>(
      db, "SELECT account, address, signed_in_ms FROM _login_address WHERE signed_in_ms >= $s ORDER BY signed_in_ms",
      {{"s", since_ms}});
}

base::Result<void> register_user(const StoreHandle& store, const UserDbRecord& user) {
  return store.run<void>([user](db::Database& db) { return register_user_body(db, user); });
}

base::Result<std::optional<UserDbRecord>> find_user_by_email(const StoreHandle& store, const std::string& email) {
  return store.run<std::optional<UserDbRecord>>([email](db::Database& db) { return find_user_body(db, email); });
}

base::Result<uint64_t> count_users(const StoreHandle& store) {
  auto n = store.run<int64_t>(
      [](db::Database& db) { return detail::read_count(db, "SELECT count() AS n FROM _user GROUP ALL"); });
  if (!n) return std::move(n).take_error();
  return static_cast<uint64_t>(*n);
}

base::Result<Principal> ensure_self_owner(const StoreHandle& store) {
  auto found = find_user_by_email(store, kSelfOwnerEmail);
  if (!found) return std::move(found).take_error();
  if (*found) return Principal{PrincipalKind::kUser, (*found)->principal_id};
  UserDbRecord rec{core::new_ulid(), kSelfOwnerEmail, "", wall_clock_ms()};
  auto reg = register_user(store, rec);
  if (reg) return Principal{PrincipalKind::kUser, rec.principal_id};
  if (reg.error().find("already registered") == std::string::npos) return std::move(reg).take_error();
  auto again = find_user_by_email(store, kSelfOwnerEmail);
  if (!again) return std::move(again).take_error();
  if (!*again) return base::Err("self-owner vanished after duplicate");
  return Principal{PrincipalKind::kUser, (*again)->principal_id};
}

}  // namespace vumo::engine::store
