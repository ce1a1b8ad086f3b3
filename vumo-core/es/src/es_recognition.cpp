#include "vumo/core/es/es_recognition.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "es_recognition_internal.hpp"

namespace vumo::core::es {

namespace {

// Cells are widened to 64 bits so that a neighbour of a cell at the edge of
// the 32-bit range, or the far side of a huge node, never overflows.
using Cell = std::pair<int64_t, int64_t>;  // (x, y): ordered x first, then y

// An inclusive rectangle of cells; empty when x1 < x0 or y1 < y0.
struct Rect {
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  bool contains(const Cell& c) const { return c.first >= x0 && c.first <= x1 && c.second >= y0 && c.second <= y1; }
  bool single() const { return x0 == x1 && y0 == y1; }
};

Rect intersect(const Rect& a, const Rect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// `a` without the cells of `b`, as up to four disjoint rectangles.
void subtract(const Rect& a, const Rect& b, std::vector<Rect>& out) {
  const Rect i = intersect(a, b);
  if (i.empty()) {
    out.push_back(a);
    return;
  }
  auto keep = [&out](Rect r) {
    if (!r.empty()) out.push_back(r);
  };
  keep({a.x0, a.y0, a.x1, i.y0 - 1});
  keep({a.x0, i.y1 + 1, a.x1, a.y1});
  keep({a.x0, i.y0, i.x0 - 1, i.y1});
  keep({i.x1 + 1, i.y0, a.x1, i.y1});
}

Rect covered(const TopologyNode& n) {
  if (n.width <= 0 || n.height <= 0) return {};
  return {n.cell.x, n.cell.y, int64_t{n.cell.x} + n.width - 1, int64_t{n.cell.y} + n.height - 1};
}

// The neighbour cells of a node: every cell one step (horizontally or
// vertically) from a covered cell. That is the four side strips, plus the
// rectangle itself when it has more than one cell (its cells neighbour each
// other); corners are never neighbours.
std::vector<Rect> neighbour_region(const Rect& r) {
  if (r.empty()) return {};
  std::vector<Rect> out = {
      {r.x1 + 1, r.y0, r.x1 + 1, r.y1},
      {r.x0 - 1, r.y0, r.x0 - 1, r.y1},
      {r.x0, r.y1 + 1, r.x1, r.y1 + 1},
      {r.x0, r.y0 - 1, r.x1, r.y0 - 1},
  };
  if (!r.single()) out.push_back(r);
  return out;
}

bool region_contains(const std::vector<Rect>& region, const Cell& c) {
  return std::any_of(region.begin(), region.end(), [&c](const Rect& r) { return r.contains(c); });
}

// The number of cells of `r`, or cap + 1 when it has more.
int64_t capped_area(const Rect& r, int64_t cap) {
  if (r.empty()) return 0;
  const int64_t w = r.x1 - r.x0 + 1;
  const int64_t h = r.y1 - r.y0 + 1;
  if (w > cap || h > cap) return cap + 1;
  return std::min(w * h, cap + 1);
}

// Whether the region is small enough to be looked at cell by cell. Its
// rectangles never overlap, so no cell is visited twice.
bool enumerable(const std::vector<Rect>& region, int64_t cap) {
  int64_t cells = 0;
  for (const Rect& r : region) cells += capped_area(r, cap);
  return cells <= cap;
}

template <class F>
void for_each_cell(const Rect& r, F&& f) {
  for (int64_t x = r.x0; x <= r.x1; ++x) {
    for (int64_t y = r.y0; y <= r.y1; ++y) f(Cell{x, y});
  }
}

template <class F>
void for_each_cell(const std::vector<Rect>& region, F&& f) {
  for (const Rect& r : region) for_each_cell(r, f);
}

struct CellHash {
  size_t operator()(const Cell& c) const {
    return std::hash<int64_t>()(c.first) * 0x9E3779B97F4A7C15ull ^ std::hash<int64_t>()(c.second);
  }
};

constexpr size_t kNone = static_cast<size_t>(-1);

// A set of indices, ascending, in one small vector: the sets here hold a
// handful of nodes, and a tree would allocate for each.
class IndexSet {
 public:
  IndexSet() = default;
  IndexSet(std::initializer_list<size_t> values) {
    for (size_t v : values) insert(v);
  }
  void insert(size_t v) {
    auto it = std::lower_bound(v_.begin(), v_.end(), v);
    if (it == v_.end() || *it != v) v_.insert(it, v);
  }
  void erase(size_t v) {
    auto it = std::lower_bound(v_.begin(), v_.end(), v);
    if (it != v_.end() && *it == v) v_.erase(it);
  }
  size_t count(size_t v) const { return std::binary_search(v_.begin(), v_.end(), v) ? 1 : 0; }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  std::vector<size_t>::const_iterator begin() const { return v_.begin(); }
  std::vector<size_t>::const_iterator end() const { return v_.end(); }

 private:
  std::vector<size_t> v_;
};

// What stands on a cell, in one lookup: for each kind that covers cells the
// latest small node of that kind (its index in the kind's Occupancy), and
// the belt (its index among the settled belts).
enum Layer : uint8_t { kAgentLayer, kChestLayer, kLoaderLayer, kLayers };
struct CellEntry {
  size_t owner[kLayers] = {kNone, kNone, kNone};
  size_t belt = kNone;
};
using CellMap = std::unordered_map<Cell, CellEntry, CellHash>;

constexpr Cell kSteps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

Cell step(const Cell& c, const Cell& d) { return {c.first + d.first, c.second + d.second}; }

// Nodes of one kind with their rectangles, in input order. Where rectangles
// overlap the later node owns the cell. Small nodes are also indexed by cell,
// large ones are looked at geometrically, so that neither a big board nor a
// huge node costs more than its tiles' count.
struct Occupancy {
  std::vector<const TopologyNode*> nodes;
  std::vector<Rect> rects;
  int64_t cell_limit = 0;
  const CellMap* cells = nullptr;  // the small nodes under `layer`
  Layer layer = kAgentLayer;
  std::vector<size_t> large;  // ascending

  void add(const TopologyNode& n) {
    nodes.push_back(&n);
    rects.push_back(covered(n));
  }
  const std::string& id(size_t i) const { return nodes[i]->id; }

  // How many cells the small nodes cover, counting overlaps twice.
  size_t small_cells(int64_t limit) const {
    size_t n = 0;
    for (const Rect& r : rects) {
      if (const int64_t area = capped_area(r, limit); area <= limit) n += static_cast<size_t>(area);
    }
    return n;
  }

  void index(int64_t limit, CellMap& map, Layer l) {
    cell_limit = limit;
    cells = &map;
    layer = l;
    for (size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].empty()) continue;
      if (capped_area(rects[i], limit) > limit) {
        large.push_back(i);
      } else {
        for_each_cell(rects[i], [&map, l, i](const Cell& c) { map[c].owner[l] = i; });
      }
    }
  }

