#pragma once
// Database: an in-process multi-model store on RocksDB that runs query texts.
//
//   auto db = Database::open("/data/store");            // Result<unique_ptr<Database>>
//   (*db)->use("vumo", "swarm");
//   auto r = (*db)->query("SELECT * FROM _user WHERE email = $e LIMIT 1", {{"e", email}});
//   if (!r) ...;                                        // the text did not parse or storage failed
//   else if (auto c = check(*r); !c) ...;               // a statement failed: c.error()
//   else use((*r)[0].result);                           // the rows of statement 0
//
// Contract:
// - Parameters ($name) are bound values; they are never read as query text.
// - Every statement is atomic: it is applied whole or not at all, also across
//   a crash. Statements between BEGIN and COMMIT (or a whole call with
//   QueryOptions::one_transaction) are applied together or not at all.
// - Optimistic transactions retry on a write conflict; a statement that
//   keeps conflicting fails with an error that says so.
// - transaction() runs many query texts, with C++ between them, as one
//   transaction: the texts see each other's writes, and all of them are
//   applied or none is.
// - Thread-safe: any number of threads may call query() at once. Statements
//   that change definitions (DEFINE, REMOVE) run alone; the rest run side by side.
//
// The language (keywords in any case; ";" between statements; comments with
// "--", "//", "#" or "/* */"):
//   USE [NS n] [DB d]
//   DEFINE TABLE [IF NOT EXISTS|OVERWRITE] t [SCHEMAFULL|SCHEMALESS]
//          [TYPE NORMAL|ANY|RELATION [FROM a|b] [TO c]] [CHANGEFEED 3d] [AS SELECT ...]
//   DEFINE FIELD [IF NOT EXISTS|OVERWRITE] f ON [TABLE] t [TYPE string|int|float|bool|number|
//          object|array<..>|record<..>|any|option<..>|a|b]
//   DEFINE INDEX [IF NOT EXISTS|OVERWRITE] i ON [TABLE] t FIELDS f[, g] [UNIQUE]
//   REMOVE TABLE|FIELD|INDEX [IF EXISTS] name [ON t];  INFO FOR DB;  INFO FOR TABLE t
//   SELECT [VALUE] *|expr [AS alias], ... FROM [ONLY] target, ... [WHERE c]
//          [GROUP BY f, ... | GROUP ALL] [ORDER BY k [ASC|DESC], ...] [LIMIT n] [START n] [FETCH f, ...]
//   CREATE target [CONTENT v | SET f = v, g += v | MERGE v] [RETURN NONE|BEFORE|AFTER]
//   UPSERT|UPDATE target [CONTENT|SET|MERGE ...] [WHERE c] [RETURN ...];  DELETE [FROM] target [WHERE c]
//   RELATE from -> edge -> to [CONTENT v | SET ...];  LET $x = v;  RETURN v
//   BEGIN [TRANSACTION]; ...; COMMIT|CANCEL [TRANSACTION]
// Targets: a table name, a record id (t:key, t:⟨any text⟩), type::record($t, $k), $param,
// (subquery), [array of record ids]. Expressions: literals, $params, field paths a.b[0],
// graph steps ->edge->table (and <-), .* to fetch records, casts <int> <float> <string>
// <bool>, = != < <= > >= AND OR NOT IN CONTAINS + - * / ??, functions count, math::sum|max|
// min|mean|floor|ceil|round|abs, record::id|tb, type::record|string|int|float|bool,
// string::starts_with|ends_with|contains|lowercase|uppercase|len|concat, array::len|distinct|
// group|flatten|first|last, time::now|unix. In GROUP BY and GROUP ALL the aggregate functions see each
// argument as the array of its values over the group; an empty input has no group (no row).
// SCHEMAFULL tables keep only defined fields and refuse a defined field of the wrong type
// (ints widen to float fields); writes to an undefined table define it SCHEMALESS; reading
// an undefined table fails with "The table '<t>' does not exist".

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/db/value.hpp"

namespace vumo::db {

struct StatementResult {
  // The statement's value: the rows of a SELECT (a JSON array), the records a
  // write returned, or another value. Null when the statement failed.
  nlohmann::json result;
  std::optional<std::string> error;

