#pragma once
// Two small helpers the fold's sources share.

#include <string>

#include "vumo/core/es/folded.hpp"

namespace vumo::core::es {

// The value of `id` in `map`, or null.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// Drops the oldest entries of a trail until kKeptTrail are left.
template <class D>
void keep_tail(D& trail) {
  while (trail.size() > kKeptTrail) trail.pop_front();
}

}  // namespace vumo::core::es
