#pragma once
// The board as the command application sees it: the context a board
// operation works in, and the board's own resources and helpers the
// commands, undo and the chain replay use (they live in vumo::engine::board:
// the board's resources, its queries, and its spawners, which the commands
// apply at once so that later commands of the same frame see the entity).
//
// The board exists twice, as node and wire entities of the world and as the
// GridSnapshot in EngineSnapshot; every operation keeps both in step.
// Everything runs on the main thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "vumo/core/blueprints.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/node_spawn.hpp"
#include "vumo/engine/board/placement.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::store {
class StoreHandle;
}  // namespace vumo::engine::store

namespace vumo::engine::commands {

// The board's resources.
using board::Chain;
using board::Connectivity;
using board::EngineSnapshot;
using board::open_board_chain;
using board::ReplayBacklog;

// The board in the world: entities, spawners applied at once, logging.
using board::add_agent_components;
using board::board_log;
using board::board_log_fn;
using board::checkpoint_board;
using board::find_node_entity;
using board::node_bundle;
using board::spawn_board;
using board::spawn_node_bundle;
using board::spawn_pipe_entity;
using board::spawn_snapshot_node;
using board::spawn_wire_entity;
using board::write_if_changed;

// Graph queries and identifier helpers.
using board::canonical_name;
using board::comms_edges;
using board::derive_wire_kind;
using board::find_agent;
using board::find_agent_mut;
using board::find_pipe;
using board::find_pipe_mut;
using board::find_vault_by_name;
using board::loader_orientation;
using board::node_kind_of;
using board::slugify_name;
using board::snapshot_has_node;
using board::unique_agent_slug;
using board::wire_kind_name;
using board::wire_kind_of;

// The template catalogue; absent until loaded.
struct BoardCatalog {
  core::TemplateCatalogue templates;
  core::BlueprintCatalogue blueprints;
};

// What a board operation works on: the world's entities, the persisted board
// and the store (null when closed).
struct BoardCtx {
  ecs::World& world;
  EngineSnapshot& es;
  const store::StoreHandle* store = nullptr;
  core::GridSnapshot& snap() const { return es.board; }
};

uint64_t unix_now_ms();
// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string clip_text(std::string_view text, size_t max_bytes);

protocol::PipeDirTag pipe_tag_of(core::PipeDir d);
core::PipeDir pipe_dir_of(protocol::PipeDirTag d);
std::string_view pipe_arrow(protocol::PipeDirTag d);

}  // namespace vumo::engine::commands
