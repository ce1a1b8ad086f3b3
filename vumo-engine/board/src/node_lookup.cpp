#include "vumo/engine/board/node_lookup.hpp"

namespace vumo::engine::board {

void NodeEntities::added(std::string_view id, ecs::Entity e) {
  auto [it, fresh] = by_id_.try_emplace(std::string(id));
  if (fresh) it->second.first = e;
  ++it->second.count;
}

void NodeEntities::removed(std::string_view id, ecs::Entity e) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  if (--it->second.count == 0) {
    by_id_.erase(it);
  } else if (it->second.first == e) {
    it->second.known = false;
  }
}

bool NodeEntities::only(std::string_view id, ecs::Entity& out) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second.count != 1 || !it->second.known) return false;
  out = it->second.first;
  return true;
}

}  // namespace vumo::engine::board
