#pragma once
// Small helpers shared by the store operations: run a text and check every
// statement, take statement 0's rows, read a count, read per key or per
// agent in one store trip.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vumo/db/database.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/store_rows.hpp"

namespace vumo::engine::store::detail {

using nlohmann::json;

// Runs the text; any failed statement is the error.
inline base::Result<std::vector<db::StatementResult>> run_checked(db::Database& db, std::string_view text,
                                                                  const json& params = json::object(),
                                                                  const db::QueryOptions& options = {}) {
  auto r = db.query(text, params, options);
  if (!r) return std::move(r).take_error();
  if (auto c = db::check(*r); !c) return std::move(c).take_error();
  return r;
}

// Runs the text in one transaction: all of it or nothing.
inline base::Result<std::vector<db::StatementResult>> run_atomic(db::Database& db, std::string_view text,
                                                                 const json& params = json::object()) {
  db::QueryOptions o;
  o.one_transaction = true;
  return run_checked(db, text, params, o);
}

// Statement 0's value (the rows of a SELECT).
inline base::Result<json> rows_of(db::Database& db, std::string_view text, const json& params = json::object(),
                                  const db::QueryOptions& options = {}) {
  auto r = run_checked(db, text, params, options);
  if (!r) return std::move(r).take_error();
  if (r->empty()) return json::array();
  return std::move(r->front().result);
}

template <class R>
base::Result<std::vector<R>> read_rows(db::Database& db, std::string_view text, const json& params = json::object()) {
  auto rows = rows_of(db, text, params);
  if (!rows) return std::move(rows).take_error();
  return rows_from<R>(*rows);
}

// `n` of the first RelationCountRow; no row counts 0, a negative n counts 0.
inline base::Result<int64_t> read_count(db::Database& db, std::string_view text, const json& params = json::object()) {
  auto rows = read_rows<RelationCountRow>(db, text, params);
  if (!rows) return std::move(rows).take_error();
  if (rows->empty()) return int64_t{0};
  return std::max<int64_t>(0, rows->front().n);
}

// The texts the first field of `index` on `table` holds: the agents with an
// entry there, from one walk of the index.
inline base::Result<std::unordered_set<std::string>> agents_in_index(db::Database& db, const std::string& table,
                                                                     const std::string& index) {
  auto values = db.distinct_index_values(table, index);
  if (!values) return std::move(values).take_error();
  std::unordered_set<std::string> agents;
  agents.reserve(values->size());
  for (auto& v : *values) {
    if (v.is_string()) agents.insert(std::move(v.get_ref<std::string&>()));
  }
  return agents;
}

// One read per key in one trip to the store thread, in the keys' order:
// `reader(db)` runs first in that trip and answers the read for one key. When
// the trip itself fails, its error stands for every key.
template <class T, class MakeReader>
std::vector<base::Result<T>> read_per_key(const StoreHandle& store, const std::vector<std::string>& keys,
                                          MakeReader reader) {
  using PerKey = std::vector<base::Result<T>>;
  if (keys.empty()) return {};
  // The caller waits for the call, so the keys outlive it.
  auto done = store.run<PerKey>([&](db::Database& db) -> base::Result<PerKey> {
    auto read = reader(db);
    PerKey out;
    out.reserve(keys.size());
    for (const auto& key : keys) out.push_back(read(key));
    return out;
  });
  if (done) return std::move(*done);
  PerKey failed;
  failed.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) failed.emplace_back(base::Err(done.error()));
  return failed;
}

// read(db, id) for every id in one trip, for a read that finds its rows
// through `index` on `table` (keyed by agent id first) and answers T{} for an
// agent without any: it runs only for the agents the index holds, as a large
// board has thousands of agents and few with rows (when the index cannot be
// read, it runs for every id).
template <class T, class Read>
std::vector<base::Result<T>> read_per_agent_with_rows(const StoreHandle& store,
                                                      const std::vector<std::string>& agent_ids,
                                                      const std::string& table, const std::string& index, Read read) {
  return read_per_key<T>(store, agent_ids, [&](db::Database& db) {
    return [&db, &read, with_rows = agents_in_index(db, table, index)](const std::string& id) -> base::Result<T> {
      if (with_rows && !with_rows->contains(id)) return T{};
      return read(db, id);
    };
  });
}

}  // namespace vumo::engine::store::detail
