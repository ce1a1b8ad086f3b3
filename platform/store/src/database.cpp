// Database: opening the store, running texts statement by statement (or in
// transaction blocks) with retries on write conflicts.

#include "vumo/db/database.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "engine.hpp"
#include "parser.hpp"
#include "vumo/base/random.hpp"

namespace vumo::db {
namespace {

constexpr int kMaxAttempts = 64;
// Conflicts after which a transaction runs with every other writer held off:
// a record written directly over and over (direct writes never conflict)
// would otherwise starve the transactions that read it.
constexpr int kAttemptsBeforeAlone = 4;

// Waits a random, growing time before retrying a conflicted transaction, so
// writers that collided do not collide again in lockstep.
void back_off(int attempt) {
  const uint64_t ceiling_us = uint64_t{50} << std::min(attempt, 8);
  std::this_thread::sleep_for(std::chrono::microseconds(base::random_below(ceiling_us) + 1));
}
constexpr std::string_view kFailedTransaction = "The query was not executed due to a failed transaction";
constexpr std::string_view kCancelledTransaction = "The query was not executed due to a cancelled transaction";

// As nests_within for values: looks no deeper than `levels`.
bool json_nests_within(const nlohmann::json& j, int levels) {
  if (!j.is_structured()) return true;
  if (levels == 0) return false;
  for (const auto& e : j) {
    if (!json_nests_within(e, levels - 1)) return false;
  }
  return true;
}

StatementResult ok_result(Value v) { return StatementResult{to_json(std::move(v)), std::nullopt}; }
StatementResult err_result(std::string e) { return StatementResult{nullptr, std::move(e)}; }

bool changes_definitions(const Statement& s) {
  return std::holds_alternative<DefineTableStmt>(s) || std::holds_alternative<DefineFieldStmt>(s) ||
         std::holds_alternative<DefineIndexStmt>(s) || std::holds_alternative<RemoveStmt>(s);
}

// Statements that never write: expressions read at most (a subquery is a SELECT).
bool only_reads(const Statement& s) {
  return std::holds_alternative<SelectStmt>(s) || std::holds_alternative<LetStmt>(s) ||
         std::holds_alternative<ReturnStmt>(s) || std::holds_alternative<ExprStmt>(s) ||
         std::holds_alternative<UseStmt>(s) || std::holds_alternative<InfoStmt>(s);
}

bool is_control(const Statement& s) {
  return std::holds_alternative<BeginStmt>(s) || std::holds_alternative<CommitStmt>(s) ||
         std::holds_alternative<CancelStmt>(s);
}

}  // namespace

base::Result<void> check(const std::vector<StatementResult>& results) {
  for (const auto& r : results) {
    if (r.error) return base::Err(*r.error);
  }
  return base::Ok();
}

// Parsed texts by their source: the store sends the same few texts again and
// again. Statements are immutable once parsed, so calls share them.
class ParseCache {
 public:
  base::Result<std::shared_ptr<const std::vector<Statement>>> get(std::string_view text) {
    {
      std::lock_guard lock(mu_);
      if (auto it = parsed_.find(text); it != parsed_.end()) return it->second;
    }
    auto stmts = parse(text);
    if (!stmts) return std::move(stmts).take_error();
    auto shared = std::make_shared<const std::vector<Statement>>(std::move(*stmts));
    std::lock_guard lock(mu_);
    if (parsed_.size() >= kCapacity) parsed_.clear();
    parsed_.emplace(std::string(text), shared);
    return shared;
  }

 private:
  static constexpr size_t kCapacity = 512;
  std::mutex mu_;
  // Looked up by the caller's text as it is, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view t) const { return std::hash<std::string_view>()(t); }
  };
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Statement>>, TextHash, std::equal_to<>> parsed_;
};

struct Database::Impl {
  std::shared_ptr<WriteHealth> health = std::make_shared<WriteHealth>();
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db;
  TxnPool txns;    // after `db`: its handles go before the store closes
  KeyLocks locks;  // every Txn that may write shares them
  CatalogCache cache;
  ParseCache parsed;
  // The statements behind the record operations, parsed once.
  std::vector<Statement> select_one, create_one, upsert_one, delete_one;
  // Definitions change alone: a DEFINE INDEX must not scan the records while a
  // write it cannot see is about to commit one. Every other block shares it.
  std::shared_mutex definitions_mu;
  bool sync_writes = false;
  std::atomic<uint64_t> records_read{0};
  std::mutex scope_mu;
  Scope scope;

  Scope current_scope() {
    std::lock_guard lock(scope_mu);
    return scope;
  }

