#include "vumo/engine/es/es_topology.hpp"

#include <algorithm>

#include "vumo/protocol/components.hpp"

namespace vumo::engine::es {

namespace pc = protocol;

namespace {

// Present once the removal observer is registered, so it never fires twice.
struct NodeRemovalObserved {};

// The workflow node kind of a replicated kind tag. The tag numbering swaps
// Script and Endpoint against the node kinds; tags past the sixteen kinds
// (the floor item) are not board nodes for the recognition.
std::optional<core::NodeKind> workflow_kind(pc::ProtocolNodeKind tag) {
  const auto value = static_cast<uint8_t>(tag);
  if (value > 15) return std::nullopt;
  if (value == 9) return core::NodeKind::Endpoint;
  if (value == 10) return core::NodeKind::Script;
  return static_cast<core::NodeKind>(value);
}

// Reads the oldest removal notice this check has not read yet, if any.
bool take_removal_notice(ecs::World& w, TopologyChangeCheck& check) {
  const auto& notices = w.add_event<NodeIdRemoved>();
  if (check.next_notice < notices.oldest_id()) check.next_notice = notices.oldest_id();
  if (check.next_notice >= notices.end_id()) return false;
  ++check.next_notice;
  return true;
}

}  // namespace

void install_es_topology(ecs::World& w) {
  w.init_resource<PublishedTopology>();
  w.init_resource<RecognizedLoops>();
  w.init_resource<EsWatchCounters>();
  w.add_event<NodeIdRemoved>();
  if (w.has_resource<NodeRemovalObserved>()) return;
  w.insert_resource(NodeRemovalObserved{});
  w.on_remove<pc::NodeId>("es_topology_node_removed",
                          [](ecs::World& world, ecs::Entity e) { world.send_event(NodeIdRemoved{e}); });
}

bool topology_changed(ecs::World& w, TopologyChangeCheck& check) {
  // Placing a node (its Unplaced marker going away) is not a change by
  // itself; the moves and edits that come with it are.
  if (!w.view<const pc::NodeId>()
           .changed_any<pc::NodeKindTag, pc::GridPos, pc::GridSize, pc::TriggerConfig, pc::Unplaced>()
           .empty()) {
    return true;
  }
  if (!w.view<const pc::NodeId>().added<pc::NodeId>().empty()) return true;
  if (take_removal_notice(w, check)) return true;
  return !check.ran;
}

std::vector<core::es::TopologyNode> topology_input(ecs::World& w) {
  std::vector<core::es::TopologyNode> out;
  for (auto [e, id, tag, pos] :
       w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos>().without<pc::Unplaced>()) {
    const auto kind = workflow_kind(tag.value);
    if (!kind) continue;
    core::es::TopologyNode n;
    n.id = id.value;
    n.kind = *kind;
    n.cell = {pos.x, pos.y};
    if (const auto* size = w.get<pc::GridSize>(e)) {
      n.width = size->width;
      n.height = size->height;
    }
    if (const auto* trigger = w.get<pc::TriggerConfig>(e)) {
      if (const auto* timer = std::get_if<pc::trigger::Timer>(trigger)) n.interval_ms = timer->interval_ms;
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<core::es::TopologyNode> placed_recognition_input(ecs::World& w) {
  // Agents are most of a big board and few of them stand beside a Loader:
  // they are set aside with their place in the view order and built into
  // the input only once they are known to matter.
  struct AsideAgent {
    size_t position;  // how many other nodes come before it
    ecs::Entity entity;
    core::es::NodeFootprint footprint;
  };
  std::vector<core::es::TopologyNode> others;
  std::vector<AsideAgent> aside;
  aside.reserve(w.entity_count());
  std::vector<core::es::NodeFootprint> loaders;
  for (auto [e, id, tag, pos] :
       w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos>().without<pc::Unplaced>()) {
    const auto kind = workflow_kind(tag.value);
    if (!kind || !core::es::takes_part_in_recognition(*kind)) continue;
    core::es::NodeFootprint at{{pos.x, pos.y}};
    if (const auto* size = w.get<pc::GridSize>(e)) {
      at.width = size->width;
      at.height = size->height;
    }
    if (*kind == core::NodeKind::Agent) {
      aside.push_back({others.size(), e, at});
      continue;
    }
    core::es::TopologyNode n{id.value, *kind, at.cell, at.width, at.height, std::nullopt};
    if (n.kind == core::NodeKind::Loader) loaders.push_back(at);
    if (n.kind == core::NodeKind::Loop) {
      if (const auto* trigger = w.get<pc::TriggerConfig>(e)) {
        if (const auto* timer = std::get_if<pc::trigger::Timer>(trigger)) n.interval_ms = timer->interval_ms;
      }
    }
    others.push_back(std::move(n));
  }
  if (loaders.empty()) return others;
  std::vector<core::es::NodeFootprint> footprints;
  footprints.reserve(aside.size());
  for (const auto& a : aside) footprints.push_back(a.footprint);
  const std::vector<bool> keep = core::es::agents_beside_loaders(footprints, loaders);
  std::vector<core::es::TopologyNode> out;
  out.reserve(others.size());
  size_t next = 0;
  for (size_t a = 0; a < aside.size(); ++a) {
    if (!keep[a]) continue;
    for (; next < aside[a].position; ++next) out.push_back(std::move(others[next]));
    const auto& f = aside[a].footprint;
    out.push_back(
        {w.get<pc::NodeId>(aside[a].entity)->value, core::NodeKind::Agent, f.cell, f.width, f.height, std::nullopt});
  }
  for (; next < others.size(); ++next) out.push_back(std::move(others[next]));
  return out;
}

namespace {

// The last recognition and the input it was made from, shared by every
// system that recognises the placed board; the world tick the input was
// last known to hold at, and whether it holds a Loader.
struct TopologyMemo {
  std::optional<std::vector<core::es::TopologyNode>> input;
  core::es::RecognizedTopology result;
  ecs::Tick tick = 0;
  bool loaders = false;
};

// Whether every change since the memo's input was read is one the input
// leaves out: a cell, size, trigger or placement of a node that kept its id
// and kind, when that node is of a kind the recognition does not read, or an
// Agent while no Loader stands on the board (Agents count only beside one).
// A big board's agents moving then costs a look at what moved, not a new
// input of every node.
bool input_still_holds(ecs::World& w, const TopologyMemo& memo) {
  if (!memo.input) return false;
  const ecs::Tick since = memo.tick - 1;
  if (w.touched_since<pc::NodeId, pc::NodeKindTag>(since)) return false;
  auto* kinds = w.find_storage<pc::NodeKindTag>();
  auto left_out = [&](ecs::Entity e) {
    const auto* tag = kinds != nullptr ? kinds->get(e) : nullptr;
    const auto kind = tag != nullptr ? workflow_kind(tag->value) : std::nullopt;
    if (!kind) return true;  // without a board kind a node is not in the input
    if (*kind == core::NodeKind::Agent) return !memo.loaders;
    return !core::es::takes_part_in_recognition(*kind);
  };
  auto only_left_out = [&](auto* storage) {
    if (storage == nullptr || !(storage->changed_since(since) || storage->removed_since(since))) return true;
    if (storage->removed_since(since)) return false;
    const auto& entities = storage->entities();
    for (size_t i = 0; i < entities.size(); ++i) {
      if (storage->ticks_at_slot(i).is_changed(since) && !left_out(entities[i])) return false;
    }
    return true;
  };
  return only_left_out(w.find_storage<pc::GridPos>()) && only_left_out(w.find_storage<pc::GridSize>()) &&
         only_left_out(w.find_storage<pc::TriggerConfig>()) && only_left_out(w.find_storage<pc::Unplaced>());
}

}  // namespace

const core::es::RecognizedTopology& recognize_placed_board(ecs::World& w) {
  auto& memo = w.init_resource<TopologyMemo>();
  if (input_still_holds(w, memo)) {
    memo.tick = w.change_tick();
    return memo.result;
  }
  auto input = placed_recognition_input(w);
  memo.tick = w.change_tick();
  memo.loaders = std::any_of(input.begin(), input.end(),
                             [](const core::es::TopologyNode& n) { return n.kind == core::NodeKind::Loader; });
  if (!memo.input || *memo.input != input) {
    memo.result = core::es::recognize_topology(input);
    memo.input = std::move(input);
  }
  return memo.result;
}

}  // namespace vumo::engine::es
