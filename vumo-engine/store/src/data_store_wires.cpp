// Wire edges between `_node` records and the wire-value mirror kept beside them.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>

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
// Every edge between two `_node` records, pair by pair in the order kPairEdges
// lists a pair's edges (both go by the edge's key).
constexpr const char* kAllEdges =
    "SELECT record::id(id) AS key, record::tb(in) AS in_tb, record::id(in) AS f, record::tb(out) AS out_tb, "
    "record::id(out) AS t, value FROM _wire";
constexpr const char* kDeletePair =
    "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t)";

base::Result<std::vector<db::StatementResult>> checked(base::Result<std::vector<db::StatementResult>> r) {
  if (!r) return r;
  if (auto c = db::check(*r); !c) return std::move(c).take_error();
  return r;
}

using Pair = std::pair<std::string, std::string>;

// The rows kPairEdges gives, for every pair at once: one read instead of one
// per pair when most of the table is written anyway.
struct PairEdges {
  std::map<Pair, json> rows;
  // Pairs written in this transaction: what they hold now is read again.
  std::set<Pair> written;

  static base::Result<PairEdges> read(db::Transaction& t) {
    auto all = checked(t.query(kAllEdges, json::object()));
    if (!all) return std::move(all).take_error();
    PairEdges out;
    for (auto& row : all->front().result) {
      if (row["in_tb"] != "_node" || row["out_tb"] != "_node") continue;
      if (!row["f"].is_string() || !row["t"].is_string()) continue;
      json pair_row = json::object();
      pair_row["key"] = std::move(row["key"]);
      if (row.contains("value")) pair_row["value"] = std::move(row["value"]);
      auto& rows = out.rows[{row["f"].get<std::string>(), row["t"].get<std::string>()}];
      if (rows.is_null()) rows = json::array();
      rows.push_back(std::move(pair_row));
    }
    return out;
  }
};

// The effective value of a write of `e` over the pair's (first) edge `row`.
std::string edge_value(const WireEdgeWrite& e, const json& row) {
  if (e.value) return *e.value;
  if (row.contains("value") && row["value"].is_string()) return row["value"].get<std::string>();
  return {};
}

