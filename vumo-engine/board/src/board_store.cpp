#include "vumo/engine/board/board_store.hpp"

#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::board {

std::vector<base::Result<void>> BoardStore::mirror_wire_edges(const std::vector<store::WireEdgeWrite>& edges) {
  std::vector<base::Result<void>> results;
  results.reserve(edges.size());
  for (const auto& e : edges) results.push_back(mirror_wire_edge(e.from, e.to, e.kind, e.value, e.created_by));
  return results;
}

std::unique_ptr<PendingMirror> BoardStore::start_mirror_wire_edges(std::vector<store::WireEdgeWrite> edges) {
  return std::make_unique<PendingMirror>([this, edges = std::move(edges)] { return mirror_wire_edges(edges); },
                                         PendingMirror::Start::kAtGet);
}

std::vector<base::Result<std::optional<std::string>>> BoardStore::read_docs(const std::vector<std::string>& keys) {
  std::vector<base::Result<std::optional<std::string>>> results;
  results.reserve(keys.size());
  for (const auto& key : keys) results.push_back(read_doc(key));
  return results;
}

base::Result<uint64_t> BoardStore::count_table_keys(const std::string& table) {
  return count_dataset_keys(table + "/");
}

namespace {

base::Result<std::optional<std::string>> doc_content(base::Result<std::optional<store::DocRecord>> doc) {
  if (!doc) return std::move(doc).take_error();
  if (!*doc) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*doc)->content));
}

class HandleBoardStore final : public BoardStore {
 public:
  explicit HandleBoardStore(store::StoreHandle handle) : h_(std::move(handle)) {}

  base::Result<std::optional<std::string>> read_doc(const std::string& key) override {
    return doc_content(store::read_doc(h_, key));
  }
  std::vector<base::Result<std::optional<std::string>>> read_docs(const std::vector<std::string>& keys) override {
    std::vector<base::Result<std::optional<std::string>>> results;
    results.reserve(keys.size());
    for (auto& doc : store::read_docs(h_, keys)) results.push_back(doc_content(std::move(doc)));
    return results;
  }
  base::Result<std::string> write_doc(const std::string& key, const std::string& content, const std::string& updated_by,
                                      const std::string& corr,
                                      const std::optional<std::string>& cause_event_id) override {
    return store::write_doc(h_, key, content, updated_by, corr, cause_event_id);
  }
  base::Result<uint64_t> count_dataset_keys(const std::string& prefix) override {
    return store::count_dataset_keys(h_, prefix);
  }
  base::Result<uint64_t> count_table_keys(const std::string& table) override {
    return store::count_table_keys(h_, table);
  }
  base::Result<void> ensure_collection_table(const std::string& name, const std::string& window) override {
    return store::ensure_collection_table(h_, name, window);
  }
  base::Result<void> define_portal_view(const std::string& name, const std::string& aggregate) override {
    return store::define_portal_view(h_, name, aggregate);
  }
  base::Result<void> save_portal(const std::string& name, const std::string& query_text) override {
    return store::save_portal(h_, name, query_text);
  }
  base::Result<void> mirror_wire_edge(const std::string& from, const std::string& to, const std::string& kind,
                                      const std::optional<std::string>& value, const std::string& created_by) override {
    return store::mirror_wire_edge(h_, from, to, kind, value, created_by);
  }
  std::vector<base::Result<void>> mirror_wire_edges(const std::vector<store::WireEdgeWrite>& edges) override {
    return store::mirror_wire_edges(h_, edges);
  }
  std::unique_ptr<PendingMirror> start_mirror_wire_edges(std::vector<store::WireEdgeWrite> edges) override {
    // The same call as mirror_wire_edges, from another thread: the same
    // writes, outcomes and failures.
    return std::make_unique<PendingMirror>(
        [h = h_, edges = std::move(edges)] { return store::mirror_wire_edges(h, edges); }, PendingMirror::Start::kNow);
  }
  base::Result<void> remove_wire_edge(const std::string& from, const std::string& to) override {
    return store::remove_wire_edge(h_, from, to);
  }
  base::Result<std::string> store_module(const base::Bytes& bytes) override { return store::store_module(h_, bytes); }

 private:
  store::StoreHandle h_;
};

}  // namespace

std::unique_ptr<BoardStore> make_board_store(const store::StoreHandle& handle) {
  return std::make_unique<HandleBoardStore>(handle);
}

std::unique_ptr<BoardStore> board_store_of(const store::StoreHandle* handle) {
  if (!handle || !*handle) return nullptr;
  return make_board_store(*handle);
}

}  // namespace vumo::engine::board
