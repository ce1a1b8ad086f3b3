#pragma once
// Blocking store operations on documents, collections, portals, wire edges,
// script modules and graph records. Each runs on `vumo-store` and blocks the
// caller; failures are the database's display text or the operation's own
// message. Keys and ids are bound as parameters or record ids; the only names
// placed in query text are system tables and names that passed store_rules.hpp.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/result.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/write_marks.hpp"

namespace vumo::engine::store {

// ---- documents (`_doc`) -------------------------------------------------------------

base::Result<std::optional<DocRecord>> read_doc(const StoreHandle& store, const std::string& key);
// read_doc for each key, in one trip to the store thread; one result per key.
std::vector<base::Result<std::optional<DocRecord>>> read_docs(const StoreHandle& store,
                                                              const std::vector<std::string>& keys);
// The same reads on the store thread's connection (for the API's futures).
base::Result<std::optional<DocRecord>> read_doc_body(db::Database& db, const std::string& key);
// The documents under the prefix and the rows of `tables` under it, as
// DataStore::list_docs lists them (a row's content is the text a read
// answers; it has no write time or writer).
base::Result<std::vector<DocListRow>> list_docs_body(db::Database& db, const std::optional<std::string>& prefix,
                                                     const std::vector<std::string>& tables = {});
// Upserts the whole record; returns the SHA-256 hex digest of the content.
base::Result<std::string> write_doc(const StoreHandle& store, const std::string& key, const std::string& content,
                                    const std::string& updated_by, const std::string& corr,
                                    const std::optional<std::string>& cause_event_id);
// Documents whose key begins with the prefix (0 when none).
base::Result<uint64_t> count_dataset_keys(const StoreHandle& store, const std::string& prefix);

// A key "<table>/<row>" of a Table node's collection holds one value: an
// object as a row of the collection, anything else as a document. A write
// of either form replaces the other, so reads, listings and counts all see
// the last write; each write answers whether the key held neither before.
// They run on the store's one worker, so no other store call comes between
// a write's look at the key and its change. A mark given commits with the
// write, or neither does.
base::Result<bool> replace_with_doc(db::Database& db, const std::string& key, const DocRecord& rec,
                                    const std::optional<RowAddress>& row,
                                    const std::optional<MarkWrite>& mark = std::nullopt);
// `stored` is the row as stored_row made it.
base::Result<bool> replace_with_row(db::Database& db, const RowAddress& row, const nlohmann::json& stored,
                                    const std::optional<MarkWrite>& mark = std::nullopt);
// Whether the row is stored (a collection with no rows yet has none).
base::Result<bool> table_row_exists(db::Database& db, const RowAddress& row);
// The keys under "<table>/": its documents and its collection's rows, each once.
base::Result<uint64_t> count_table_keys(const StoreHandle& store, const std::string& table);
// Ordered by key; all documents without a prefix.
base::Result<std::vector<DocListRow>> list_docs(const StoreHandle& store, const std::optional<std::string>& prefix,
                                                const std::vector<std::string>& tables = {});

// ---- collections and portals ------------------------------------------------------------

base::Result<void> ensure_collection_table(const StoreHandle& store, const std::string& name,
                                           const std::optional<std::string>& changefeed_window);
base::Result<void> define_portal_view(const StoreHandle& store, const std::string& name, const std::string& aggregate);
base::Result<void> remove_collection_table(const StoreHandle& store, const std::string& name);
base::Result<uint64_t> count_table_rows(const StoreHandle& store, const std::string& name);
base::Result<void> save_portal(const StoreHandle& store, const std::string& name, const std::string& query_text);

// Texts that come from the board (portal and graph-node queries) run as user
// queries: they may not reach a system table.
db::QueryOptions board_query_options();

// ---- wire edges and the wire-value mirror -------------------------------------------------

// Writes the pair's `_wire` edge (replacing any earlier one, in one transaction)
// and mirrors its effective value: the given one, else the edge's previous value,
// else "".
base::Result<void> mirror_wire_edge(const StoreHandle& store, const std::string& from, const std::string& to,
                                    const std::string& kind, const std::optional<std::string>& value,
                                    const std::string& created_by);
// One edge for mirror_wire_edges, with mirror_wire_edge's arguments.
struct WireEdgeWrite {
  std::string from;
  std::string to;
  std::string kind;
  std::optional<std::string> value;
  std::string created_by;
};
// mirror_wire_edge for each edge in order, in one store call: all of them in
// one transaction, as if written one after another (a pair written twice
// keeps its first value when the second gives none). When that transaction
// fails, each edge is written in a transaction of its own instead, so an
// edge that cannot be written fails alone. One result per edge, in order.
std::vector<base::Result<void>> mirror_wire_edges(const StoreHandle& store, const std::vector<WireEdgeWrite>& edges);
base::Result<void> remove_wire_edge(const StoreHandle& store, const std::string& from, const std::string& to);
// The mirror's value of the pair; never queries the database.
std::optional<std::string> wire_value_of(const StoreHandle& store, const std::string& from, const std::string& to);

// The scope a wire grants, for the grant publisher. Fails closed: without a
// store, or when the mirror could not be filled at open and the pair was not
// written since, the grant is denied rather than read as unscoped.
struct WireGrantScope {
  bool denied = false;
  std::string value;  // "" = unscoped
};
WireGrantScope wire_grant_scope(const StoreHandle* store, const std::string& from, const std::string& to);

base::Result<std::vector<WireRow>> list_wire_edges(db::Database& db);
base::Result<std::vector<RelationRow>> list_relations(db::Database& db);

// ---- script modules (`_module`) -----------------------------------------------------------

// Stores the bytes under their SHA-256 hex id (once) and returns the id.
base::Result<std::string> store_module(const StoreHandle& store, const base::Bytes& bytes);
base::Result<std::optional<base::Bytes>> load_module(const StoreHandle& store, const std::string& module_id);

// ---- graph records ------------------------------------------------------------------------

base::Result<void> create_record(const StoreHandle& store, const std::string& collection,
                                 const nlohmann::json& content);
// Returns the record key "<collection>:<id>".
base::Result<std::string> put_record(const StoreHandle& store, const std::string& collection, const std::string& id,
                                     const nlohmann::json& content);
base::Result<void> relate_records(const StoreHandle& store, const std::string& from_key, const std::string& edge,
                                  const std::string& to_key, const nlohmann::json& properties);
struct RecordFilter {
  std::string field;
  nlohmann::json value;
};
base::Result<std::vector<nlohmann::json>> query_records(const StoreHandle& store, const std::string& collection,
                                                        const std::optional<RecordFilter>& filter,
                                                        const std::vector<std::vector<std::string>>& traversals);
// The query text query_records builds (exposed for its callers' logs and tests).
base::Result<std::string> build_record_query(const std::string& collection, const std::optional<RecordFilter>& filter,
                                             const std::vector<std::vector<std::string>>& traversals);

// ---- script import store calls ---------------------------------------------------------------

struct DataWriteOutcome {
  std::string digest;
  bool created = false;
};
// The `data_write` import: pre-read, then write_doc without a cause event.
base::Result<DataWriteOutcome> script_data_write(const StoreHandle& store, const std::string& key,
                                                 const std::string& content, const std::string& writer,
                                                 const std::string& corr);

}  // namespace vumo::engine::store
