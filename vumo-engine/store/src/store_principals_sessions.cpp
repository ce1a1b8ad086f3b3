// Sessions, mint references, principal epochs and presence rows. Each replace
// is a delete and a create in one transaction.

#include <algorithm>

#include "store_query.hpp"
#include "vumo/engine/store/store_principals.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {

int64_t to_i64(uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); }
uint64_t to_u64(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// Delete every row of the key, then create the new one: all or nothing.
base::Result<void> replace_row(db::Database& db, const char* table, const char* key_field, const std::string& key,
                               const json& content) {
  const std::string text =
      std::string("DELETE ") + table + " WHERE " + key_field + " = $k;\nCREATE " + table + " CONTENT $c;";
  auto r = detail::run_atomic(db, text, {{"k", key}, {"c", content}});
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

// A row whose principal kind this build does not know is left out; every row
// must still convert otherwise, or the whole load fails at its first bad row.
template <class Rec>
base::Result<std::vector<Rec>> load_live(db::Database& db, const char* text, const char* param, uint64_t now_ms) {
  auto rows = detail::rows_of(db, text, {{param, to_i64(now_ms)}});
  if (!rows) return std::move(rows).take_error();
  std::vector<Rec> out;
  if (rows->is_null()) return out;
  if (!rows->is_array()) return base::Err("Expected an array of rows, got {}", row_detail::describe(&*rows));
  for (const auto& row : *rows) {
    const auto kind = row.is_object() ? row.find("principal_kind") : row.end();
    const bool unknown_kind =
        kind != row.end() && kind->is_string() && !principal_kind_from_word(kind->get<std::string>());
    if (!unknown_kind) {
      auto rec = from_object<Rec>(row);
      if (!rec) return std::move(rec).take_error();
      out.push_back(std::move(*rec));
      continue;
    }
    json known = row;
    known["principal_kind"] = principal_kind_word(PrincipalKind::kUser);
    if (auto rec = from_object<Rec>(known); !rec) return std::move(rec).take_error();
  }
  return out;
}

}  // namespace

// ---- sessions ------------------------------------------------------------------------------------

base::Result<void> persist_session_body(db::Database& db, const SessionRecord& session) {
  return replace_row(db, "_session", "token_hash", session.token_hash, to_object(session));
}

base::Result<void> delete_session_body(db::Database& db, const std::string& token_hash) {
  auto r = detail::run_checked(db, "DELETE _session WHERE token_hash = $h", {{"h", token_hash}});
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

base::Result<bool> session_exists_body(db::Database& db, const std::string& token_hash) {
  auto n =
      detail::read_count(db, "SELECT count() AS n FROM _session WHERE token_hash = $h GROUP ALL", {{"h", token_hash}});
  if (!n) return std::move(n).take_error();
  return *n > 0;
}

base::Result<void> persist_session(const StoreHandle& store, const SessionRecord& session) {
  return store.run<void>([session](db::Database& db) { return persist_session_body(db, session); });
}

base::Result<std::vector<SessionRecord>> load_live_sessions(const StoreHandle& store, uint64_t now_ms) {
  return store.run<std::vector<SessionRecord>>([now_ms](db::Database& db) {
    return load_live<SessionRecord>(db, "SELECT * FROM _session WHERE expires_ms > $now", "now", now_ms);
  });
}

// ---- mints ----------------------------------------------------------------------------------------

base::Result<void> persist_mint(const StoreHandle& store, const MintRecord& mint) {
  return store.run<void>([mint](db::Database& db) {
    return replace_row(db, "_mint", "reference_hash", mint.reference_hash, to_object(mint));
  });
}

base::Result<std::vector<MintRecord>> load_live_mints(const StoreHandle& store, uint64_t now_ms) {
  return store.run<std::vector<MintRecord>>([now_ms](db::Database& db) {
    return load_live<MintRecord>(db, "SELECT * FROM _mint WHERE expires_ms > $c", "c", now_ms);
  });
}

// ---- epochs ---------------------------------------------------------------------------------------

base::Result<void> persist_principal_epoch(const StoreHandle& store, const std::string& principal_id, uint64_t epoch) {
  EpochDbRecord rec{principal_id, to_i64(epoch)};
  return store.run<void>([rec](db::Database& db) {
    return replace_row(db, "_principal_epoch", "principal_id", rec.principal_id, to_object(rec));
  });
}

base::Result<std::vector<std::pair<std::string, uint64_t>>> load_principal_epochs(const StoreHandle& store) {
  using Out = std::vector<std::pair<std::string, uint64_t>>;
  return store.run<Out>([](db::Database& db) -> base::Result<Out> {
    auto rows = detail::read_rows<EpochDbRecord>(db, "SELECT * FROM _principal_epoch");
    if (!rows) return std::move(rows).take_error();
    Out out;
    for (const auto& r : *rows) out.emplace_back(r.principal_id, to_u64(r.epoch));
    return out;
  });
}

base::Result<void> wipe_auth_tables(const StoreHandle& store) {
  // Mint references go too: a reference revoked before the reset must not
  // come back through a stale row once the epochs are gone.
  return store.run<void>([](db::Database& db) -> base::Result<void> {
    auto r = detail::run_atomic(
        db, "DELETE _user; DELETE _session; DELETE _principal_epoch; DELETE _mint; DELETE _login_address;");
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

// ---- presence -------------------------------------------------------------------------------------

base::Result<std::vector<PresenceEntry>> load_presence_rows(const StoreHandle& store) {
  return store.run<std::vector<PresenceEntry>>([](db::Database& db) -> base::Result<std::vector<PresenceEntry>> {
    auto rows = detail::read_rows<PresenceDbRecord>(db, "SELECT * FROM _user_presence");
    if (!rows) return std::move(rows).take_error();
    auto byte = [](int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); };
    std::vector<PresenceEntry> out;
    for (const auto& r : *rows) {
      out.push_back(PresenceEntry{r.label, static_cast<float>(r.x), static_cast<float>(r.y), byte(r.cr), byte(r.cg),
                                  byte(r.cb), r.updated_ms});
    }
    return out;
  });
}

base::Result<void> save_presence_row(const StoreHandle& store, const PresenceEntry& e) {
  PresenceDbRecord rec{e.label, static_cast<double>(e.x), static_cast<double>(e.y), e.r, e.g, e.b, e.updated_ms};
  return store.run<void>(
      [rec](db::Database& db) { return replace_row(db, "_user_presence", "label", rec.label, to_object(rec)); });
}

}  // namespace vumo::engine::store
