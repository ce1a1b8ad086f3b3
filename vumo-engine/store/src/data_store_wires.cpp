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
constexpr const char* kDeletePair =
    "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t)";

base::Result<std::vector<db::StatementResult>> checked(base::Result<std::vector<db::StatementResult>> r) {
  if (!r) return r;
  if (auto c = db::check(*r); !c) return std::move(c).take_error();
  return r;
}

using Pair = std::pair<std::string, std::string>;

// What a write of a pair needs of one of its stored edges: its key when that
// is a text, its value when that is a text.
struct EdgeRow {
  std::optional<std::string> key;
  std::optional<std::string> value;
  size_t record = 0;  // its place among the records of a whole-table read
};

std::vector<EdgeRow> rows_of(const json& found) {
  std::vector<EdgeRow> rows;
  if (!found.is_array()) return rows;
  for (const auto& row : found) {
    EdgeRow r;
    if (auto k = row.find("key"); k != row.end() && k->is_string()) r.key = k->get<std::string>();
    if (auto v = row.find("value"); v != row.end() && v->is_string()) r.value = v->get<std::string>();
    rows.push_back(std::move(r));
  }
  return rows;
}

const std::string* text_key(const db::RecordId& id) { return std::get_if<std::string>(&id.key); }

// The edge rows of every pair of `_node` records at once, from the records of
// the whole table in key order (the order a read of one pair lists them in):
// one read instead of one per pair when most of the table is written anyway.
struct PairEdges {
  std::map<Pair, std::vector<EdgeRow>> rows;
  // Pairs written in this transaction: what they hold now is read again.
  std::set<Pair> written;

  static PairEdges of(const std::vector<db::Value>& records) {
    PairEdges out;
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& rec = records[i];
      const auto& in = rec.get("in");
      const auto& to = rec.get("out");
      if (!in.is_record() || !to.is_record()) continue;
      const auto* f = text_key(in.as_record());
      const auto* t = text_key(to.as_record());
      if (in.as_record().table != "_node" || to.as_record().table != "_node" || !f || !t) continue;
      EdgeRow row;
      row.record = i;
      if (const auto& id = rec.get("id"); id.is_record()) {
        if (const auto* k = text_key(id.as_record())) row.key = *k;
      }
      if (const auto& v = rec.get("value"); v.is_string()) row.value = v.as_string();
      out.rows[{*f, *t}].push_back(std::move(row));
    }
    return out;
  }
};

// The effective value of a write of `e` over the pair's (first) edge `row`.
std::string edge_value(const WireEdgeWrite& e, const EdgeRow& row) {
  if (e.value) return *e.value;
  return row.value.value_or(std::string());
}

// Leaves exactly one edge for the pair inside `t`, written with the edge's
// fields, and answers its effective value: the given one, else the value
// the pair's (first) edge holds, one written earlier in the same
// transaction included, else "". `known`, when given, holds the rows of the
// pairs not written yet in `t`.
base::Result<std::string> replace_edge(db::Transaction& t, const WireEdgeWrite& e, int64_t at, PairEdges* known) {
  Pair pair{e.from, e.to};
  std::vector<EdgeRow> rows;
  if (known && !known->written.contains(pair)) {
    if (auto it = known->rows.find(pair); it != known->rows.end()) rows = std::move(it->second);
  } else {
    auto found = checked(t.query(kPairEdges, {{"f", e.from}, {"t", e.to}}));
    if (!found) return std::move(found).take_error();
    rows = rows_of(found->front().result);
  }
  if (known) known->written.insert(std::move(pair));
  const std::string v = rows.empty() ? e.value.value_or(std::string()) : edge_value(e, rows.front());
  json params = {{"f", e.from}, {"t", e.to}, {"k", e.kind}, {"v", v}, {"by", e.created_by}, {"at", at}};
  if (rows.size() == 1 && rows.front().key) {
    params["key"] = *rows.front().key;
    auto r = checked(t.query(kRewriteEdge, params));
    if (!r) return std::move(r).take_error();
    if (r->front().result.is_array() && r->front().result.size() == 1) return v;
  }
  auto r = checked(t.query(rows.empty() ? kRelatePair : kReplacePair, params));
  if (!r) return std::move(r).take_error();
  return v;
}

