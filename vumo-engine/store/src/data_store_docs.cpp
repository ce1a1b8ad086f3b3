// Documents, script modules and the data-write import.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "store_query.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_rules.hpp"
#include "vumo/engine/store/table_rows.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {
constexpr const char* kListAll =
    "SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc ORDER BY key";
constexpr const char* kListPrefix =
    "SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc "
    "WHERE string::starts_with(record::id(id), $p) ORDER BY key";
}  // namespace

base::Result<std::optional<DocRecord>> read_doc_body(db::Database& db, const std::string& key) {
  auto row = db.select_record("_doc", key);
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<DocRecord>();
  auto rec = from_object<DocRecord>(**row);
  if (!rec) return std::move(rec).take_error();
  return std::optional<DocRecord>(std::move(*rec));
}

base::Result<std::optional<DocRecord>> read_doc(const StoreHandle& store, const std::string& key) {
  return store.run<std::optional<DocRecord>>([key](db::Database& db) { return read_doc_body(db, key); });
}

std::vector<base::Result<std::optional<DocRecord>>> read_docs(const StoreHandle& store,
                                                              const std::vector<std::string>& keys) {
  return detail::read_per_key<std::optional<DocRecord>>(
      store, keys, [](db::Database& db) { return [&db](const std::string& key) { return read_doc_body(db, key); }; });
}

base::Result<std::string> write_doc(const StoreHandle& store, const std::string& key, const std::string& content,
                                    const std::string& updated_by, const std::string& corr,
                                    const std::optional<std::string>& cause_event_id) {
  DocRecord rec{content, wall_clock_ms(), updated_by, base::sha256_hex(content), corr, cause_event_id};
  return store.run<std::string>([key, rec](db::Database& db) -> base::Result<std::string> {
    auto r = db.put_record("_doc", key, to_object(rec));
    if (!r) return std::move(r).take_error();
    return rec.digest;
  });
}

base::Result<uint64_t> count_dataset_keys(const StoreHandle& store, const std::string& prefix) {
  auto n = store.run<int64_t>([prefix](db::Database& db) {
    return detail::read_count(
        db, "SELECT count() AS n FROM _doc WHERE string::starts_with(record::id(id), $p) GROUP ALL", {{"p", prefix}});
  });
  if (!n) return std::move(n).take_error();
  return static_cast<uint64_t>(*n);
}

namespace {

// A record id as the key of a row: its text, or its number written out.
std::optional<std::string> row_key_text(const json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return id.dump();
  return std::nullopt;
}

bool undefined_table(const std::string& error) { return error.find("does not exist") != std::string::npos; }

// The record ids of the table's rows as key texts; none for a table with no
// rows written yet (it is not defined in the store).
base::Result<std::vector<std::string>> table_row_ids(db::Database& db, const std::string& table) {
  std::vector<std::string> ids;
  if (!is_valid_collection(table)) return ids;
  auto rows = detail::rows_of(db, fmt::format("SELECT record::id(id) AS id FROM {}", table));
  if (!rows) {
    if (undefined_table(rows.error())) return ids;
    return std::move(rows).take_error();
  }
  if (!rows->is_array()) return ids;
  for (const auto& r : *rows) {
    if (auto id = r.is_object() ? row_key_text(r.value("id", json())) : std::nullopt) ids.push_back(std::move(*id));
  }
  return ids;
}

// The rows of one table under the prefix, as a read answers each. A table
// with no rows written yet is not defined in the store: it has none.
base::Result<void> add_table_rows(db::Database& db, const std::string& table, const std::optional<std::string>& prefix,
                                  std::vector<DocListRow>& out) {
  if (!is_valid_collection(table)) return base::Ok();
  // The store's id is kept under "_row" when a row has one of its own, so
  // the id at the top is always the record's, here as its key text.
  auto rows = detail::rows_of(db, fmt::format("SELECT *, record::id(id) AS id FROM {}", table));
  if (!rows) {
    if (undefined_table(rows.error())) return base::Ok();
    return std::move(rows).take_error();
  }
  if (!rows->is_array()) return base::Ok();
  for (auto& record : *rows) {
    auto id = record.is_object() ? row_key_text(record.value("id", json())) : std::nullopt;
    if (!id) continue;
    std::string key = table + "/" + *id;
    if (prefix && !key.starts_with(*prefix)) continue;
    std::string text = row_of_record(std::move(record)).dump();
    std::string digest = base::sha256_hex(text);
    out.push_back(DocListRow{std::move(key), std::move(text), 0, "", std::move(digest)});
  }
  return base::Ok();
}

}  // namespace

