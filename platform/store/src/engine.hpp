#pragma once
// The statement engine: what one call of Database::query works with, and the
// pieces that evaluate expressions, read and write records and run statements.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ast.hpp"
#include "catalog.hpp"
#include "keys.hpp"
#include "txn.hpp"
#include "vumo/db/database.hpp"

namespace vumo::db {

// Table definitions shared by all calls, valid for one catalog generation: a
// counter in memory that moves on whenever a transaction that changed a
// definition ends. Only this process changes definitions (RocksDB locks the
// store's folder to one opener). DEFINE and REMOVE run alone, so no call reads
// the catalog while they change it; the only definitions written beside other
// calls are those of tables a write creates, which no cache entry can describe yet.
class CatalogCache {
 public:
  int64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // An entry read at `generation`; nullptr when there is none for it.
  std::shared_ptr<const TableInfo> find(const std::string& key, int64_t generation) const;
  void insert(const std::string& key, int64_t generation, std::shared_ptr<const TableInfo> info);
  // Forgets every entry: definitions changed.
  void bump();

 private:
  mutable std::mutex mu_;
  std::atomic<int64_t> generation_{0};
  std::map<std::string, std::pair<int64_t, std::shared_ptr<const TableInfo>>> tables_;
};

using Vars = std::map<std::string, Value, std::less<>>;

struct Session {
  CatalogCache* cache = nullptr;
  std::atomic<uint64_t>* records_read = nullptr;
  Txn* txn = nullptr;
  Scope scope;
  const Vars* params = nullptr;  // the call's variables as the block began
  Vars vars;                     // set by LET in this block, over `params`
  QueryOptions options;
  int view_depth = 0;                                             // views being read inside one another
  bool catalog_changed = false;                                   // this transaction changed a definition
  std::map<std::string, std::shared_ptr<const TableInfo>> local;  // definitions read in this transaction

