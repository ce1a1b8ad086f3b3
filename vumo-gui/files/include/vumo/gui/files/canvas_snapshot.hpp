#pragma once
// The board the client holds as replicated entities, as a GridSnapshot for
// export, blueprint saving and copy. The callers hand over the node and wire
// entities (board_records.hpp):
//
//   core::GridSnapshot board =
//       build_canvas_snapshot(world, board_node_entities(world), board_wire_entities(world));
//
// Every entity handed over is converted, in order and without
// de-duplication: pipes become PipeNodes facing Right (unplaced pipes are
// dropped), every other kind a Layout AgentNode at its absolute cell with the
// kind's template id; orientations go to node_orientations (pipes' too, a
// later node replacing an earlier one); wires are kept whatever they name.
// Every other field is what the document "agents = []" reads as. Never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::files {

// "builtin-context" ... "builtin-lab" ("builtin-jaxo" for a Loader); none
// for an agent, the engine-only kind 16, a missing kind and a pipe.
std::optional<std::string_view> template_id_for_kind(std::optional<protocol::ProtocolNodeKind> kind);

core::GridSnapshot build_canvas_snapshot(const ecs::World& world, std::span<const ecs::Entity> nodes,
                                         std::span<const ecs::Entity> wires);

}  // namespace vumo::gui::files
