// Wire edges between `_node` records and the wire-value mirror kept beside them.

#include <span>

#include "store_query.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {
// The pair's edges, in the order a read of the pair lists them.
constexpr const char* kPairEdges =
    "SELECT record::id(id) AS key, value FROM _wire WHERE in = type::record('_node', $f) AND out = "
    "type::record('_node', $t)";
// The usual case, one edge already there, rewritten in place: its ends, and
// so its edge entries, stay as they are.
constexpr const char* kRewriteEdge =
    "UPDATE type::record('_wire', $key) SET kind = $k, value = $v, created_by = $by, created_at = $at";
constexpr const char* kRelatePair =
    "RELATE (type::record('_node', $f)) -> _wire -> (type::record('_node', $t)) "
    "SET kind = $k, value = $v, created_by = $by, created_at = $at";
constexpr const char* kReplacePair =
    "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t);\n"
    "RELATE (type::record('_node', $f)) -> _wire -> (type::record('_node', $t)) "
    "SET kind = $k, value = $v, created_by = $by, created_at = $at;";
constexpr const char* kDeletePair =
    "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t)";

base::Result<std::vector<db::StatementResult>> checked(base::Result<std::vector<db::StatementResult>> r) {
  if (!r) return r;
  if (auto c = db::check(*r); !c) return std::move(c).take_error();
  return r;
}

// Leaves exactly one edge for the pair inside `t`, written with the edge's
// fields, and answers its effective value: the given one, else the value
// the pair's (first) edge holds, one written earlier in the same
// transaction included, else "".
base::Result<std::string> replace_edge(db::Transaction& t, const WireEdgeWrite& e, int64_t at) {
  auto found = checked(t.query(kPairEdges, {{"f", e.from}, {"t", e.to}}));
  if (!found) return std::move(found).take_error();
  const json& rows = found->front().result;
  const size_t count = rows.is_array() ? rows.size() : 0;
  std::string v;
  if (e.value) {
    v = *e.value;
  } else if (count > 0) {
    const auto& row = rows.front();
    if (row.contains("value") && row["value"].is_string()) v = row["value"].get<std::string>();
  }
  json params = {{"f", e.from}, {"t", e.to}, {"k", e.kind}, {"v", v}, {"by", e.created_by}, {"at", at}};
  if (count == 1 && rows.front().contains("key") && rows.front()["key"].is_string()) {
    params["key"] = rows.front()["key"];
    auto r = checked(t.query(kRewriteEdge, params));
    if (!r) return std::move(r).take_error();
    if (r->front().result.is_array() && r->front().result.size() == 1) return v;
  }
  auto r = checked(t.query(count == 0 ? kRelatePair : kReplacePair, params));
  if (!r) return std::move(r).take_error();
  return v;
}

// The edges written in one transaction (the delete and the relate of a pair
// never apart, so a crash or a failed relate never leaves a pair without its
// edge); their effective values, in order.
base::Result<std::vector<std::string>> replace_edges(db::Database& db, std::span<const WireEdgeWrite> edges,
                                                     int64_t at) {
  std::vector<std::string> values;
  auto r = db.transaction([&](db::Transaction& t) -> base::Result<void> {
    values.clear();  // a conflict runs this again from the start
    for (const auto& e : edges) {
      auto v = replace_edge(t, e, at);
      if (!v) return std::move(v).take_error();
      values.push_back(std::move(*v));
    }
    return base::Ok();
  });
  if (!r) return std::move(r).take_error();
  return values;
}

using EdgeOutcomes = std::vector<base::Result<std::string>>;

EdgeOutcomes write_edges(db::Database& db, const std::vector<WireEdgeWrite>& edges, int64_t at) {
  EdgeOutcomes out;
  auto all = replace_edges(db, edges, at);
  if (all) {
    for (auto& v : *all) out.emplace_back(std::move(v));
    return out;
  }
  if (edges.size() == 1) {
    out.emplace_back(std::move(all).take_error());
    return out;
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    auto one = replace_edges(db, std::span(edges).subspan(i, 1), at);
    if (one) out.emplace_back(std::move(one->front()));
    else out.emplace_back(std::move(one).take_error());
  }
  return out;
}

}  // namespace

base::Result<void> mirror_wire_edge(const StoreHandle& store, const std::string& from, const std::string& to,
                                    const std::string& kind, const std::optional<std::string>& value,
                                    const std::string& created_by) {
  auto results = mirror_wire_edges(store, {WireEdgeWrite{from, to, kind, value, created_by}});
  return std::move(results.front());
}

std::vector<base::Result<void>> mirror_wire_edges(const StoreHandle& store, const std::vector<WireEdgeWrite>& edges) {
  std::vector<base::Result<void>> results;
  if (edges.empty()) return results;
  const int64_t at = wall_clock_ms();
  // The caller waits for the call, so the edges outlive it.
  auto outcomes = store.run<EdgeOutcomes>(
      [&edges, at](db::Database& db) -> base::Result<EdgeOutcomes> { return write_edges(db, edges, at); });
  results.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!outcomes) {
      results.emplace_back(base::Err(outcomes.error()));
    } else if (auto& v = (*outcomes)[i]; !v) {
      results.emplace_back(std::move(v).take_error());
    } else {
      store.mirror().set(edges[i].from, edges[i].to, std::move(*v));
      results.emplace_back(base::Ok());
    }
  }
  return results;
}

base::Result<void> remove_wire_edge(const StoreHandle& store, const std::string& from, const std::string& to) {
  auto r = store.run<void>([=](db::Database& db) -> base::Result<void> {
    auto d = detail::run_checked(db, kDeletePair, {{"f", from}, {"t", to}});
    if (!d) return std::move(d).take_error();
    return base::Ok();
  });
  if (!r) return r;
  store.mirror().erase(from, to);
  return base::Ok();
}

std::optional<std::string> wire_value_of(const StoreHandle& store, const std::string& from, const std::string& to) {
  return store.mirror().get(from, to);
}

WireGrantScope wire_grant_scope(const StoreHandle* store, const std::string& from, const std::string& to) {
  if (store == nullptr || !*store) return {true, {}};
  if (auto v = store->mirror().get(from, to)) return {false, std::move(*v)};
  // An unknown pair is unscoped only when the mirror knows every stored edge.
  if (store->mirror().hydrated()) return {false, {}};
  return {true, {}};
}

base::Result<std::vector<WireRow>> list_wire_edges(db::Database& db) {
  return detail::read_rows<WireRow>(
      db,
      "SELECT record::id(in) AS from_id, record::id(out) AS to_id, kind, value, created_by, created_at FROM _wire "
      "ORDER BY created_at");
}

base::Result<std::vector<RelationRow>> list_relations(db::Database& db) {
  return detail::read_rows<RelationRow>(
      db,
      "SELECT record::id(in) AS from_id, record::id(out) AS to_id, created_by, corr, created_at FROM _relates "
      "ORDER BY created_at");
}

}  // namespace vumo::engine::store