  // The table's definitions, or nullptr when it has none.
  base::Result<std::shared_ptr<const TableInfo>> table(const std::string& name);
  // Defines a missing table as a plain SCHEMALESS one (writes create tables).
  base::Result<std::shared_ptr<const TableInfo>> table_for_write(const std::string& name);
  // Records that this transaction changed a definition of the current scope.
  base::Result<void> definitions_changed();
  base::Result<void> check_table_allowed(const std::string& name) const;
  // $name: set in this block, else the call's, else nullptr.
  const Value* var(std::string_view name) const;
};

// How deep a bound parameter or a LET variable may nest. Nothing else carries
// a value from one statement to the next, and one statement can deepen a value
// only as far as its text nests, so this keeps every value that evaluation,
// comparison and printing recurse over within a bounded depth.
inline constexpr int kMaxVariableNesting = 256;

struct EvalCtx {
  Session& s;
  const Value* doc = nullptr;                 // the current record
  const std::vector<Value>* group = nullptr;  // the rows of the current group (GROUP BY)
};

// engine_eval.cpp
base::Result<Value> eval(const Expr& e, EvalCtx& ctx);
// True when the expression reads nothing of the current record.
bool is_constant(const Expr& e);
base::Result<Value> fetch(Session& s, const RecordId& id);

// engine_functions.cpp
bool is_aggregate(std::string_view name);
base::Result<Value> call_function(std::string_view name, std::vector<Value> args, EvalCtx& ctx);
base::Result<Value> cast_value(std::string_view type, const Value& v);

// engine_records.cpp
base::Result<std::optional<Value>> get_record(Session& s, const RecordId& id, bool for_update = false);
// Writes `after` as record `id` (before = the record it replaces, if any):
// checks the schema, keeps indexes and edges in step. Returns the stored record.
base::Result<Value> write_record(Session& s, const TableInfo& t, const RecordId& id, const std::optional<Value>& before,
                                 Value after);
base::Result<void> delete_record(Session& s, const TableInfo& t, const RecordId& id, const Value& before);
// Each value of the first field of index `ix` once, in key order, from one
// iterator that seeks past every entry of a value it has seen. Entries of
// records that leave the field empty (NONE) are passed over.
base::Result<std::vector<Value>> distinct_first_values(Session& s, const TableInfo& t, const IndexDef& ix);
// Visits the records of a table that may match `where`, using an index or a
// key range when the condition allows; the caller still applies `where`.
using RecordVisit = std::function<base::Result<bool>(Value record)>;
base::Result<void> scan_candidates(Session& s, const TableInfo& t, const Expr* where, const RecordVisit& fn);
// Record keys of the edges leaving (out) or entering a record in an edge table.
base::Result<std::vector<RecordId>> edges_of(Session& s, const std::string& edge_table, bool out, const RecordId& from);
RecordId generate_id(const std::string& table);
// Edge ends (record ids in `in` and `out`) enter a record only through
// RELATE, which always keys the record with generate_id (no statement can
// copy them to another key), so a record under any other key never has them.
bool may_carry_edge_ends(const RecordKey& key);

// engine_select.cpp
base::Result<Value> run_select(Session& s, const SelectStmt& q, const Value* parent);
// The records a statement target names: a table's records (filtered by
// `where`), one record, or the records of an array.
base::Result<void> for_each_target(Session& s, const Expr& target, const Expr* where, bool for_write,
                                   const std::function<base::Result<bool>(const RecordId&, Value)>& fn);

// Sets (or, for NONE, removes) the member at `path`, creating the objects on the way.
void set_path(Object& o, const std::vector<std::string>& path, Value v, size_t i = 0);

// engine_exec.cpp
base::Result<Value> run_statement(Session& s, const Statement& st);
// Whether the statement's form lets it skip the optimistic transaction: an
// UPSERT or an UPDATE of one record with a CONTENT that reads nothing of it,
// no WHERE and no RETURN BEFORE. What an UPSERT writes then depends on
// nothing it reads, so a concurrent write to the record orders before or
// after it like a commit; an UPDATE depends only on the record being there,
// and holds its key (Txn::hold) from that lookup to its commit.
bool may_write_directly(const Statement& st);
// Runs such a statement in a direct Txn; nullopt as write_whole_record.
base::Result<std::optional<Value>> write_directly(Session& s, const Statement& st);
// Writes `record()` as the whole record `id` in a direct Txn and returns the
// stored record, or nullopt (nothing written, `record` not called) when the
// record still needs the transaction: its table is missing (a write would
// define it), a view or a relation, keeps indexes (entries follow the old
// record), or the stored record carries edge ends (kept by CONTENT).
base::Result<std::optional<Value>> write_whole_record(Session& s, const RecordId& id,
                                                      const std::function<base::Result<Value>()>& record);
// Sets `fields` on each of the table's records named in `keys` that exists, as
// UPDATE ... SET f = v does: every record is read before any is written.
base::Result<void> set_fields(Session& s, const std::string& table, const std::vector<std::string>& keys,
                              const Vars& fields);
// Reads every record of `table` (a missing table fails as a SELECT of it
// does), lets `choose` pick which of its field sets each record gets, then
// sets them as set_fields does.
struct RecordSets {
  std::vector<Vars> sets;
  std::vector<std::optional<size_t>> per_record;
};
using PickSets = std::function<base::Result<RecordSets>(const std::vector<Value>& records)>;
base::Result<void> set_chosen_fields(Session& s, const std::string& table, const PickSets& choose);
// CONTENT's record from its value: NONE or null is an empty record, anything
// but an object is refused, and NONE members and those only the store sets
// (id, in, out) are dropped.
base::Result<Value> content_record(Value content);

// engine_definitions.cpp
base::Result<Value> run_definition(Session& s, const Statement& st);
// 1 to 64 ASCII letters, digits and "_", not starting with a digit.
bool is_identifier(std::string_view s);

}  // namespace vumo::db
