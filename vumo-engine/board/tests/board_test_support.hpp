#pragma once
// Shared pieces of the board tests: an in-memory BoardStore, a log recorder
// and a scratch folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::board::testing {

// A 2×2 agent named after its id, at column `x` of the first row.
inline core::AgentNode test_agent(const std::string& id, int x) {
  core::AgentNode a;
  a.id = id;
  a.name = "name of " + id;
  a.gx = x;
  a.width = 2;
  a.height = 2;
  return a;
}

class FakeBoardStore : public BoardStore {
 public:
  std::map<std::string, std::string> docs;
  std::map<std::string, std::string> doc_writers;
  std::vector<std::string> calls;  // "<op> <args>"
  std::map<std::string, uint64_t> dataset_counts;
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_tables = false;

  base::Result<std::optional<std::string>> read_doc(const std::string& key) override {
    if (fail_reads) return base::Err("read refused");
    auto it = docs.find(key);
    if (it == docs.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  base::Result<std::string> write_doc(const std::string& key, const std::string& content, const std::string& updated_by,
                                      const std::string&, const std::optional<std::string>&) override {
    if (fail_writes) return base::Err("write refused");
    docs[key] = content;
    doc_writers[key] = updated_by;
    return std::string("digest-") + key;
  }
  base::Result<uint64_t> count_dataset_keys(const std::string& prefix) override {
    calls.push_back("count " + prefix);
    return dataset_counts[prefix];
  }
  base::Result<void> ensure_collection_table(const std::string& name, const std::string& window) override {
    calls.push_back("table " + name + " " + window);
    if (fail_tables) return base::Err("table refused");
    return base::Ok();
  }
  base::Result<void> define_portal_view(const std::string& name, const std::string& aggregate) override {
    calls.push_back("view " + name + " " + aggregate);
    if (fail_tables) return base::Err("view refused");
    return base::Ok();
  }
  base::Result<void> save_portal(const std::string& name, const std::string& query) override {
    calls.push_back("portal " + name + " " + query);
    return base::Ok();
  }
  base::Result<void> mirror_wire_edge(const std::string& from, const std::string& to, const std::string& kind,
                                      const std::optional<std::string>&, const std::string& created_by) override {
    calls.push_back("wire " + from + " " + to + " " + kind + " " + created_by);
    if (failing_wires.count(from + "->" + to)) return base::Err("wire refused");
    return base::Ok();
  }
  std::vector<base::Result<void>> mirror_wire_edges(const std::vector<store::WireEdgeWrite>& edges) override {
    ++wire_batches;
    return BoardStore::mirror_wire_edges(edges);
  }
  std::set<std::string> failing_wires;  // "from->to"
  size_t wire_batches = 0;
  base::Result<void> remove_wire_edge(const std::string& from, const std::string& to) override {
    calls.push_back("unwire " + from + " " + to);
    return base::Ok();
  }
  base::Result<std::string> store_module(const base::Bytes& bytes) override {
    calls.push_back("module " + std::to_string(bytes.size()));
    return std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  }
};

struct LogRecorder {
  std::vector<std::pair<LogLevel, std::string>> lines;
  LogFn fn() {
    return [this](LogLevel level, std::string_view line) { lines.emplace_back(level, std::string(line)); };
  }
  bool has(std::string_view line) const {
    for (const auto& [l, text] : lines)
      if (text == line) return true;
    return false;
  }
  bool has_containing(std::string_view part) const {
    for (const auto& [l, text] : lines)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dump() const {
    std::string out;
    for (const auto& [l, text] : lines) out += text + "\n";
    return out;
  }
};

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("vumo-board-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vumo::engine::board::testing