  std::optional<size_t> owner(const Cell& c) const {
    std::optional<size_t> best;
    if (auto it = cells->find(c); it != cells->end() && it->second.owner[layer] != kNone) {
      best = it->second.owner[layer];
    }
    for (size_t i : large) {
      if ((!best || i > *best) && rects[i].contains(c)) best = i;
    }
    return best;
  }

  // Whether node i owns at least one cell of `region`: some part of the
  // region inside its rectangle is not covered by a later node of its kind.
  bool owns_any(size_t i, const std::vector<Rect>& region) const {
    std::vector<Rect> pieces;
    for (const Rect& r : region) {
      Rect part = intersect(r, rects[i]);
      if (!part.empty()) pieces.push_back(part);
    }
    for (size_t later = i + 1; later < rects.size() && !pieces.empty(); ++later) {
      std::vector<Rect> rest;
      for (const Rect& p : pieces) subtract(p, rects[later], rest);
      pieces = std::move(rest);
    }
    return !pieces.empty();
  }

  // The nodes of this kind that own a cell of `region`, ascending.
  IndexSet owners_in(const std::vector<Rect>& region) const {
    IndexSet out;
    if (enumerable(region, cell_limit)) {
      for_each_cell(region, [this, &out](const Cell& c) {
        if (auto o = owner(c)) out.insert(*o);
      });
      return out;
    }
    for (size_t i = 0; i < rects.size(); ++i) {
      if (owns_any(i, region)) out.insert(i);
    }
    return out;
  }
};

// One belt per cell: the later of two belts on a cell is the one that exists.
struct Belt {
  Cell cell;
  const std::string* id = nullptr;
  bool junction = false;
  size_t chain = kNone;  // every belt that is not a junction has one
};

struct Chain {
  std::vector<Cell> cells;  // ascending
  std::vector<std::string> ids;
  std::vector<std::string> feeders;  // Loop ids, in Loop input order
  bool walked = false;
};

// What touches a Loader: chains, Chests and Agents at its neighbour cells.
struct Neighbourhood {
  IndexSet chains, chests, agents;
};

class Recognizer {
 public:
  Recognizer(const std::vector<TopologyNode>& nodes, int64_t cell_limit) : cell_limit_(cell_limit) {
    partition(nodes);
    settle_belts();
    cells_.reserve(belts_.size() + agents_.small_cells(cell_limit) + chests_.small_cells(cell_limit) +
                   loaders_.small_cells(cell_limit));
    for (size_t i = 0; i < belts_.size(); ++i) cells_[belts_[i].cell].belt = i;
    agents_.index(cell_limit, cells_, kAgentLayer);
    chests_.index(cell_limit, cells_, kChestLayer);
    loaders_.index(cell_limit, cells_, kLoaderLayer);
  }

