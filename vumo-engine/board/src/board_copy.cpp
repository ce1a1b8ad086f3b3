#include "board_copy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vumo::engine::board {

namespace {

using core::GridSnapshot;

// The members with an entry per node (or per wire or trashed node). One left
// out of this list is still copied, only in whole.
template <class F>
void for_each_per_node_member(F&& f) {
  f(&GridSnapshot::agents);
  f(&GridSnapshot::agent_runtimes);
  f(&GridSnapshot::agent_harnesses);
  f(&GridSnapshot::agent_models);
  f(&GridSnapshot::node_orientations);
  f(&GridSnapshot::agent_slugs);
  f(&GridSnapshot::spawned_by);
  f(&GridSnapshot::node_creator);
  f(&GridSnapshot::pipes);
  f(&GridSnapshot::wires);
  f(&GridSnapshot::trash);
}

template <class T>
void assign_changed(T& dst, const T& src) {
  if (!(dst == src)) dst = src;
}

// Element by element, so one moved node rewrites one record, and assigning
// into an element keeps its strings' memory.
template <class T>
void assign_changed(std::vector<T>& dst, const std::vector<T>& src) {
  const size_t common = std::min(dst.size(), src.size());
  for (size_t i = 0; i < common; ++i) assign_changed(dst[i], src[i]);
  if (dst.size() > src.size()) {
    dst.erase(dst.begin() + static_cast<std::ptrdiff_t>(common), dst.end());
  } else {
    dst.insert(dst.end(), src.begin() + static_cast<std::ptrdiff_t>(common), src.end());
  }
}

// Holds `src`'s per-node members while the rest is assigned, and gives them
// back on every way out.
class Borrowed {
 public:
  explicit Borrowed(GridSnapshot& src) : src_(src) {
    for_each_per_node_member([&](auto m) { held_.*m = std::move(src_.*m); });
  }
  ~Borrowed() {
    for_each_per_node_member([&](auto m) { src_.*m = std::move(held_.*m); });
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

 private:
  GridSnapshot& src_;
  GridSnapshot held_;
};

}  // namespace

void copy_board_into(GridSnapshot& dst, GridSnapshot& src) {
  if (&dst == &src) return;
  GridSnapshot kept;
  for_each_per_node_member([&](auto m) { kept.*m = std::move(dst.*m); });
  {
    Borrowed aside(src);
    dst = src;
  }
  for_each_per_node_member([&](auto m) {
    dst.*m = std::move(kept.*m);
    assign_changed(dst.*m, src.*m);
  });
}

}  // namespace vumo::engine::board
