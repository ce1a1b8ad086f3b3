#include "vumo/gui/files/canvas_snapshot.hpp"

#include <array>

#include "vumo/gui/files/board_records.hpp"

namespace vumo::gui::files {
namespace {

using protocol::ProtocolNodeKind;

// By NodeKindTag index (Endpoint 9, Script 10); empty: no template id.
constexpr std::array<std::string_view, 17> kTemplateIds = {"",
                                                           "",
                                                           "builtin-context",
                                                           "builtin-tool",
                                                           "builtin-loop",
                                                           "builtin-promptloader",
                                                           "builtin-table",
                                                           "builtin-puller",
                                                           "builtin-vault",
                                                           "builtin-endpoint",
                                                           "builtin-script",
                                                           "builtin-graph",
                                                           "builtin-belt",
                                                           "builtin-chest",
                                                           "builtin-jaxo",
                                                           "builtin-lab",
                                                           ""};

void add_to_canvas_snapshot(core::GridSnapshot& board, core::AgentNode node, std::optional<ProtocolNodeKind> kind,
                            std::optional<protocol::Direction> orientation) {
  if (orientation) board.node_orientations[node.id] = *orientation;
  if (kind == ProtocolNodeKind::Pipe) {
    if (!node.unplaced) board.pipes.push_back(core::PipeNode{node.id, node.gx, node.gy, core::PipeDir::Right});
    return;
  }
  board.agents.push_back(std::move(node));
}

}  // namespace

std::optional<std::string_view> template_id_for_kind(std::optional<ProtocolNodeKind> kind) {
  if (!kind) return std::nullopt;
  const auto i = static_cast<size_t>(*kind);
  if (i >= kTemplateIds.size() || kTemplateIds[i].empty()) return std::nullopt;
  return kTemplateIds[i];
}

core::GridSnapshot build_canvas_snapshot(const ecs::World& world, std::span<const ecs::Entity> nodes,
                                         std::span<const ecs::Entity> wires) {
  core::GridSnapshot board;  // the empty board, as "agents = []" reads
  for (const ecs::Entity e : nodes) {
    auto node = agent_node(world, e, NodeDetail::Layout);
    if (!node) continue;
    const auto* kind = world.get<protocol::NodeKindTag>(e);
    const auto* facing = world.get<protocol::Orientation>(e);
    add_to_canvas_snapshot(board, std::move(*node), kind != nullptr ? std::optional(kind->value) : std::nullopt,
                           facing != nullptr ? std::optional(facing->value) : std::nullopt);
  }
  board.wires = wire_records(world, wires);
  return board;
}

}  // namespace vumo::gui::files
