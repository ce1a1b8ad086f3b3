// Wire edges between `_node` records and the wire-value mirror kept beside them.

#include "store_query.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {
constexpr const char* kReadPair =
    "SELECT kind, value FROM _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t) LIMIT 1";
// The delete and the relate run in one transaction: a crash or a failed relate
// never leaves the pair without its edge.
constexpr const char* kReplacePair =
    "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t);\n"
    "RELATE (type::record('_node', $f)) -> _wire -> (type::record('_node', $t)) "
    "SET kind = $k, value = $v, created_by = $by, created_at = $at;";
constexpr const char* kDeletePair =
    "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t)";
}  // namespace

base::Result<void> mirror_wire_edge(const StoreHandle& store, const std::string& from, const std::string& to,
                                    const std::string& kind, const std::optional<std::string>& value,
                                    const std::string& created_by) {
  const int64_t at = wall_clock_ms();
  auto effective = store.run<std::string>([=](db::Database& db) -> base::Result<std::string> {
    std::string v;
    if (value) {
      v = *value;
    } else {
      auto prev = detail::rows_of(db, kReadPair, {{"f", from}, {"t", to}});
      if (!prev) return std::move(prev).take_error();
      if (prev->is_array() && !prev->empty()) {
        const auto& row = prev->front();
        if (row.contains("value") && row["value"].is_string()) v = row["value"].get<std::string>();
      }
    }
    auto r = detail::run_atomic(db, kReplacePair,
                                      {{"f", from}, {"t", to}, {"k", kind}, {"v", v}, {"by", created_by}, {"at", at}});
    if (!r) return std::move(r).take_error();
    return v;
  });
  if (!effective) return std::move(effective).take_error();
  store.mirror().set(from, to, std::move(*effective));
  return base::Ok();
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
