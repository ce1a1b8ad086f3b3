// What the recognition reads of a board. A board of many Agents and no
// workflow around them recognises to the same result as an empty one, so a
// caller that recognises on every layout change can compare and recognise
// only the part that matters.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vumo/core/es/es_recognition.hpp"

namespace vumo::core::es {

namespace {

// An inclusive, non-empty rectangle of cells, widened to 64 bits so the
// margin around a node at the edge of the 32-bit range cannot overflow.
struct Box {
  int64_t x0, y0, x1, y1;
};

std::optional<Box> box_of(const NodeFootprint& n, int64_t margin) {
  if (n.width <= 0 || n.height <= 0) return std::nullopt;
  return Box{int64_t{n.cell.x} - margin, int64_t{n.cell.y} - margin, int64_t{n.cell.x} + n.width - 1 + margin,
             int64_t{n.cell.y} + n.height - 1 + margin};
}

bool overlap(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// Loaders are bucketed by blocks of 16 × 16 cells; a rectangle spanning more
// than 16 blocks a side is looked at on its own instead.
constexpr int kBlockShift = 4;
constexpr int64_t kMaxBlocksPerSide = 16;

int64_t block(int64_t v) { return v >> kBlockShift; }  // floor division, also below zero

bool few_blocks(const Box& b) {
  return block(b.x1) - block(b.x0) < kMaxBlocksPerSide && block(b.y1) - block(b.y0) < kMaxBlocksPerSide;
}

uint64_t block_key(int64_t bx, int64_t by) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(bx)) << 32) | static_cast<uint32_t>(by);
}

template <class F>
bool any_block(const Box& b, F&& f) {
  for (int64_t bx = block(b.x0); bx <= block(b.x1); ++bx) {
    for (int64_t by = block(b.y0); by <= block(b.y1); ++by) {
      if (f(block_key(bx, by))) return true;
    }
  }
  return false;
}

}  // namespace

bool takes_part_in_recognition(NodeKind kind) {
  switch (kind) {
    case NodeKind::Agent:
    case NodeKind::Pipe:
    case NodeKind::Loop:
    case NodeKind::Belt:
    case NodeKind::Chest:
    case NodeKind::Loader:
      return true;
    default:
      return false;
  }
}

std::vector<bool> agents_beside_loaders(const std::vector<NodeFootprint>& agents,
                                        const std::vector<NodeFootprint>& loaders) {
  std::vector<bool> out(agents.size(), false);
  std::vector<Box> reach;  // each Loader with the ring of cells around it
  reach.reserve(loaders.size());
  for (const auto& l : loaders) {
    if (auto b = box_of(l, 1)) reach.push_back(*b);
  }
  if (reach.empty()) return out;

  std::unordered_map<uint64_t, std::vector<size_t>> by_block;
  std::vector<size_t> wide;
  for (size_t i = 0; i < reach.size(); ++i) {
    if (!few_blocks(reach[i])) {
      wide.push_back(i);
      continue;
    }
    any_block(reach[i], [&by_block, i](uint64_t key) {
      by_block[key].push_back(i);
      return false;
    });
  }
  for (size_t a = 0; a < agents.size(); ++a) {
    const auto box = box_of(agents[a], 0);
    if (!box) continue;
    auto touches = [&](size_t i) { return overlap(*box, reach[i]); };
    bool found = std::any_of(wide.begin(), wide.end(), touches);
    if (!found && !few_blocks(*box)) {
      for (size_t i = 0; i < reach.size() && !found; ++i) found = touches(i);
    } else if (!found) {
      found = any_block(*box, [&](uint64_t key) {
        auto it = by_block.find(key);
        return it != by_block.end() && std::any_of(it->second.begin(), it->second.end(), touches);
      });
    }
    out[a] = found;
  }
  return out;
}

std::vector<TopologyNode> recognition_input(std::vector<TopologyNode> nodes) {
  std::erase_if(nodes, [](const TopologyNode& n) { return !takes_part_in_recognition(n.kind); });
  std::vector<NodeFootprint> agents, loaders;
  for (auto& n : nodes) {
    if (n.kind != NodeKind::Loop) n.interval_ms.reset();
    if (n.kind == NodeKind::Agent) agents.push_back({n.cell, n.width, n.height});
    if (n.kind == NodeKind::Loader) loaders.push_back({n.cell, n.width, n.height});
  }
  const std::vector<bool> keep = agents_beside_loaders(agents, loaders);
  std::vector<TopologyNode> out;
  out.reserve(nodes.size());
  size_t next_agent = 0;
  for (auto& n : nodes) {
    if (n.kind == NodeKind::Agent && !keep[next_agent++]) continue;
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace vumo::core::es
