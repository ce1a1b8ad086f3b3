#pragma once
// Small helpers shared by the store operations: run a text and check every
// statement, take statement 0's rows, read a count.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "vumo/db/database.hpp"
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

}  // namespace vumo::engine::store::detail