  Session session(Txn& txn, const Scope& scope, const Vars& vars, const QueryOptions& options) {
    Session s;
    s.cache = &cache;
    s.records_read = &records_read;
    s.txn = &txn;
    s.scope = scope;
    s.params = &vars;
    s.options = options;
    return s;
  }

  // upsert_record without the statement around it: the stored record, or
  // nullopt (content untouched) when write_whole_record sends it to the
  // transaction.
  base::Result<std::optional<Value>> upsert_directly(const std::string& table, const std::string& key, Value& content) {
    const Scope scope = current_scope();
    if (scope.prefix.empty()) return std::optional<Value>();
    std::shared_lock<std::shared_mutex> shared(definitions_mu);
    Txn txn(db.get(), sync_writes, Txn::Mode::kDirect, nullptr, &locks);
    const Vars none;
    Session s = session(txn, scope, none, {});
    auto stored = write_whole_record(s, RecordId{table, key}, [&] { return content_record(std::move(content)); });
    if (!stored || !*stored) return stored;
    auto c = txn.commit();
    if (!c) return std::move(c).take_error();
    return stored;
  }

  // Runs statements [begin, end) in one transaction. `commit` false means the
  // block ends in CANCEL. Results go to `out`; variables set by LET persist
  // into `vars` only when the block commits.
  base::Result<void> run_block(const std::vector<Statement>& stmts, size_t begin, size_t end, bool commit, Vars& vars,
                               Scope& scope, const QueryOptions& options, std::vector<StatementResult>& out) {
    bool exclusive = false;
    bool reads_only = true;
    size_t statements = 0;
    for (size_t i = begin; i < end; ++i) {
      if (is_control(stmts[i])) continue;
      ++statements;
      exclusive = exclusive || changes_definitions(stmts[i]);
      reads_only = reads_only && only_reads(stmts[i]);
    }
    std::unique_lock<std::shared_mutex> alone(definitions_mu, std::defer_lock);
    std::shared_lock<std::shared_mutex> shared(definitions_mu, std::defer_lock);
    if (exclusive)
      alone.lock();
    else
      shared.lock();
    if (statements == 1 && commit && !exclusive && !options.read_only && !scope.prefix.empty()) {
      const Statement& only = *std::find_if_not(stmts.begin() + begin, stmts.begin() + end, is_control);
      if (may_write_directly(only)) {
        Txn txn(db.get(), sync_writes, Txn::Mode::kDirect, nullptr, &locks);
        Session s = session(txn, scope, vars, options);
        auto r = write_directly(s, only);
        if (!r) {
          out.push_back(err_result(r.error()));
          return base::Ok();
        }
        if (*r) {
          auto c = txn.commit();
          out.push_back(c ? ok_result(std::move(**r)) : err_result(c.error()));
          return base::Ok();
        }
        // The record or its table needs the transaction after all.
      }
    }
    const Txn::Mode mode = reads_only ? Txn::Mode::kReadOnly : Txn::Mode::kOptimistic;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      Txn txn(db.get(), sync_writes, mode, &txns, &locks);
      if (attempt >= kAttemptsBeforeAlone) {
        if (auto held = txn.hold_all(); !held) return held;
      }
      Session s = session(txn, scope, vars, options);
      std::vector<StatementResult> results;
      std::optional<size_t> failed;
      for (size_t i = begin; i < end; ++i) {
        if (is_control(stmts[i])) continue;
        if (s.scope.prefix.empty() && !std::holds_alternative<UseStmt>(stmts[i]) &&
            !std::holds_alternative<LetStmt>(stmts[i]) && !std::holds_alternative<ReturnStmt>(stmts[i]) &&
            !std::holds_alternative<ExprStmt>(stmts[i])) {
          results.push_back(err_result("Specify a namespace and a database to use"));
          failed = results.size() - 1;
          break;
        }
        auto r = run_statement(s, stmts[i]);
        if (!r) {
          results.push_back(err_result(r.error()));
          failed = results.size() - 1;
          break;
        }
        results.push_back(ok_result(std::move(*r)));
      }
      if (failed || !commit) {
        txn.rollback();
        const std::string_view why = failed ? kFailedTransaction : kCancelledTransaction;
        size_t k = 0;
        for (size_t i = begin; i < end; ++i) {
          if (is_control(stmts[i])) continue;
          out.push_back(failed && k == *failed ? results[k] : err_result(std::string(why)));
          ++k;
        }
        return base::Ok();
      }
      auto c = txn.commit();
      // Definitions read before this commit are stale now, whatever it did.
      if (s.catalog_changed) cache.bump();
      if (!c) {
        for (size_t i = 0; i < results.size(); ++i) results[i] = err_result(c.error());
        for (auto& r : results) out.push_back(std::move(r));
        return base::Ok();
      }
      if (*c == Txn::CommitOutcome::kConflict) {
        back_off(attempt);
        continue;
      }
      for (auto& [k, v] : s.vars) vars[k] = std::move(v);
      scope = s.scope;
      for (auto& r : results) out.push_back(std::move(r));
      return base::Ok();
    }
    for (size_t i = begin; i < end; ++i) {
      if (!is_control(stmts[i])) {
        out.push_back(err_result("The transaction kept conflicting with concurrent writes and was not applied"));
      }
    }
    return base::Ok();
  }

  // Runs parsed statements, block by block.
  base::Result<std::vector<StatementResult>> run(const std::vector<Statement>& list, Vars& vars,
                                                 const QueryOptions& options) {
    Scope current = current_scope();
    const std::string prefix_before = current.prefix;
    std::vector<StatementResult> out;
    if (options.one_transaction) {
      VUMO_TRY(run_block(list, 0, list.size(), true, vars, current, options, out));
    } else {
      for (size_t i = 0; i < list.size();) {
        if (std::holds_alternative<BeginStmt>(list[i])) {
          size_t j = i + 1;
          while (j < list.size() && !std::holds_alternative<CommitStmt>(list[j]) &&
                 !std::holds_alternative<CancelStmt>(list[j])) {
            ++j;
          }
          if (j == list.size()) {
            // A block without COMMIT applies nothing.
            VUMO_TRY(run_block(list, i + 1, j, false, vars, current, options, out));
            break;
          }
          VUMO_TRY(run_block(list, i + 1, j, std::holds_alternative<CommitStmt>(list[j]), vars, current, options, out));
          i = j + 1;
          continue;
        }
        if (is_control(list[i])) {
          ++i;  // a stray COMMIT or CANCEL has nothing to end
          continue;
        }
        VUMO_TRY(run_block(list, i, i + 1, true, vars, current, options, out));
        ++i;
      }
    }
    if (current.prefix != prefix_before) {
      std::lock_guard lock(scope_mu);
      scope = std::move(current);
    }
    return out;
  }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

