#pragma once
// BoardStore: the few durable-store operations the board code needs, behind
// an interface so the board can be loaded, placed and checkpointed in tests
// without a database. A null BoardStore* means "no store is open": every
// caller then takes its degraded path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/result.hpp"
#include "vumo/engine/store/data_store.hpp"

namespace vumo::engine::store {
class StoreHandle;
}  // namespace vumo::engine::store

namespace vumo::engine::board {

class BoardStore {
 public:
  virtual ~BoardStore() = default;

  // The document's content; none when there is no document.
  virtual base::Result<std::optional<std::string>> read_doc(const std::string& key) = 0;
  // read_doc for each key, in order; one result per key. The real store
  // reads them in one call; this default reads them one by one.
  virtual std::vector<base::Result<std::optional<std::string>>> read_docs(const std::vector<std::string>& keys);
  // Returns the content digest.
  virtual base::Result<std::string> write_doc(const std::string& key, const std::string& content,
                                              const std::string& updated_by, const std::string& corr,
                                              const std::optional<std::string>& cause_event_id) = 0;
  virtual base::Result<uint64_t> count_dataset_keys(const std::string& prefix) = 0;
  virtual base::Result<void> ensure_collection_table(const std::string& name, const std::string& window) = 0;
  virtual base::Result<void> define_portal_view(const std::string& name, const std::string& aggregate) = 0;
  virtual base::Result<void> save_portal(const std::string& name, const std::string& query_text) = 0;
  virtual base::Result<void> mirror_wire_edge(const std::string& from, const std::string& to, const std::string& kind,
                                              const std::optional<std::string>& value,
                                              const std::string& created_by) = 0;
  // mirror_wire_edge for each edge, in order; one result per edge. The real
  // store writes them in one call and one transaction (see
  // store::mirror_wire_edges); this default writes them one by one.
  virtual std::vector<base::Result<void>> mirror_wire_edges(const std::vector<store::WireEdgeWrite>& edges);
  virtual base::Result<void> remove_wire_edge(const std::string& from, const std::string& to) = 0;
  // Stores the module bytes; returns the module id (hex SHA-256).
  virtual base::Result<std::string> store_module(const base::Bytes& bytes) = 0;
};

// The real store behind a StoreHandle (the handle is copied, so it stays
// open for the adapter's life).
std::unique_ptr<BoardStore> make_board_store(const store::StoreHandle& handle);

// make_board_store for a present handle, null otherwise.
std::unique_ptr<BoardStore> board_store_of(const store::StoreHandle* handle);

}  // namespace vumo::engine::board
