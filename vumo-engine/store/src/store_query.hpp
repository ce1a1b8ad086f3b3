#pragma once
// Small helpers shared by the store operations: run a text and check every
// statement, take statement 0's rows, read a count, read per agent in one
// store trip.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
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

// read(db, id) for every id in one trip to the store thread, in the ids'
// order; when the trip itself fails, its error stands for every id.
template <class T, class Read>
std::vector<base::Result<T>> read_per_agent(const StoreHandle& store, const std::vector<std::string>& agent_ids,
                                            Read read) {
  using PerAgent = std::vector<base::Result<T>>;
  if (agent_ids.empty()) return {};
  // The caller waits for the call, so the ids outlive it.
  auto all = store.run<PerAgent>([&agent_ids, &read](db::Database& db) -> base::Result<PerAgent> {
    PerAgent out;
    out.reserve(agent_ids.size());
    for (const auto& id : agent_ids) out.push_back(read(db, id));
    return out;
  });
  if (all) return std::move(*all);
  PerAgent failed;
  failed.reserve(agent_ids.size());
  for (size_t i = 0; i < agent_ids.size(); ++i) failed.emplace_back(base::Err(all.error()));
  return failed;
}

}  // namespace vumo::engine::store::detail