  RecognizedTopology run() {
    raise_pipes();
    find_junctions();
    form_chains();
    for (const Belt& b : belts_) {
      if (b.junction) {
        raise(BeltToBeltIllegalV1{{static_cast<int32_t>(b.cell.first), static_cast<int32_t>(b.cell.second)}});
      }
    }
    loaders_used_.assign(loaders_.nodes.size(), false);
    chests_used_.assign(chests_.nodes.size(), false);
    for (const TopologyNode* loop : loops_) recognize_loop(*loop);
    settle_contested_belts();
    raise_orphans();
    std::stable_sort(atoms_.begin(), atoms_.end(), [](const Atom& a, const Atom& b) { return a.loop_id < b.loop_id; });
    std::vector<std::pair<std::string, TopologyDiagnostic>> keyed;
    keyed.reserve(diagnostics_.size());
    for (auto& d : diagnostics_) keyed.emplace_back(diagnostic_canonical_text(d), std::move(d));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RecognizedTopology out;
    out.atoms = std::move(atoms_);
    for (auto& [key, d] : keyed) out.diagnostics.push_back(std::move(d));
    return out;
  }

 private:
  void partition(const std::vector<TopologyNode>& nodes) {
    for (const TopologyNode& n : nodes) {
      switch (n.kind) {
        case NodeKind::Agent:
          agents_.add(n);
          break;
        case NodeKind::Pipe:
          pipes_.push_back(&n);
          break;
        case NodeKind::Loop:
          loops_.push_back(&n);
          break;
        case NodeKind::Chest:
          chests_.add(n);
          break;
        case NodeKind::Loader:
          loaders_.add(n);
          break;
        case NodeKind::Belt:
          belts_.push_back({{n.cell.x, n.cell.y}, &n.id});
          break;
        default:
          break;
      }
    }
  }

  // Belts in cell order, one per cell (the later in input order).
  void settle_belts() {
    std::stable_sort(belts_.begin(), belts_.end(), [](const Belt& a, const Belt& b) { return a.cell < b.cell; });
    size_t kept = 0;
    for (size_t i = 0; i < belts_.size(); ++i) {
      if (i + 1 < belts_.size() && belts_[i + 1].cell == belts_[i].cell) continue;
      belts_[kept++] = belts_[i];
    }
    belts_.resize(kept);
  }

  void raise(TopologyDiagnostic d) { diagnostics_.push_back(std::move(d)); }

  const Belt* belt(const Cell& c) const {
    auto it = cells_.find(c);
    return it == cells_.end() || it->second.belt == kNone ? nullptr : &belts_[it->second.belt];
  }
  bool is_belt(const Cell& c) const { return belt(c) != nullptr; }
  bool chain_cell(const Cell& c) const {
    const Belt* b = belt(c);
    return b != nullptr && !b->junction;
  }

  // Pipes work by cell distance alone: a Pipe one step from the Loop's cell.
  void raise_pipes() {
    for (const TopologyNode* loop : loops_) {
      const bool beside = std::any_of(pipes_.begin(), pipes_.end(), [loop](const TopologyNode* p) {
        const int64_t dx = std::llabs(int64_t{p->cell.x} - loop->cell.x);
        const int64_t dy = std::llabs(int64_t{p->cell.y} - loop->cell.y);
        return dx + dy == 1;
      });
      if (beside) raise(PipeWiredUnsupportedV1{loop->id});
    }
  }