// Rewrites in place that share their fields, gathered so one field object
// serves many records: a board's load rewrites every edge, mostly with the
// same fields, and each object is bound once.
class RewriteBatches {
 public:
  explicit RewriteBatches(size_t records) : choice_{{}, std::vector<std::optional<size_t>>(records)} {}

  // The fields of the rewrite (kind, value, created_by) for the record at `record`.
  void add(const WireEdgeWrite& e, const std::string& value, int64_t at, size_t record) {
    auto [it, fresh] = sets_.try_emplace({e.kind, value, e.created_by}, choice_.sets.size());
    if (fresh) {
      choice_.sets.push_back({{"kind", e.kind}, {"value", value}, {"created_by", e.created_by}, {"created_at", at}});
    }
    choice_.per_record[record] = it->second;
  }
  db::Transaction::FieldChoice take() { return std::move(choice_); }

 private:
  std::map<std::tuple<std::string, std::string, std::string>, size_t> sets_;
  db::Transaction::FieldChoice choice_;
};

// The pair's single stored edge, when the batch may rewrite it: the pair is
// written once in `edges` (a pair written twice takes the value of its first
// write, so its writes stay in order) and holds exactly one edge, whose key
// is a text.
const EdgeRow* batchable_row(const PairEdges& known, const std::map<Pair, int>& writes, const Pair& pair) {
  if (auto w = writes.find(pair); w == writes.end() || w->second != 1) return nullptr;
  auto it = known.rows.find(pair);
  if (it == known.rows.end() || it->second.size() != 1 || !it->second.front().key) return nullptr;
  return &it->second.front();
}

// The edges written in one transaction (the delete and the relate of a pair
// never apart, so a crash or a failed relate never leaves a pair without its
// edge); their effective values, in order. `read_all`: every pair's edges
// are read in one pass over the table first.
base::Result<std::vector<std::string>> replace_edges(db::Database& db, std::span<const WireEdgeWrite> edges, int64_t at,
                                                     bool read_all) {
  std::vector<std::string> values;
  auto r = db.transaction([&](db::Transaction& t) -> base::Result<void> {
    values.clear();  // a conflict runs this again from the start
    if (!read_all) {
      for (const auto& e : edges) {
        auto v = replace_edge(t, e, at, nullptr);
        if (!v) return std::move(v).take_error();
        values.push_back(std::move(*v));
      }
      return base::Ok();
    }
    std::map<Pair, int> writes;
    for (const auto& e : edges) ++writes[{e.from, e.to}];
    PairEdges known;
    values.resize(edges.size());
    std::vector<size_t> one_by_one;
    // Pairs apart from each other's records, so the rewrites in place and
    // the edge-by-edge writes of the rest may go in either order.
    VUMO_TRY(t.set_chosen_fields("_wire", [&](const std::vector<db::Value>& records) {
      known = PairEdges::of(records);
      RewriteBatches batches(records.size());
      for (size_t i = 0; i < edges.size(); ++i) {
        const auto& e = edges[i];
        Pair pair{e.from, e.to};
        const EdgeRow* row = batchable_row(known, writes, pair);
        if (!row) {
          one_by_one.push_back(i);
          continue;
        }
        values[i] = edge_value(e, *row);
        batches.add(e, values[i], at, row->record);
        known.written.insert(std::move(pair));
      }
      return base::Result<db::Transaction::FieldChoice>(batches.take());
    }));
    for (size_t i : one_by_one) {
      auto v = replace_edge(t, edges[i], at, &known);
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
    if (one)
      out.emplace_back(std::move(one->front()));
    else
      out.emplace_back(std::move(one).take_error());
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
