#include "vumo/gui/files/canvas_snapshot.hpp"

#include <array>

namespace vumo::gui::files {
namespace {

using protocol::ProtocolNodeKind;

// By NodeKindTag index (Endpoint 9, Script 10); empty: no template id.
constexpr std::array<std::string_view, 17> kTemplateIds = {
    "",               "",              "builtin-context", "builtin-tool",   "builtin-loop",  "builtin-promptloader",
    "builtin-table",  "builtin-puller", "builtin-vault",   "builtin-endpoint", "builtin-script", "builtin-graph",
    "builtin-belt",   "builtin-chest", "builtin-jaxo",    "builtin-lab",    ""};

core::AgentNode agent_record(const CanvasNodeRow& row) {
  core::AgentNode n;
  n.id = row.id;
  n.name = row.name;
  n.gx = row.gx;
  n.gy = row.gy;
  n.width = row.width;
  n.height = row.height;
  if (auto t = template_id_for_kind(row.kind)) n.template_id = std::string(*t);
  n.unplaced = row.unplaced;
  return n;
}

}  // namespace

std::optional<std::string_view> template_id_for_kind(std::optional<ProtocolNodeKind> kind) {
  if (!kind) return std::nullopt;
  const auto i = static_cast<size_t>(*kind);
  if (i >= kTemplateIds.size() || kTemplateIds[i].empty()) return std::nullopt;
  return kTemplateIds[i];
}

core::GridSnapshot build_canvas_snapshot(std::span<const CanvasNodeRow> nodes, std::span<const CanvasWireRow> wires) {
  // The empty board, as "agents = []" reads.
  core::GridSnapshot board;
  for (const CanvasNodeRow& row : nodes) {
    if (row.orientation) board.node_orientations[row.id] = *row.orientation;
    if (row.kind == ProtocolNodeKind::Pipe) {
      if (!row.unplaced) board.pipes.push_back(core::PipeNode{row.id, row.gx, row.gy, core::PipeDir::Right});
      continue;
    }
    board.agents.push_back(agent_record(row));
  }
  board.wires.reserve(wires.size());
  for (const CanvasWireRow& w : wires) board.wires.push_back(core::WireSnapshot{w.from_id, w.to_id, std::nullopt, std::nullopt});
  return board;
}

}  // namespace vumo::gui::files