base::Result<std::vector<DocListRow>> list_docs_body(db::Database& db, const std::optional<std::string>& prefix,
                                                     const std::vector<std::string>& tables) {
  auto docs = prefix ? detail::read_rows<DocListRow>(db, kListPrefix, {{"p", *prefix}})
                     : detail::read_rows<DocListRow>(db, kListAll);
  if (!docs || tables.empty()) return docs;
  std::vector<DocListRow> rows;
  for (const auto& table : tables) {
    if (auto added = add_table_rows(db, table, prefix, rows); !added) return std::move(added).take_error();
  }
  if (rows.empty()) return docs;
  std::sort(rows.begin(), rows.end(), [](const DocListRow& a, const DocListRow& b) { return a.key < b.key; });
  // Both lists are in key order; on a tie the row is what a read answers.
  std::vector<DocListRow> merged;
  merged.reserve(docs->size() + rows.size());
  auto doc = docs->begin();
  for (auto& row : rows) {
    for (; doc != docs->end() && doc->key < row.key; ++doc) merged.push_back(std::move(*doc));
    if (doc != docs->end() && doc->key == row.key) ++doc;
    merged.push_back(std::move(row));
  }
  for (; doc != docs->end(); ++doc) merged.push_back(std::move(*doc));
  return merged;
}

base::Result<uint64_t> count_table_keys(const StoreHandle& store, const std::string& table) {
  return store.run<uint64_t>([table](db::Database& db) -> base::Result<uint64_t> {
    auto docs =
        detail::rows_of(db, "SELECT record::id(id) AS key FROM _doc WHERE string::starts_with(record::id(id), $p)",
                        {{"p", table + "/"}});
    if (!docs) return std::move(docs).take_error();
    std::set<std::string> keys;
    if (docs->is_array()) {
      for (const auto& d : *docs)
        if (d.is_object() && d.contains("key") && d["key"].is_string()) keys.insert(d["key"].get<std::string>());
    }
    auto rows = table_row_ids(db, table);
    if (!rows) return std::move(rows).take_error();
    for (const auto& id : *rows) keys.insert(table + "/" + id);
    return static_cast<uint64_t>(keys.size());
  });
}

base::Result<bool> table_row_exists(db::Database& db, const RowAddress& row) {
  if (!is_valid_collection(row.table) || !is_valid_record_id(row.row)) return false;
  auto rows = detail::rows_of(db, "SELECT id FROM type::record($t, $i)", {{"t", row.table}, {"i", row.row}});
  if (!rows) {
    if (undefined_table(rows.error())) return false;
    return std::move(rows).take_error();
  }
  return rows->is_array() && !rows->empty();
}

