#pragma once
// The board the client holds as replicated entities, as a GridSnapshot for
// export, blueprint saving and copy. The callers read the components into
// plain rows (one per node entity, one per wire entity), so the conversion
// runs without a world:
//
//   std::vector<CanvasNodeRow> nodes = ...;  // NodeId, NodeName, GridPos, GridSize, ...
//   std::vector<CanvasWireRow> wires = ...;  // WireLink
//   core::GridSnapshot board = build_canvas_snapshot(nodes, wires);
//
// Every row is converted, in order and without de-duplication: pipes become
// PipeNodes facing Right (unplaced pipes are dropped), every other kind an
// AgentNode at its absolute cell with the kind's template id; orientations go
// to node_orientations (pipes' too, a later row replacing an earlier one);
// wires are kept whatever they name. Every other field is what the document
// "agents = []" reads as. Never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::files {

struct CanvasNodeRow {
  std::string id;    // NodeId
  std::string name;  // NodeName
  int32_t gx = 0;    // GridPos
  int32_t gy = 0;
  int32_t width = 0;  // GridSize
  int32_t height = 0;
  std::optional<protocol::ProtocolNodeKind> kind;  // NodeKindTag, if any
  bool unplaced = false;                           // carries Unplaced
  std::optional<protocol::Direction> orientation;  // Orientation, if any
};

struct CanvasWireRow {
  std::string from_id;  // WireLink
  std::string to_id;
};

// "builtin-context" ... "builtin-lab" ("builtin-jaxo" for a Loader); none
// for an agent, the engine-only kind 16, a missing kind and a pipe.
std::optional<std::string_view> template_id_for_kind(std::optional<protocol::ProtocolNodeKind> kind);

core::GridSnapshot build_canvas_snapshot(std::span<const CanvasNodeRow> nodes, std::span<const CanvasWireRow> wires);

}  // namespace vumo::gui::files
