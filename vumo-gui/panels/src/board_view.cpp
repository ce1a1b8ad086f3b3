#include "vumo/gui/panels/board_view.hpp"

namespace vumo::gui::panels {

namespace pc = protocol;

std::optional<BoardNode> BoardNode::of(const ecs::World& world, ecs::Entity e) {
  if (!world.has<pc::NodeId>(e) || !world.has<pc::NodeName>(e) || !world.has<pc::GridPos>(e) ||
      !world.has<pc::GridSize>(e) || !world.has<pc::NodeStyle>(e))
    return std::nullopt;
  return BoardNode(world, e);
}

NodeKind BoardNode::kind() const { return value_or<pc::NodeKindTag>(NodeKind::Agent); }

bool BoardNode::trigger_enabled() const { return value_or<pc::TriggerEnabled>(true); }

BoardView::BoardView(ecs::World& world) {
  for (auto [e, id, name, pos, size, style] :
       world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos, const pc::GridSize, const pc::NodeStyle>()) {
    by_id_.try_emplace(id.value, nodes_.size());
    nodes_.push_back(*BoardNode::of(world, e));
  }
  for (auto [e, link] : world.view<const pc::WireLink>()) {
    const auto* kind = world.get<pc::WireKind>(e);
    wires_.push_back(BoardWire{link.from_id, link.to_id, kind != nullptr ? *kind : pc::WireKind::Comms});
  }
}

std::optional<BoardNode> BoardView::node(std::string_view id) const {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return nodes_[it->second];
}

std::vector<std::string> wired_node_names(const BoardView& board, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& w : board.wires()) {
    if (w.from_id != id && w.to_id != id) continue;
    if (const auto n = board.node(w.from_id == id ? w.to_id : w.from_id)) out.push_back(n->name());
  }
  return out;
}

}  // namespace vumo::gui::panels
