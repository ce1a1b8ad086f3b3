// DataStore, SecretStore and UserStore over one StoreHandle.

#include "vumo/engine/store/store_endpoints.hpp"

#include <sodium.h>

#include "store_query.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_rules.hpp"
#include "vumo/engine/store/table_rows.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {

template <class T, class F>
StoreFuture<T> spawn_on(const StoreHandle& store, std::string prefix, F body) {
  auto db = store.shared().db;
  return store.runtime().spawn<T>([db, body = std::move(body)]() mutable -> base::Result<T> { return body(*db); },
                                  std::move(prefix));
}

constexpr const char* kTask = "task panicked: ";
constexpr const char* kEndpointTask = "endpoint task panicked: ";
constexpr const char* kRowTask = "row task panicked: ";
constexpr const char* kUserTask = "store task failed: ";

// Portal and graph texts come from the board and run for any caller the
// routes let through: they may neither reach a system table nor write.
db::QueryOptions api_query_options() {
  db::QueryOptions o = board_query_options();
  o.read_only = true;
  return o;
}

std::vector<json> rows_as_list(json rows) {
  std::vector<json> out;
  if (rows.is_array()) {
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

class DataStoreImpl final : public DataStore {
 public:
  explicit DataStoreImpl(StoreHandle store) : store_(std::move(store)) {}

  StoreFuture<DocWriteOutcome> write_doc(DocWrite doc) override {
    const int64_t at = wall_clock_ms();
    // The chain position is read here: it only grows, so an earlier look
    // is still a line the write's own comes after.
    auto mark = mark_write(store_.shared(), doc.notice);
    return spawn_on<DocWriteOutcome>(
        store_, kTask,
        [doc = std::move(doc), at, mark = std::move(mark)](db::Database& db) -> base::Result<DocWriteOutcome> {
          DocRecord rec{doc.content, at, doc.updated_by, doc.digest, doc.corr, doc.cause_event_id};
          auto created = replace_with_doc(db, doc.key, rec, doc.row, mark);
          if (!created) return std::move(created).take_error();
          return DocWriteOutcome{at, *created};
        });
  }

  StoreFuture<std::optional<DocRecord>> read_doc(std::string key) override {
    return spawn_on<std::optional<DocRecord>>(store_, kTask,
                                              [key](db::Database& db) { return read_doc_body(db, key); });
  }

  StoreFuture<std::vector<DocListEntry>> list_docs(std::optional<std::string> prefix,
                                                   std::vector<std::string> tables) override {
    return spawn_on<std::vector<DocListEntry>>(
        store_, kTask,
        [prefix, tables = std::move(tables)](db::Database& db) -> base::Result<std::vector<DocListEntry>> {
          auto rows = list_docs_body(db, prefix, tables);
          if (!rows) return std::move(rows).take_error();
          std::vector<DocListEntry> out;
          for (auto& r : *rows) out.push_back({r.key, r.updated_at, r.updated_by, r.digest, r.content.size()});
          return out;
        });
  }

  StoreFuture<std::vector<RelationRow>> list_relations() override {
    return spawn_on<std::vector<RelationRow>>(store_, kTask,
                                              [](db::Database& db) { return store::list_relations(db); });
  }

  StoreFuture<std::vector<WireRow>> list_wire_edges() override {
    return spawn_on<std::vector<WireRow>>(store_, kTask, [](db::Database& db) { return store::list_wire_edges(db); });
  }
  std::optional<uint64_t> wire_version() const override { return store_.mirror().version(); }

  StoreFuture<std::optional<std::vector<json>>> run_portal(std::string name, json params) override {
    using Out = std::optional<std::vector<json>>;
    return spawn_on<Out>(store_, kEndpointTask, [name, params](db::Database& db) -> base::Result<Out> {
      auto row = db.select_record("_portal", name);
      if (!row) return std::move(row).take_error();
      if (!*row || !(*row)->contains("sql") || !(**row)["sql"].is_string()) return Out();
      const std::string text = (**row)["sql"].get<std::string>();
      auto rows = detail::rows_of(db, text, {{"params", params}}, api_query_options());
      if (!rows) return std::move(rows).take_error();
      return Out(rows_as_list(std::move(*rows)));
    });
  }

  StoreFuture<std::vector<json>> run_query(std::string text, json params) override {
    return spawn_on<std::vector<json>>(
        store_, kEndpointTask, [text, params](db::Database& db) -> base::Result<std::vector<json>> {
          auto rows = detail::rows_of(db, text, {{"params", params}}, api_query_options());
          if (!rows) return std::move(rows).take_error();
          return rows_as_list(std::move(*rows));
        });
  }

  StoreFuture<RowWriteOutcome> put_record(std::string collection, std::string id, json value,
                                          std::optional<runtime::wires::DataWriteNotice> notice) override {
    if (!is_valid_collection(collection)) {
      return StoreFuture<RowWriteOutcome>::ready(base::Err("invalid or reserved collection '{}'", collection));
    }
    if (!is_valid_record_id(id)) return StoreFuture<RowWriteOutcome>::ready(base::Err("invalid record id '{}'", id));
    return spawn_on<RowWriteOutcome>(
        store_, kRowTask,
        [collection, id, value = stored_row(std::move(value)),
         mark = mark_write(store_.shared(), notice)](db::Database& db) -> base::Result<RowWriteOutcome> {
          auto created = replace_with_row(db, RowAddress{collection, id}, value, mark);
          if (!created) return std::move(created).take_error();
          return RowWriteOutcome{*created};
        });
  }

  StoreFuture<std::optional<std::string>> get_record(std::string collection, std::string id) override {
    using Out = std::optional<std::string>;
    if (!is_valid_collection(collection) || !is_valid_record_id(id)) return StoreFuture<Out>::ready(Out());
    return spawn_on<Out>(store_, kRowTask, [collection, id](db::Database& db) -> base::Result<Out> {
      auto rows = detail::rows_of(db, "SELECT * FROM type::record($t, $i)", {{"t", collection}, {"i", id}});
      if (!rows) return std::move(rows).take_error();
      if (!rows->is_array() || rows->empty()) return Out();
      return Out(row_of_record(std::move(rows->front())).dump());
    });
  }

 private:
  StoreHandle store_;
};

class SecretStoreImpl final : public SecretStore {
 public:
  explicit SecretStoreImpl(StoreHandle store) : store_(std::move(store)) {}

  StoreFuture<int64_t> put_secret(std::string vault, std::string name, base::Bytes value, std::string writer) override {
    VaultKey key = store_.shared().vault_key;
    return spawn_on<int64_t>(store_, "secret put task panicked: ",
                             [vault, name, value = std::move(value), writer, key](db::Database& db) mutable {
                               auto r = write_secret_body(db, key, vault, name, value, writer);
                               key.wipe();
                               sodium_memzero(value.data(), value.size());
                               return r;
                             });
  }

  StoreFuture<std::optional<base::Bytes>> get_secret(std::string record_key) override {
    VaultKey key = store_.shared().vault_key;
    return spawn_on<std::optional<base::Bytes>>(
        store_, "secret get task panicked: ", [record_key, key](db::Database& db) mutable {
          auto r = read_secret_body(db, key, record_key, SecretRoad::kEndpoint);
          key.wipe();
          return r;
        });
  }

  StoreFuture<std::vector<SecretListRow>> list_secrets(std::string vault) override {
    return spawn_on<std::vector<SecretListRow>>(
        store_, "secret list task panicked: ", [vault](db::Database& db) { return list_vault_body(db, vault); });
  }

 private:
  StoreHandle store_;
};

class UserStoreImpl final : public UserStore {
 public:
  explicit UserStoreImpl(StoreHandle store) : store_(std::move(store)) {}

  StoreFuture<void> register_user(UserDbRecord user) override {
    return spawn_on<void>(store_, kUserTask, [user](db::Database& db) { return register_user_body(db, user); });
  }
  StoreFuture<std::optional<UserDbRecord>> find_user_by_email(std::string email) override {
    return spawn_on<std::optional<UserDbRecord>>(store_, kUserTask,
                                                 [email](db::Database& db) { return find_user_body(db, email); });
  }
  StoreFuture<uint64_t> count_users_with_password() override {
    return spawn_on<uint64_t>(store_, kUserTask, [](db::Database& db) { return count_users_with_password_body(db); });
  }
  StoreFuture<void> persist_session(SessionRecord session) override {
    return spawn_on<void>(store_, kUserTask, [session](db::Database& db) { return persist_session_body(db, session); });
  }
  StoreFuture<void> delete_session(std::string token_hash) override {
    return spawn_on<void>(store_, kUserTask,
                          [token_hash](db::Database& db) { return delete_session_body(db, token_hash); });
  }
  StoreFuture<void> remember_login_address(LoginAddressRecord row, int64_t forget_before_ms) override {
    return spawn_on<void>(store_, kUserTask, [row, forget_before_ms](db::Database& db) {
      return remember_login_address_body(db, row, forget_before_ms);
    });
  }
  StoreFuture<std::vector<LoginAddressRecord>> login_addresses(int64_t since_ms) override {
    return spawn_on<std::vector<LoginAddressRecord>>(
        store_, kUserTask, [since_ms](db::Database& db) { return login_addresses_body(db, since_ms); });
  }
  StoreFuture<bool> session_exists(std::string token_hash) override {
    return spawn_on<bool>(store_, kUserTask,
                          [token_hash](db::Database& db) { return session_exists_body(db, token_hash); });
  }

 private:
  StoreHandle store_;
};

class StoreHealthImpl final : public runtime::api::StoreHealth {
 public:
  explicit StoreHealthImpl(StoreHandle store) : store_(std::move(store)) {}
  std::optional<std::string> write_problem() const override { return store_.db().write_problem(); }

 private:
  StoreHandle store_;
};

}  // namespace

StoreEndpoints make_store_endpoints(const StoreHandle& store) {
  return StoreEndpoints{std::make_shared<DataStoreImpl>(store), std::make_shared<SecretStoreImpl>(store),
                        std::make_shared<UserStoreImpl>(store), std::make_shared<StoreHealthImpl>(store)};
}

}  // namespace vumo::engine::store