  void find_junctions() {
    for (Belt& b : belts_) {
      const Cell& c = b.cell;
      const bool horizontal = is_belt(step(c, kSteps[0])) || is_belt(step(c, kSteps[1]));
      const bool vertical = is_belt(step(c, kSteps[2])) || is_belt(step(c, kSteps[3]));
      b.junction = horizontal && vertical;
    }
  }

  void form_chains() {
    for (const Belt& first : belts_) {
      if (first.junction || first.chain != kNone) continue;
      const Cell start = first.cell;
      const bool horizontal = chain_cell(step(start, kSteps[0])) || chain_cell(step(start, kSteps[1]));
      const Cell forward = horizontal ? kSteps[0] : kSteps[2];
      const Cell backward = horizontal ? kSteps[1] : kSteps[3];
      std::vector<Cell> cells = {start};
      for (Cell c = step(start, forward); chain_cell(c); c = step(c, forward)) cells.push_back(c);
      for (Cell c = step(start, backward); chain_cell(c); c = step(c, backward)) cells.push_back(c);
      std::sort(cells.begin(), cells.end());
      Chain chain;
      chain.ids.reserve(cells.size());
      for (const Cell& c : cells) {
        Belt& b = belts_[cells_.at(c).belt];
        b.chain = chains_.size();
        chain.ids.push_back(*b.id);
      }
      chain.cells = std::move(cells);
      chains_.push_back(std::move(chain));
    }
  }

  // The chains with a cell among the neighbour cells of `rect`.
  IndexSet chains_beside(const Rect& rect) const {
    IndexSet out;
    const auto region = neighbour_region(rect);
    if (region.empty()) return out;
    if (enumerable(region, cell_limit_)) {
      for_each_cell(region, [this, &out](const Cell& c) {
        if (const Belt* b = belt(c); b != nullptr && b->chain != kNone) out.insert(b->chain);
      });
      return out;
    }
    for (const Belt& b : belts_) {
      if (b.chain != kNone && region_contains(region, b.cell)) out.insert(b.chain);
    }
    return out;
  }

  Neighbourhood neighbourhood_of_loader(size_t k) const {
    const Rect& r = loaders_.rects[k];
    const auto region = neighbour_region(r);
    return {chains_beside(r), chests_.owners_in(region), agents_.owners_in(region)};
  }

  // The Loaders owning a cell next to a cell of the chain.
  IndexSet consumers_of(size_t chain) const {
    IndexSet out;
    for (const Cell& c : chains_[chain].cells) {
      for (const Cell& d : kSteps) {
        if (auto owner = loaders_.owner(step(c, d))) out.insert(*owner);
      }
    }
    return out;
  }

  void recognize_loop(const TopologyNode& loop) {
    const IndexSet fed = chains_beside(covered(loop));
    if (fed.empty()) {
      raise(NoAdjacentBelt{loop.id});
      return;
    }
    if (fed.size() > 1) {
      std::vector<std::string> heads;
      for (size_t c : fed) heads.push_back(chains_[c].ids.front());
      raise(AmbiguousFeed{loop.id, std::move(heads)});
      return;
    }
    const size_t c0 = *fed.begin();
    chains_[c0].feeders.push_back(loop.id);
    walk(loop, c0);
  }

