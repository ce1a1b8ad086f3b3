#pragma once
// BoardStore: the few durable-store operations the board code needs, behind
// an interface so the board can be loaded, placed and checkpointed in tests
// without a database. A null BoardStore* means "no store is open": every
// caller then takes its degraded path.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/result.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/engine/store/data_store.hpp"

namespace vumo::engine::store {
class StoreHandle;
}  // namespace vumo::engine::store

namespace vumo::engine::board {

// Wire edges on their way into the store while the caller goes on with other
// work; get() waits for the results, one per edge. A write that is let go
// unread still happens, and is waited for.
class PendingMirror {
 public:
  using Write = std::function<std::vector<base::Result<void>>()>;
  enum class Start {
    kNow,    // on a thread of its own, from now on
    kAtGet,  // on the caller's thread, when asked for
  };
  PendingMirror(Write write, Start start) : write_(std::move(write)) {
    if (start == Start::kNow)
      thread_ = base::spawn_named("vumo-wire-mirror", [this] { results_ = std::exchange(write_, nullptr)(); });
  }
  ~PendingMirror() {
    if (!thread_.joinable()) (void)get();
  }
  PendingMirror(const PendingMirror&) = delete;
  PendingMirror& operator=(const PendingMirror&) = delete;

  // At most once.
  std::vector<base::Result<void>> get() {
    if (thread_.joinable()) thread_.join();
    if (write_) results_ = std::exchange(write_, nullptr)();
    return std::move(results_);
  }

 private:
  Write write_;
  std::vector<base::Result<void>> results_;
  std::jthread thread_;  // last: joined before the rest goes
};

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
  // The keys of a Table node's dataset: its documents and its collection's
  // rows, each key once. This default counts the documents only.
  virtual base::Result<uint64_t> count_table_keys(const std::string& table);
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
  // mirror_wire_edges begun now and waited for later, so the caller's work
  // in between overlaps the writes. The real store writes from a thread of
  // its own (calls on the store meanwhile wait for the store as usual); this
  // default writes when the results are asked for.
  virtual std::unique_ptr<PendingMirror> start_mirror_wire_edges(std::vector<store::WireEdgeWrite> edges);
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