namespace {

// Runs the write's statements with the mark's, all in one commit.
base::Result<void> commit_with_mark(db::Database& db, std::string text, json params,
                                    const std::optional<MarkWrite>& mark) {
  if (mark) {
    text += "\n" + mark->text;
    for (const auto& [name, value] : mark->params.items()) params[name] = value;
  }
  auto r = detail::run_atomic(db, text, params);
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

}  // namespace

base::Result<bool> replace_with_doc(db::Database& db, const std::string& key, const DocRecord& rec,
                                    const std::optional<RowAddress>& row, const std::optional<MarkWrite>& mark) {
  auto before = db.select_record("_doc", key);
  if (!before) return std::move(before).take_error();
  bool had_row = false;
  if (row) {
    auto found = table_row_exists(db, *row);
    if (!found) return std::move(found).take_error();
    had_row = *found;
  }
  if (!had_row && !mark) {
    if (auto r = db.put_record("_doc", key, to_object(rec)); !r) return std::move(r).take_error();
  } else {
    std::string text = "UPSERT type::record('_doc', $k) CONTENT $c;";
    json params{{"k", key}, {"c", to_object(rec)}};
    if (had_row) {
      text += "\nDELETE type::record($t, $i);";
      params["t"] = row->table;
      params["i"] = row->row;
    }
    if (auto r = commit_with_mark(db, std::move(text), std::move(params), mark); !r) return std::move(r).take_error();
  }
  return !before->has_value() && !had_row;
}

base::Result<bool> replace_with_row(db::Database& db, const RowAddress& row, const json& stored,
                                    const std::optional<MarkWrite>& mark) {
  const std::string key = row.table + "/" + row.row;
  auto had_row = table_row_exists(db, row);
  if (!had_row) return std::move(had_row).take_error();
  auto doc = db.select_record("_doc", key);
  if (!doc) return std::move(doc).take_error();
  std::string text = "UPSERT type::record($t, $i) CONTENT $c;";
  if (doc->has_value()) text += "\nDELETE type::record('_doc', $k);";
  auto r =
      commit_with_mark(db, std::move(text), json{{"t", row.table}, {"i", row.row}, {"c", stored}, {"k", key}}, mark);
  if (!r) return std::move(r).take_error();
  return !*had_row && !doc->has_value();
}

base::Result<std::vector<DocListRow>> list_docs(const StoreHandle& store, const std::optional<std::string>& prefix,
                                                const std::vector<std::string>& tables) {
  return store.run<std::vector<DocListRow>>(
      [prefix, tables](db::Database& db) { return list_docs_body(db, prefix, tables); });
}

// ---- modules -------------------------------------------------------------------------------

base::Result<std::string> store_module(const StoreHandle& store, const base::Bytes& bytes) {
  const std::string id = base::to_hex(base::sha256(std::span<const uint8_t>(bytes)));
  const std::string b64 = base::base64_encode(bytes);
  return store.run<std::string>([id, b64](db::Database& db) -> base::Result<std::string> {
    auto existing = db.select_record("_module", id);
    if (!existing) return std::move(existing).take_error();
    if (*existing) return id;
    auto created = db.create_record("_module", id, to_object(ModuleRow{b64}));
    if (!created) return std::move(created).take_error();
    return id;
  });
}

base::Result<std::optional<base::Bytes>> load_module(const StoreHandle& store, const std::string& module_id) {
  return store.run<std::optional<base::Bytes>>(
      [module_id](db::Database& db) -> base::Result<std::optional<base::Bytes>> {
        auto row = db.select_record("_module", module_id);
        if (!row) return std::move(row).take_error();
        if (!*row) return std::optional<base::Bytes>();
        auto rec = from_object<ModuleRow>(**row);
        if (!rec) return std::move(rec).take_error();
        auto bytes = base::base64_decode(rec->b64);
        if (!bytes) return base::Err("module base64 decode: {}", bytes.error());
        return std::optional<base::Bytes>(std::move(*bytes));
      });
}

// ---- the data-write import --------------------------------------------------------------------

base::Result<DataWriteOutcome> script_data_write(const StoreHandle& store, const std::string& key,
                                                 const std::string& content, const std::string& writer,
                                                 const std::string& corr) {
  auto before = read_doc(store, key);
  if (!before) return base::Err("write failed (pre-read): {}", before.error());
  auto digest = write_doc(store, key, content, writer, corr, std::nullopt);
  if (!digest) return base::Err("write failed: {}", digest.error());
  return DataWriteOutcome{std::move(*digest), !before->has_value()};
}

}  // namespace vumo::engine::store