base::Result<std::unique_ptr<Database>> Database::open(const std::string& path, const OpenOptions& options) {
  auto impl = std::make_unique<Impl>();
  auto db = open_rocksdb(path, options.create_if_missing, impl->health, options.log);
  if (!db) return std::move(db).take_error();
  for (auto [text, stmts] : {std::pair{"SELECT * FROM type::record($t, $i)", &impl->select_one},
                             std::pair{"CREATE type::record($t, $i) CONTENT $c", &impl->create_one},
                             std::pair{"UPSERT type::record($t, $i) CONTENT $c", &impl->upsert_one},
                             std::pair{"DELETE type::record($t, $i)", &impl->delete_one}}) {
    auto parsed = parse(text);
    if (!parsed) return std::move(parsed).take_error();
    *stmts = std::move(*parsed);
  }
  impl->db = std::move(*db);
  impl->sync_writes = options.sync_writes;
  return std::unique_ptr<Database>(new Database(std::move(impl)));
}

Stats Database::stats() const { return Stats{impl_->records_read.load()}; }

std::optional<std::string> Database::write_problem() const { return impl_->health->problem(); }

std::optional<std::string> Database::resume() {
  if (!impl_->health->problem()) return std::nullopt;
  // The transaction layer does not pass Resume on; the store under it takes it.
  const auto s = impl_->db->GetBaseDB()->Resume();
  // A failed try leaves the first reason: it is what the caller can act on.
  if (s.ok()) impl_->health->recovered();
  return impl_->health->problem();
}

base::Result<void> Database::use(std::string ns, std::string db) {
  if (ns.empty() || db.empty()) return base::Err("namespace and database names must not be empty");
  std::lock_guard lock(impl_->scope_mu);
  impl_->scope = Scope(std::move(ns), std::move(db));
  return base::Ok();
}

namespace {

base::Result<Vars> bound_params(const nlohmann::json& params) {
  Vars vars;
  if (params.is_object()) {
    for (const auto& [k, v] : params.get_ref<const nlohmann::json::object_t&>()) {
      if (!json_nests_within(v, kMaxVariableNesting)) {
        return base::Err("The parameter ${} nests deeper than {} levels", k, kMaxVariableNesting);
      }
      vars.emplace_hint(vars.end(), k, from_json(v));
    }
  } else if (!params.is_null()) {
    return base::Err("query parameters must be a JSON object");
  }
  return vars;
}

}  // namespace

