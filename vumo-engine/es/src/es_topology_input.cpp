#include "vumo/engine/es/es_topology.hpp"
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
  if (!w.view<const pc::NodeId>().changed_any<pc::NodeKindTag, pc::GridPos, pc::GridSize, pc::TriggerConfig,
                                              pc::Unplaced>().empty()) {
    return true;
  }
  if (!w.view<const pc::NodeId>().added<pc::NodeId>().empty()) return true;
  if (take_removal_notice(w, check)) return true;
  return !check.ran;
}

std::vector<core::TopologyNode> topology_input(ecs::World& w) {
  std::vector<core::TopologyNode> out;
  for (auto [e, id, tag, pos] : w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos>().without<pc::Unplaced>()) {
    const auto kind = workflow_kind(tag.value);
    if (!kind) continue;
    core::TopologyNode n;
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

std::vector<core::TopologyNode> placed_recognition_input(ecs::World& w) {
  // Agents are most of a big board and few of them stand beside a Loader:
  // their ids are read only once they are known to matter.
  std::vector<core::TopologyNode> out;
  std::vector<ecs::Entity> agent_entities;
  std::vector<core::NodeFootprint> agents, loaders;
  for (auto [e, id, tag, pos] : w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos>().without<pc::Unplaced>()) {
    const auto kind = workflow_kind(tag.value);
    if (!kind || !core::takes_part_in_recognition(*kind)) continue;
    core::TopologyNode n;
    n.kind = *kind;
    n.cell = {pos.x, pos.y};
    if (const auto* size = w.get<pc::GridSize>(e)) {
      n.width = size->width;
      n.height = size->height;
    }
    if (n.kind == core::NodeKind::Agent) {
      agent_entities.push_back(e);
      agents.push_back({n.cell, n.width, n.height});
    } else {
      n.id = id.value;
      if (n.kind == core::NodeKind::Loader) loaders.push_back({n.cell, n.width, n.height});
      if (n.kind == core::NodeKind::Loop) {
        if (const auto* trigger = w.get<pc::TriggerConfig>(e)) {
          if (const auto* timer = std::get_if<pc::trigger::Timer>(trigger)) n.interval_ms = timer->interval_ms;
        }
      }
    }
    out.push_back(std::move(n));
  }
  if (agents.empty()) return out;
  const std::vector<bool> keep = core::agents_beside_loaders(agents, loaders);
  size_t kept = 0, next_agent = 0;
  for (auto& n : out) {
    if (n.kind == core::NodeKind::Agent) {
      const size_t a = next_agent++;
      if (!keep[a]) continue;
      n.id = w.get<pc::NodeId>(agent_entities[a])->value;
    }
    if (&out[kept] != &n) out[kept] = std::move(n);
    ++kept;
  }
  out.resize(kept);
  return out;
}

namespace {

// The last recognition and the input it was made from, shared by every
// system that recognises the placed board.
struct TopologyMemo {
  std::optional<std::vector<core::TopologyNode>> input;
  core::RecognizedTopology result;
};

}  // namespace

const core::RecognizedTopology& recognize_placed_board(ecs::World& w) {
  auto& memo = w.init_resource<TopologyMemo>();
  auto input = placed_recognition_input(w);
  if (!memo.input || *memo.input != input) {
    memo.result = core::recognize_topology(input);
    memo.input = std::move(input);
  }
  return memo.result;
}

}  // namespace vumo::engine::es