// Leaves exactly one edge for the pair inside `t`, written with the edge's
// fields, and answers its effective value: the given one, else the value
// the pair's (first) edge holds, one written earlier in the same
// transaction included, else "". `known`, when given, holds the rows of the
// pairs not written yet in `t`.
base::Result<std::string> replace_edge(db::Transaction& t, const WireEdgeWrite& e, int64_t at, PairEdges* known) {
  Pair pair{e.from, e.to};
  json rows = json::array();
  if (known && !known->written.contains(pair)) {
    if (auto it = known->rows.find(pair); it != known->rows.end()) rows = std::move(it->second);
  } else {
    auto found = checked(t.query(kPairEdges, {{"f", e.from}, {"t", e.to}}));
    if (!found) return std::move(found).take_error();
    rows = std::move(found->front().result);
  }
  if (known) known->written.insert(std::move(pair));
  const size_t count = rows.is_array() ? rows.size() : 0;
  const std::string v = count > 0 ? edge_value(e, rows.front()) : e.value.value_or(std::string());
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

// Rewrites in place that share their fields, gathered so one call sets them on
// many records: a board's load rewrites every edge, mostly with the same
// fields, and a statement pays its parse, plan and bound values per call.
class RewriteBatches {
 public:
  // The fields of the rewrite (kind, value, created_by) and the records.
  using Fields = std::tuple<std::string, std::string, std::string>;

  void add(Fields fields, std::string key) { groups_[std::move(fields)].push_back(std::move(key)); }

  base::Result<void> write(db::Transaction& t, int64_t at) const {
    for (const auto& [fields, keys] : groups_) {
      const json set = {{"kind", std::get<0>(fields)}, {"value", std::get<1>(fields)},
                        {"created_by", std::get<2>(fields)}, {"created_at", at}};
      VUMO_TRY(t.set_fields("_wire", keys, set));
    }
    return base::Ok();
  }

 private:
  std::map<Fields, std::vector<std::string>> groups_;
};

// The pair's single stored edge's key, when the batch may rewrite it: the
// pair is written once in `edges` (a pair written twice takes the value of
// its first write, so its writes stay in order) and holds exactly one edge.
std::optional<std::string> batchable_key(const PairEdges& known, const std::map<Pair, int>& writes, const Pair& pair) {
  if (auto w = writes.find(pair); w == writes.end() || w->second != 1) return std::nullopt;
  auto it = known.rows.find(pair);
  if (it == known.rows.end() || !it->second.is_array() || it->second.size() != 1) return std::nullopt;
  const auto& row = it->second.front();
  if (!row.contains("key") || !row["key"].is_string()) return std::nullopt;
  return row["key"].get<std::string>();
}

// The edges written in one transaction (the delete and the relate of a pair
// never apart, so a crash or a failed relate never leaves a pair without its
// edge); their effective values, in order. `read_all`: every pair's edges
// are read in one statement first.
base::Result<std::vector<std::string>> replace_edges(db::Database& db, std::span<const WireEdgeWrite> edges,
                                                     int64_t at, bool read_all) {
  std::vector<std::string> values;
  auto r = db.transaction([&](db::Transaction& t) -> base::Result<void> {
    values.clear();  // a conflict runs this again from the start
    std::optional<PairEdges> known;
    if (read_all) {
      auto all = PairEdges::read(t);
      if (!all) return std::move(all).take_error();
      known = std::move(*all);
    }
    if (!known) {
      for (const auto& e : edges) {
        auto v = replace_edge(t, e, at, nullptr);
        if (!v) return std::move(v).take_error();
        values.push_back(std::move(*v));
      }
      return base::Ok();
    }
    std::map<Pair, int> writes;
    for (const auto& e : edges) ++writes[{e.from, e.to}];
    // Pairs apart from each other's records, so the batched rewrites and the
    // edge-by-edge writes of the rest may go in either order.
    RewriteBatches batches;
    values.resize(edges.size());
    std::vector<size_t> one_by_one;
    for (size_t i = 0; i < edges.size(); ++i) {
      const auto& e = edges[i];
      const Pair pair{e.from, e.to};
      auto key = batchable_key(*known, writes, pair);
      if (!key) {
        one_by_one.push_back(i);
        continue;
      }
      values[i] = edge_value(e, known->rows[pair].front());
      batches.add({e.kind, values[i], e.created_by}, std::move(*key));
      known->written.insert(pair);
    }
    if (auto b = batches.write(t, at); !b) return b;
    for (size_t i : one_by_one) {
      auto v = replace_edge(t, edges[i], at, &*known);
      if (!v) return std::move(v).take_error();
      values[i] = std::move(*v);
    }
    return base::Ok();
  });
  if (!r) return std::move(r).take_error();
  return values;
}

using EdgeOutcomes = std::vector<base::Result<std::string>>;

EdgeOutcomes write_edges(db::Database& db, const std::vector<WireEdgeWrite>& edges, int64_t at, bool read_all) {
  EdgeOutcomes out;
  auto all = replace_edges(db, edges, at, read_all);
  if (all) {
    for (auto& v : *all) out.emplace_back(std::move(v));
    return out;
  }
  if (edges.size() == 1) {
    out.emplace_back(std::move(all).take_error());
    return out;
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    auto one = replace_edges(db, std::span(edges).subspan(i, 1), at, false);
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
  // A board's load writes every edge again: one read of them all then costs
  // less than one read per pair.
  const bool read_all = edges.size() * 4 >= store.mirror().size();
  // The caller waits for the call, so the edges outlive it.
  auto outcomes = store.run<EdgeOutcomes>([&edges, at, read_all](db::Database& db) -> base::Result<EdgeOutcomes> {
    return write_edges(db, edges, at, read_all);
  });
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