base::Result<std::vector<StatementResult>> Database::query(std::string_view text, const nlohmann::json& params,
                                                           const QueryOptions& options) {
  auto stmts = impl_->parsed.get(text);
  if (!stmts) return std::move(stmts).take_error();
  auto vars = bound_params(params);
  if (!vars) return std::move(vars).take_error();
  return impl_->run(**stmts, *vars, options);
}

struct Transaction::Impl {
  Database::Impl& db;
  Session& session;
  // The first error of a text or statement: the transaction cannot commit.
  std::optional<std::string> failed;

  base::Result<std::vector<StatementResult>> fail(std::string error) {
    if (!failed) failed = error;
    return base::Err(std::move(error));
  }
};

base::Result<std::vector<StatementResult>> Transaction::query(std::string_view text, const nlohmann::json& params) {
  Impl& t = *impl_;
  if (t.failed) return base::Err(std::string(kFailedTransaction));
  auto stmts = t.db.parsed.get(text);
  if (!stmts) return t.fail(stmts.error());
  for (const auto& st : **stmts) {
    if (is_control(st) || std::holds_alternative<UseStmt>(st) || changes_definitions(st)) {
      return t.fail("BEGIN, COMMIT, CANCEL, USE and definitions cannot run inside a transaction");
    }
  }
  auto vars = bound_params(params);
  if (!vars) return t.fail(vars.error());
  Session& s = t.session;
  s.params = &*vars;
  s.vars.clear();
  std::vector<StatementResult> out;
  for (const auto& st : **stmts) {
    if (t.failed) {
      out.push_back(err_result(std::string(kFailedTransaction)));
      continue;
    }
    auto r = run_statement(s, st);
    if (!r) {
      t.failed = r.error();
      out.push_back(err_result(r.error()));
      continue;
    }
    out.push_back(ok_result(std::move(*r)));
  }
  s.params = nullptr;
  s.vars.clear();
  return out;
}

base::Result<void> Transaction::set_fields(const std::string& table, const std::vector<std::string>& keys,
                                           const nlohmann::json& fields) {
  Impl& t = *impl_;
  if (t.failed) return base::Err(std::string(kFailedTransaction));
  auto vars = bound_params(fields);
  if (!vars) return std::move(t.fail(vars.error())).take_error();
  if (auto r = db::set_fields(t.session, table, keys, *vars); !r) return std::move(t.fail(r.error())).take_error();
  return base::Ok();
}

base::Result<void> Transaction::set_chosen_fields(const std::string& table, const ChooseFields& choose) {
  Impl& t = *impl_;
  if (t.failed) return base::Err(std::string(kFailedTransaction));
  const auto as_sets = [&choose](const std::vector<Value>& records) -> base::Result<RecordSets> {
    auto chosen = choose(records);
    if (!chosen) return std::move(chosen).take_error();
    RecordSets out;
    for (const auto& fields : chosen->sets) {
      auto vars = bound_params(fields);
      if (!vars) return std::move(vars).take_error();
      out.sets.push_back(std::move(*vars));
    }
    out.per_record = std::move(chosen->per_record);
    return out;
  };
  if (auto r = db::set_chosen_fields(t.session, table, as_sets); !r) return std::move(t.fail(r.error())).take_error();
  return base::Ok();
}

base::Result<void> Database::transaction(const std::function<base::Result<void>(Transaction&)>& body) {
  const Scope scope = impl_->current_scope();
  if (scope.prefix.empty()) return base::Err("Specify a namespace and a database to use");
  // Texts inside may define a table by writing to it, never change one.
  std::shared_lock<std::shared_mutex> shared(impl_->definitions_mu);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Txn txn(impl_->db.get(), impl_->sync_writes, Txn::Mode::kOptimistic, &impl_->txns, &impl_->locks);
    if (attempt >= kAttemptsBeforeAlone) VUMO_TRY(txn.hold_all());
    const Vars none;
    Session s = impl_->session(txn, scope, none, {});
    Transaction::Impl state{*impl_, s, std::nullopt};
    Transaction handle(state);
    auto r = body(handle);
    if (!r || state.failed) {
      txn.rollback();
      if (!r) return r;
      return base::Err(*state.failed);
    }
    auto c = txn.commit();
    if (s.catalog_changed) impl_->cache.bump();
    if (!c) return std::move(c).take_error();
    if (*c == Txn::CommitOutcome::kCommitted) return base::Ok();
    back_off(attempt);
  }
  return base::Err("The transaction kept conflicting with concurrent writes and was not applied");
}