  bool ok() const { return !error.has_value(); }
};

// The first failed statement's error, if any.
base::Result<void> check(const std::vector<StatementResult>& results);

struct QueryOptions {
  // All statements of the call in one transaction: all or nothing.
  bool one_transaction = false;
  // For texts that come from users (portal and graph queries): any statement
  // that reaches a system table (a name beginning with "_") or one of
  // `reserved_tables` is refused.
  bool user_visible = false;
  std::vector<std::string> reserved_tables;
  // Only SELECT, LET and RETURN may run.
  bool read_only = false;
};

// Counters since the store was opened.
struct Stats {
  uint64_t records_read = 0;  // records loaded from storage by statements
};

struct OpenOptions {
  bool create_if_missing = true;
  // Flush every commit to the disk before it returns. Off, a commit survives
  // a crash of the process but the last ones may be lost to a power failure
  // (never half of one).
  bool sync_writes = false;
  // Where the storage library's own warnings and errors go; nowhere when
  // empty. It writes no log file of its own.
  std::function<void(std::string_view line)> log;
};

// The queries of one Database::transaction() call. Valid only inside the body
// it is handed to.
class Transaction {
 public:
  // As Database::query, inside the transaction. A text that does not parse,
  // holds BEGIN, COMMIT, CANCEL or USE, or changes a definition is refused,
  // and a statement that fails fails the whole transaction: nothing is
  // applied, and transaction() answers that statement's error.
  base::Result<std::vector<StatementResult>> query(std::string_view text,
                                                   const nlohmann::json& params = nlohmann::json::object());

  // What `UPDATE [table:k, ...] SET f = $f, ... RETURN NONE` does over `keys`,
  // with the same stored bytes and errors, without a statement's text,
  // parameters or evaluation: for rewriting many records at once. `fields` is
  // a JSON object of top-level members to set (id, in and out are left as
  // they are); keys with no record are passed over.
  base::Result<void> set_fields(const std::string& table, const std::vector<std::string>& keys,
                                const nlohmann::json& fields);

  // set_fields over the records chosen by what they hold: every record of
  // `table` is read once, in key order, as this transaction sees it, and
  // handed to `choose`, which answers field objects (as set_fields takes
  // them) and, for each record, the index of the one to set or none. One
  // read of the table instead of one per record, for rewriting most of it.
  // `choose` must not use the transaction. A table that does not exist fails
  // as a SELECT of it does.
  struct FieldChoice {
    std::vector<nlohmann::json> sets;
    std::vector<std::optional<size_t>> per_record;
  };
  using ChooseFields = std::function<base::Result<FieldChoice>(const std::vector<Value>& records)>;
  base::Result<void> set_chosen_fields(const std::string& table, const ChooseFields& choose);

  struct Impl;

 private:
  friend class Database;
  explicit Transaction(Impl& impl) : impl_(&impl) {}
  Impl* impl_;
};

class Database {
 public:
  // Opens (or creates) the store in the folder `path`. Namespace and database
  // start unselected; call use() or run a USE statement.
  static base::Result<std::unique_ptr<Database>> open(const std::string& path, const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  base::Result<void> use(std::string ns, std::string db);

  // Runs every statement of `text`, one result per statement. The outer error
  // is for a text that does not parse (nothing ran) or a broken store;
  // a failed statement is a StatementResult with an error. `params` is a
  // JSON object; each member is bound as $member.
  base::Result<std::vector<StatementResult>> query(std::string_view text,
                                                   const nlohmann::json& params = nlohmann::json::object(),
                                                   const QueryOptions& options = {});

  // Runs `body` as one transaction (see Transaction). It commits when body
  // succeeds and every statement it ran succeeded; body's error, or the
  // first failed statement's, is the answer when it does not. On a write
  // conflict body runs again from the start on a fresh transaction, so it
  // must do nothing it cannot repeat; a body that keeps conflicting fails
  // with an error that says so. Body queries through the Transaction only,
  // never the Database itself: the call holds the store's definitions lock.
  base::Result<void> transaction(const std::function<base::Result<void>(Transaction&)>& body);

  // Record operations by table and record key, without query text.
  base::Result<std::optional<nlohmann::json>> select_record(const std::string& table, const std::string& key);
  base::Result<nlohmann::json> create_record(const std::string& table, const std::string& key,
                                             const nlohmann::json& content);
  base::Result<nlohmann::json> upsert_record(const std::string& table, const std::string& key,
                                             const nlohmann::json& content);
  // upsert_record for a caller that does not want the stored record back.
  base::Result<void> put_record(const std::string& table, const std::string& key, const nlohmann::json& content);
  base::Result<void> delete_record(const std::string& table, const std::string& key);

  // Each value the first field of index `index` on `table` holds, once, as a
  // JSON array in the index's key order (texts by their bytes, integers
  // ascending), read from one snapshot of the current namespace and database.
  // Records that leave the field empty add nothing; a whole number comes back
  // as an integer (1 and 1.0 are one value to an index), a record id as
  // "table:key". It costs one seek per distinct value however many records
  // share it. A table or index that is not defined is an error.
  base::Result<nlohmann::json> distinct_index_values(const std::string& table, const std::string& index);

  Stats stats() const;

  // Why the store refuses writes, none while it takes them. After a write
  // that could not reach the disk (it is full, or failed) every write fails
  // and nothing is applied, until resume() succeeds; reads go on.
  // "the disk is full" for a full disk, else "a storage write failed: ...".
  std::optional<std::string> write_problem() const;
  // Tries to take writes again after such a failure (once: the caller
  // decides how often); the problem that remains, none when it is over.
  std::optional<std::string> resume();

  struct Impl;

 private:
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vumo::db
