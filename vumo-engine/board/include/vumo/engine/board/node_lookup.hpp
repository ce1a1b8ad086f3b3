#pragma once
// Finding a node by its id without a pass over the board, on both of its
// sides: its entity (NodeEntities, kept by the observers of NodeId) and its
// record in the GridSnapshot (RecordPositions, a cache of where each id
// stood). Both answer exactly what a pass in board order answers: the first
// entity (in NodeId's storage order) or the first record with the id. An
// answer they cannot vouch for (no entry, several entities under one id, a
// record that moved or an id that changed since) is found by such a pass.
// The one change they do not see is an id changed in place into an id that
// another node already holds before it; no board operation changes an id.
//
//   auto e = find_node_entity(world, "n42");      // as before, without the scan
//   core::AgentNode* rec = records.agent(board.agents, "n42");
//
// Promises:
//   - every answer is checked against the entity's NodeId or the record's
//     id before it is given;
//   - a record index is rebuilt in one pass when a record it names moved, so
//     a deletion costs one pass, not one per id after it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::engine::board {

struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class V>
using IdMap = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

// World resource: the node entities by id. Installed by the first
// find_node_entity of a world, which also takes in the entities already
// there.
class NodeEntities {
 public:
  void added(std::string_view id, ecs::Entity e);
  void removed(std::string_view id, ecs::Entity e);
  // The one entity under `id` when the index holds exactly one and knows it.
  bool only(std::string_view id, ecs::Entity& out) const;

 private:
  struct Entry {
    ecs::Entity first{};
    bool known = true;  // false once `first` left while others stayed
    uint32_t count = 0;
  };
  IdMap<Entry> by_id_;
};

// Where each id's first record stood in a record list when last seen.
class RecordPositions {
 public:
  core::AgentNode* agent(std::vector<core::AgentNode>& agents, std::string_view id) {
    return find(agents, agents_, id);
  }
  core::PipeNode* pipe(std::vector<core::PipeNode>& pipes, std::string_view id) { return find(pipes, pipes_, id); }

 private:
  template <class Record>
  static Record* find(std::vector<Record>& records, IdMap<uint32_t>& at, std::string_view id);

  IdMap<uint32_t> agents_;
  IdMap<uint32_t> pipes_;
};

template <class Record>
Record* RecordPositions::find(std::vector<Record>& records, IdMap<uint32_t>& at, std::string_view id) {
  auto holds = [&](uint32_t i) { return i < records.size() && records[i].id == id; };
  auto rebuild = [&] {
    at.clear();
    at.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) at.emplace(records[i].id, static_cast<uint32_t>(i));
  };
  auto it = at.find(id);
  if (it != at.end() && holds(it->second)) return &records[it->second];
  if (it != at.end() || (at.empty() && !records.empty())) {
    rebuild();  // records moved (or were never indexed): every id at once
    it = at.find(id);
    return it != at.end() && holds(it->second) ? &records[it->second] : nullptr;
  }
  // An id never seen: a record added since the last pass, or none.
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].id != id) continue;
    at.emplace(records[i].id, static_cast<uint32_t>(i));
    return &records[i];
  }
  return nullptr;
}

}  // namespace vumo::engine::board
