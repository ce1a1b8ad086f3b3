#pragma once
// The three store interfaces the HTTP API is given when a store exists, and
// the records they carry. The engine implements them over its durable store.
// Every operation checks its arguments, starts its body as a task on the
// store's thread and returns a StoreFuture at once: API threads never block
// on the store (use StoreFuture::then), though a caller may wait with get().
// A task that throws or is dropped resolves to the operation's failure
// message.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/runtime/api/store_future.hpp"
#include "vumo/runtime/principals/principal_records.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::api {

// ---- records --------------------------------------------------------------------------

// One stored document (`_doc`), without its key.
struct DocRecord {
  std::string content;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string digest;
  std::string corr;
  std::optional<std::string> cause_event_id;
};

// One `_wire` edge: who is joined to whom, its kind and its value.
struct WireRow {
  std::string from_id;
  std::string to_id;
  std::string kind;
  std::string value;
  std::string created_by;
  int64_t created_at = 0;
};

// One graph relation between two records.
struct RelationRow {
  std::string from_id;
  std::string to_id;
  std::string created_by;
  std::string corr;
  int64_t created_at = 0;
};

// A vault listing entry: never the value, only who wrote it when.
struct SecretListRow {
  std::string key;
  int64_t updated_at = 0;
  std::string updated_by;
};

// A key "<table>/<row>" of a Table node's collection.
struct RowAddress {
  std::string table;
  std::string row;
};

struct DocWrite {
  std::string key;
  std::string content;
  std::string updated_by;
  std::string digest;  // supplied by the API
  std::string corr;
  std::optional<std::string> cause_event_id;
  // The table row the key also names: the document replaces it.
  std::optional<RowAddress> row{};
  // The notice the engine is to record of the write; with its `mark` set,
  // the store keeps it beside the write, in the same commit.
  std::optional<wires::DataWriteNotice> notice{};
};
// `created`: the key held nothing before, neither a document nor (for a
// key that names a table row) a row.
struct DocWriteOutcome {
  int64_t updated_at = 0;
  bool created = false;
};
struct RowWriteOutcome {
  bool created = false;
};
// A listing entry: the body itself is not handed on, only its size in bytes.
struct DocListEntry {
  std::string key;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string digest;
  uint64_t size = 0;
};

// An address an account signed in from: the account as the SHA-256 hex of
// its e-mail, the address as the login throttle counts it.
struct LoginAddressRecord {
  std::string account;
  std::string address;
  int64_t signed_in_ms = 0;
};

// ---- interfaces -----------------------------------------------------------------------

class DataStore {
 public:
  virtual ~DataStore() = default;
  virtual StoreFuture<DocWriteOutcome> write_doc(DocWrite doc) = 0;
  virtual StoreFuture<std::optional<DocRecord>> read_doc(std::string key) = 0;
  // The documents whose keys begin with `prefix` (all without one) and the
  // rows of `tables` (the collections of Table nodes) whose keys
  // "<table>/<row>" do, in key order. A row hides a document of its own key,
  // as a read answers the row; its size and digest are those of the text a
  // read answers, and it carries no write time or writer (0 and "").
  virtual StoreFuture<std::vector<DocListEntry>> list_docs(std::optional<std::string> prefix,
                                                           std::vector<std::string> tables) = 0;
  virtual StoreFuture<std::vector<RelationRow>> list_relations() = 0;
  virtual StoreFuture<std::vector<WireRow>> list_wire_edges() = 0;
  // A number that moves with every write or removal of a wire edge, once
  // the store holds it; none when the store keeps no such number (then the
  // edges are listed again for every answer).
  virtual std::optional<uint64_t> wire_version() const { return std::nullopt; }
  // Portal and graph queries come from the board, so they run as user
  // queries that only read: a statement that names a system table or would
  // write fails the call. `params` is bound as $params, never spliced.
  // Nothing when no portal of that name (or no text in it) is stored.
  virtual StoreFuture<std::optional<std::vector<nlohmann::json>>> run_portal(std::string name,
                                                                             nlohmann::json params) = 0;
  virtual StoreFuture<std::vector<nlohmann::json>> run_query(std::string text, nlohmann::json params) = 0;
  // Stores the object as row `id` of the collection. A key holds one value,
  // so the row replaces a document under "<collection>/<id>". A notice with
  // its `mark` set is kept beside the row, as DocWrite's.
  virtual StoreFuture<RowWriteOutcome> put_record(std::string collection, std::string id, nlohmann::json value,
                                                  std::optional<wires::DataWriteNotice> notice) = 0;
  // The row as compact JSON text, the object as it was written (without the
  // store's record id); nothing when absent or not addressable.
  virtual StoreFuture<std::optional<std::string>> get_record(std::string collection, std::string id) = 0;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The time of the write (updated_at, milliseconds since the Unix epoch).
  virtual StoreFuture<int64_t> put_secret(std::string vault, std::string name, base::Bytes value,
                                          std::string writer) = 0;
  // key = "<vault>/<name>"
  virtual StoreFuture<std::optional<base::Bytes>> get_secret(std::string key) = 0;
  virtual StoreFuture<std::vector<SecretListRow>> list_secrets(std::string vault) = 0;
};

class UserStore {
 public:
  virtual ~UserStore() = default;
  virtual StoreFuture<void> register_user(principals::UserDbRecord user) = 0;
  virtual StoreFuture<std::optional<principals::UserDbRecord>> find_user_by_email(std::string email) = 0;
  virtual StoreFuture<uint64_t> count_users_with_password() = 0;
  virtual StoreFuture<void> persist_session(principals::SessionRecord session) = 0;
  virtual StoreFuture<void> delete_session(std::string token_hash) = 0;
  virtual StoreFuture<bool> session_exists(std::string token_hash) = 0;
  // Keeps where the account signed in (one row per account and address, the
  // latest time) and drops the account's rows older than `forget_before_ms`.
  virtual StoreFuture<void> remember_login_address(LoginAddressRecord row, int64_t forget_before_ms) = 0;
  // Every row signed in at or after `since_ms`, oldest first.
  virtual StoreFuture<std::vector<LoginAddressRecord>> login_addresses(int64_t since_ms) = 0;
};

// Whether the store takes writes. After a write that could not reach the
// disk (it is full, or failed) the store refuses every write, applying
// none, until it recovers by itself; reads go on meanwhile. Safe from any
// thread; it never waits for the store's thread.
class StoreHealth {
 public:
  virtual ~StoreHealth() = default;
  // Why writes are refused ("the disk is full", ...), none while they are not.
  virtual std::optional<std::string> write_problem() const = 0;
};

// The three over one store, as the HTTP API is given them, and its health.
struct StoreEndpoints {
  std::shared_ptr<DataStore> data;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<UserStore> users;
  std::shared_ptr<const StoreHealth> health;
};

}  // namespace vumo::runtime::api
