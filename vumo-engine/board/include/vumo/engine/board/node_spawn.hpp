#pragma once
// Turning board records into replicated entities. One spawner serves the
// start-up load, the restore from the trash and swarm-file stamping, so a
// node looks the same however it came back: the node bundle with its kind's
// look, then the components its kind needs, read from the rest of the board
// (loader records, per-node maps) and, for data nodes, from the store.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::engine::board {

class BoardIndex;

// Queues one node entity and its components; `board` is only read. Store
// failures are logged; the entity is always spawned. A pass over every node
// of the board hands in the board's index so no node scans the board.
ecs::Entity spawn_snapshot_nodes(ecs::Commands& cmd, const core::GridSnapshot& board, const core::AgentNode& record,
                                 BoardStore* store, const LogFn& log, const BoardIndex* index = nullptr);

// A pipe tile: bundle with the direction glyph, and PipeDirTag.
ecs::Entity spawn_pipe_entity(ecs::Commands& cmd, const core::PipeNode& pipe);
// A wire: WireLink and its effective WireKind.
ecs::Entity spawn_wire_entity(ecs::Commands& cmd, const core::WireSnapshot& wire, protocol::WireKind kind);

// The three spawners applied at once, so that the rest of the frame (later
// commands of the same frame) sees the entity. A data node reads the store
// when one is open.
ecs::Entity spawn_snapshot_node(ecs::World& w, const core::GridSnapshot& board, const core::AgentNode& record,
                                const store::StoreHandle* store);
ecs::Entity spawn_pipe_entity(ecs::World& w, const core::PipeNode& pipe);
ecs::Entity spawn_wire_entity(ecs::World& w, const core::WireSnapshot& wire, protocol::WireKind kind);
// Every node, pipe and wire of the board, without the store.
void spawn_board(ecs::World& w, const core::GridSnapshot& board);

// The trigger a Loop node runs with, from its loader records (warning about
// a schedule this build cannot read), and whether it is enabled.
struct LoopTrigger {
  protocol::TriggerConfig config;
  bool enabled = true;
};
LoopTrigger loop_trigger_for(const core::GridSnapshot& board, const core::AgentNode& record, const LogFn& log);

core::AgentNode agent_node_from_swarm_agent(const protocol::SwarmAgent& agent);
std::optional<std::string> swarm_agent_setting(const protocol::SwarmAgent& agent, std::string_view key);

}  // namespace vumo::engine::board