namespace {

Vars record_vars(const std::string& table, const std::string& key) {
  Vars v;
  v.emplace("t", Value(table));
  v.emplace("i", Value(key));
  return v;
}

// The content goes in as parameter $c. It is checked as query() checks
// parameters, before it is converted: converting a JSON value recurses too.
base::Result<Value> content_value(const nlohmann::json& content) {
  if (!json_nests_within(content, kMaxVariableNesting)) {
    return base::Err("The parameter $c nests deeper than {} levels", kMaxVariableNesting);
  }
  return from_json(content);
}

Vars content_vars(const std::string& table, const std::string& key, Value content) {
  auto v = record_vars(table, key);
  v.emplace("c", std::move(content));
  return v;
}

base::Result<nlohmann::json> first_row(base::Result<std::vector<StatementResult>> r) {
  if (!r) return std::move(r).take_error();
  VUMO_TRY(check(*r));
  auto& v = r->front().result;
  if (v.is_array()) return v.empty() ? nlohmann::json() : std::move(v.front());
  return std::move(v);
}

// The whole-record upsert behind upsert_record and put_record: written
// directly when write_whole_record allows it, else through the statement.
// A direct write builds the stored record back as JSON only for
// `want_record` (null otherwise).
base::Result<nlohmann::json> upsert_whole(Database::Impl& impl, const std::string& table, const std::string& key,
                                          const nlohmann::json& content, bool want_record) {
  auto c = content_value(content);
  if (!c) return std::move(c).take_error();
  auto direct = impl.upsert_directly(table, key, *c);
  if (!direct) return std::move(direct).take_error();
  if (*direct) return want_record ? to_json(std::move(**direct)) : nlohmann::json();
  auto vars = content_vars(table, key, std::move(*c));
  return first_row(impl.run(impl.upsert_one, vars, {}));
}

}  // namespace

base::Result<std::optional<nlohmann::json>> Database::select_record(const std::string& table, const std::string& key) {
  auto vars = record_vars(table, key);
  auto row = first_row(impl_->run(impl_->select_one, vars, {}));
  if (!row) return std::move(row).take_error();
  if (row->is_null()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(std::move(*row));
}

base::Result<nlohmann::json> Database::create_record(const std::string& table, const std::string& key,
                                                     const nlohmann::json& content) {
  auto c = content_value(content);
  if (!c) return std::move(c).take_error();
  auto vars = content_vars(table, key, std::move(*c));
  return first_row(impl_->run(impl_->create_one, vars, {}));
}

base::Result<nlohmann::json> Database::upsert_record(const std::string& table, const std::string& key,
                                                     const nlohmann::json& content) {
  return upsert_whole(*impl_, table, key, content, true);
}

base::Result<void> Database::put_record(const std::string& table, const std::string& key,
                                        const nlohmann::json& content) {
  auto r = upsert_whole(*impl_, table, key, content, false);
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

base::Result<void> Database::delete_record(const std::string& table, const std::string& key) {
  auto vars = record_vars(table, key);
  auto r = impl_->run(impl_->delete_one, vars, {});
  if (!r) return std::move(r).take_error();
  return check(*r);
}

base::Result<nlohmann::json> Database::distinct_index_values(const std::string& table, const std::string& index) {
  const Scope scope = impl_->current_scope();
  if (scope.prefix.empty()) return base::Err("Specify a namespace and a database to use");
  // No definition changes meanwhile, so the index found in the catalog is the one walked.
  std::shared_lock<std::shared_mutex> shared(impl_->definitions_mu);
  Txn txn(impl_->db.get(), impl_->sync_writes, Txn::Mode::kReadOnly, &impl_->txns, &impl_->locks);
  const Vars none;
  Session s = impl_->session(txn, scope, none, {});
  auto t = s.table(table);
  if (!t) return std::move(t).take_error();
  if (!*t) return base::Err("The table '{}' does not exist", table);
  const auto& indexes = (*t)->indexes;
  const auto ix = std::find_if(indexes.begin(), indexes.end(), [&](const IndexDef& i) { return i.name == index; });
  if (ix == indexes.end()) return base::Err("The index '{}' does not exist on table '{}'", index, table);
  auto values = distinct_first_values(s, **t, *ix);
  if (!values) return std::move(values).take_error();
  nlohmann::json out = nlohmann::json::array();
  for (auto& v : *values) out.push_back(to_json(std::move(v)));
  return out;
}

}  // namespace vumo::db
