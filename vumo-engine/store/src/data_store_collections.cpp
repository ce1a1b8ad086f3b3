// Collections, portal views, portals and graph records. Names reach query text
// only after the collection, identifier or record-key rule; values are bound.

#include <fmt/format.h>

#include <cctype>

#include "store_query.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

db::QueryOptions board_query_options() {
  db::QueryOptions o;
  o.user_visible = true;
  return o;
}

namespace {
base::Result<void> run_void(const StoreHandle& store, std::string text, json params = json::object()) {
  return store.run<void>([text = std::move(text), params = std::move(params)](db::Database& db) -> base::Result<void> {
    auto r = detail::run_checked(db, text, params);
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}
base::Error bad_collection(const std::string& name) { return base::Err("invalid or reserved collection '{}'", name); }
}  // namespace

base::Result<void> ensure_collection_table(const StoreHandle& store, const std::string& name,
                                           const std::optional<std::string>& changefeed_window) {
  if (!is_valid_collection(name)) return bad_collection(name);
  std::string text = fmt::format("DEFINE TABLE IF NOT EXISTS {} SCHEMALESS", name);
  if (changefeed_window) {
    // The window is spliced, so it must look like a duration ("1h", "3d").
    const auto& w = *changefeed_window;
    const bool ok = !w.empty() && w.size() <= 16 && w.find_first_not_of("0123456789smhdwy") == std::string::npos &&
                    std::isdigit(static_cast<unsigned char>(w[0]));
    if (!ok) return base::Err("invalid change-feed window '{}'", w);
    text += " CHANGEFEED " + w;
  }
  return run_void(store, std::move(text));
}

base::Result<void> define_portal_view(const StoreHandle& store, const std::string& name, const std::string& aggregate) {
  if (!is_valid_collection(name)) return bad_collection(name);
  if (!is_valid_aggregate(aggregate)) {
    return base::Err("invalid aggregate for '{}': must be one SELECT statement", name);
  }
  return run_void(store, fmt::format("DEFINE TABLE IF NOT EXISTS {} AS {}", name, aggregate));
}

base::Result<void> remove_collection_table(const StoreHandle& store, const std::string& name) {
  if (!is_valid_collection(name)) {
    return base::Err("refusing to REMOVE TABLE '{}' (reserved or invalid identifier)", name);
  }
  return run_void(store, fmt::format("REMOVE TABLE IF EXISTS {}", name));
}

base::Result<uint64_t> count_table_rows(const StoreHandle& store, const std::string& name) {
  if (!is_valid_collection(name)) return bad_collection(name);
  auto n = store.run<int64_t>([name](db::Database& db) { return count_rows(db, name); });
  if (!n) return std::move(n).take_error();
  return static_cast<uint64_t>(std::max<int64_t>(0, *n));
}

base::Result<void> save_portal(const StoreHandle& store, const std::string& name, const std::string& query_text) {
  return store.run<void>([name, query_text](db::Database& db) -> base::Result<void> {
    auto r = db.put_record("_portal", name, json{{"sql", query_text}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

// ---- graph records -------------------------------------------------------------------------

base::Result<void> create_record(const StoreHandle& store, const std::string& collection, const json& content) {
  if (!is_valid_collection(collection)) return bad_collection(collection);
  return run_void(store, fmt::format("CREATE {} CONTENT $c", collection), {{"c", content}});
}

base::Result<std::string> put_record(const StoreHandle& store, const std::string& collection, const std::string& id,
                                     const json& content) {
  if (!is_valid_collection(collection)) return bad_collection(collection);
  if (!is_valid_record_id(id)) return base::Err("invalid record id '{}'", id);
  auto r = run_void(store, "UPSERT type::record($t, $i) CONTENT $c", {{"t", collection}, {"i", id}, {"c", content}});
  if (!r) return std::move(r).take_error();
  return fmt::format("{}:{}", collection, id);
}

namespace {
// table + ":⟨" + id + "⟩"; the key has passed parse_record_key.
std::string record_literal(const std::string& key, size_t colon) {
  return key.substr(0, colon) + ":\u27e8" + key.substr(colon + 1) + "\u27e9";
}
}  // namespace

base::Result<void> relate_records(const StoreHandle& store, const std::string& from_key, const std::string& edge,
                                  const std::string& to_key, const json& properties) {
  const auto fc = parse_record_key(from_key);
  const auto tc = parse_record_key(to_key);
  if (!fc || !tc) return base::Err("relate endpoints must be 'table:id' identifiers");
  // System records (`_user`, `_secret`, `_session`, ...) take no edges from callers.
  if (from_key.front() == '_' || to_key.front() == '_') return base::Err("relate endpoints must not be system records");
  if (!is_valid_collection(edge)) return base::Err("invalid or reserved edge name '{}'", edge);
  const std::string f = record_literal(from_key, *fc);
  const std::string t = record_literal(to_key, *tc);
  const std::string remove = fmt::format("DELETE {} WHERE in = {} AND out = {}", edge, f, t);
  const std::string relate = fmt::format("RELATE {}->{}->{} CONTENT $p", f, edge, t);
  return store.run<void>([remove, relate, properties](db::Database& db) -> base::Result<void> {
    (void)db.query(remove);  // an edge table that does not exist yet has nothing to delete
    auto r = detail::run_checked(db, relate, {{"p", properties}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

base::Result<std::string> build_record_query(const std::string& collection, const std::optional<RecordFilter>& filter,
                                             const std::vector<std::vector<std::string>>& traversals) {
  if (!is_valid_collection(collection)) return bad_collection(collection);
  if (filter && !is_valid_table_identifier(filter->field)) {
    return base::Err("invalid filter field '{}'", filter->field);
  }
  std::string projection = "*";
  for (const auto& path : traversals) {
    if (path.empty()) continue;
    std::string arrows;
    for (const auto& seg : path) {
      // A walk into a system table is refused here already; the query's
      // user-only option stays as the second guard.
      if (!is_valid_table_identifier(seg) || seg.front() == '_') {
        return base::Err("invalid traversal segment '{}'", seg);
      }
      arrows += "->" + seg;
    }
    projection += fmt::format(", {}.* AS {}", arrows, path.back());
  }
  std::string text = fmt::format("SELECT {} FROM {}", projection, collection);
  if (filter) text += fmt::format(" WHERE {} = $v", filter->field);
  return text;
}

base::Result<std::vector<json>> query_records(const StoreHandle& store, const std::string& collection,
                                              const std::optional<RecordFilter>& filter,
                                              const std::vector<std::vector<std::string>>& traversals) {
  auto text = build_record_query(collection, filter, traversals);
  if (!text) return std::move(text).take_error();
  json params = json::object();
  if (filter) params["v"] = filter->value;
  return store.run<std::vector<json>>([text = *text, params](db::Database& db) -> base::Result<std::vector<json>> {
    auto rows = detail::rows_of(db, text, params, board_query_options());
    if (!rows) {
      if (rows.error().find("does not exist") != std::string::npos) return std::vector<json>();
      return std::move(rows).take_error();
    }
    std::vector<json> out;
    if (rows->is_array()) {
      for (auto& r : *rows) out.push_back(std::move(r));
    }
    return out;
  });
}

}  // namespace vumo::engine::store