  // Follows the packages from the fed chain through Loaders (and Agents
  // between two Loaders) until nothing or more than one thing comes next.
  void walk(const TopologyNode& loop, size_t c0) {
    std::vector<size_t> stack = {c0};
    IndexSet visited = {c0};
    std::optional<size_t> came_from;
    Atom atom;
    atom.loop_id = loop.id;
    atom.interval_ms = loop.interval_ms.value_or(0);
    for (;;) {
      const size_t cur = stack.back();
      IndexSet consumers = consumers_of(cur);
      if (came_from) consumers.erase(*came_from);
      if (consumers.empty()) {
        atom.standing.push_back(NoConsumer{loop.id});
        atom.terminus = BeltEnd{};
        break;
      }
      if (consumers.size() > 1) {
        const size_t first = *consumers.begin();
        raise(ContestedLoaderInput{loaders_.id(first)});
        atom.terminus = LoaderEnd{loaders_.id(first)};
        break;
      }
      const size_t i = *consumers.begin();
      loaders_used_[i] = true;
      Neighbourhood nb = neighbourhood_of_loader(i);
      size_t last = i;
      if (!nb.agents.empty()) {
        if (nb.agents.size() > 1) {
          raise(ContestedLoaderInput{loaders_.id(i)});
          atom.terminus = LoaderEnd{loaders_.id(i)};
          break;
        }
        const size_t g = *nb.agents.begin();
        IndexSet outs = loaders_.owners_in(neighbour_region(agents_.rects[g]));
        outs.erase(i);
        if (outs.size() != 1) {
          if (outs.empty()) {
            raise(JaxoMissingOutLoader{agents_.id(g)});
          } else {
            raise(JaxoAgentContested{agents_.id(g)});
          }
          atom.terminus = LoaderEnd{loaders_.id(i)};
          break;
        }
        const size_t o = *outs.begin();
        loaders_used_[o] = true;
        atom.hops.push_back(JaxoHop{loaders_.id(i), agents_.id(g), loaders_.id(o)});
        nb = neighbourhood_of_loader(o);
        last = o;
      } else {
        atom.hops.push_back(MoverHop{loaders_.id(i)});
      }
      nb.chains.erase(cur);
      const std::string& last_id = loaders_.id(last);
      if (nb.chains.size() == 1 && nb.chests.empty()) {
        const size_t next = *nb.chains.begin();
        if (visited.count(next)) {
          raise(ContestedBelt{chains_[next].ids.front(), {loop.id, last_id}});
          atom.terminus = LoaderEnd{last_id};
          break;
        }
        stack.push_back(next);
        visited.insert(next);
        came_from = last;
        continue;
      }
      if (!nb.chains.empty() || nb.chests.size() > 1) {
        raise(ContestedLoaderInput{last_id});
        atom.terminus = LoaderEnd{last_id};
      } else if (nb.chests.empty()) {
        raise(LoaderHalfAttached{last_id});
        atom.terminus = LoaderEnd{last_id};
      } else {
        const size_t chest = *nb.chests.begin();
        chests_used_[chest] = true;
        atom.terminus = ChestEnd{chests_.id(chest)};
      }
      break;
    }
    for (size_t c : stack) {
      chains_[c].walked = true;
      atom.belts.push_back(chains_[c].ids);
    }
    atoms_.push_back(std::move(atom));
  }

  // A chain fed by several Loops belongs to none of them.
  void settle_contested_belts() {
    std::vector<std::vector<std::string>> contested;
    for (const Chain& c : chains_) {
      if (c.feeders.size() < 2) continue;
      raise(ContestedBelt{c.ids.front(), c.feeders});
      contested.push_back(c.ids);
    }
    if (contested.empty()) return;
    std::erase_if(atoms_, [&contested](const Atom& a) {
      return std::find(contested.begin(), contested.end(), a.belts.front()) != contested.end();
    });
  }

  void raise_orphans() {
    for (const Chain& c : chains_) {
      if (c.feeders.empty() && !c.walked) raise(OrphanBelt{c.ids.front()});
    }
    for (size_t i = 0; i < loaders_used_.size(); ++i) {
      if (!loaders_used_[i]) raise(OrphanLoader{loaders_.id(i)});
    }
    for (size_t i = 0; i < chests_used_.size(); ++i) {
      if (!chests_used_[i]) raise(OrphanChest{chests_.id(i)});
    }
  }

  int64_t cell_limit_;
  Occupancy agents_, chests_, loaders_;
  std::vector<const TopologyNode*> pipes_, loops_;
  std::vector<Belt> belts_;
  CellMap cells_;
  std::vector<Chain> chains_;
  std::vector<bool> loaders_used_, chests_used_;
  std::vector<Atom> atoms_;
  std::vector<TopologyDiagnostic> diagnostics_;
};

}  // namespace

RecognizedTopology recognize_topology_with_cell_limit(const std::vector<TopologyNode>& nodes, int64_t cell_limit) {
  return Recognizer(nodes, std::max<int64_t>(cell_limit, 0)).run();
}

RecognizedTopology recognize_topology(const std::vector<TopologyNode>& nodes) {
  return recognize_topology_with_cell_limit(nodes, kRecognitionCellLimit);
}

}  // namespace vumo::core::es
