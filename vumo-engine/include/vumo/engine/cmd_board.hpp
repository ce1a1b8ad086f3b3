#pragma once
// The board as the command application sees it: the board's own resources
// (EngineSnapshot, Chain, Connectivity, ReplayBacklog from
// board_resources.hpp), the context a board operation works in, and the
// entity helpers the commands, undo and the chain replay share. Spawning
// goes through the board's spawners, applied at once so that later commands
// of the same frame see the entity.
//
// The board exists twice, as node and wire entities of the world and as the
// GridSnapshot in EngineSnapshot; every operation keeps both in step.
// Everything runs on the main thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/blueprints.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/graph_queries.hpp"
#include "vumo/engine/placement.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::store {
class StoreHandle;
}  // namespace vumo::engine::store

namespace vumo::engine {

using board::Chain;
using board::Connectivity;
using board::EngineSnapshot;
using board::ReplayBacklog;

// Opens the chain at `path`. The file is created owner-only (0600) and an
// existing one is narrowed to it: its lines say who did what.
base::Result<Chain> open_board_chain(const std::filesystem::path& path);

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

// ---- node kinds and wire kinds over the persisted board ----

core::NodeKind record_kind(const core::AgentNode& node);
const core::AgentNode* find_agent(const core::GridSnapshot& s, std::string_view id);
core::AgentNode* find_agent_mut(core::GridSnapshot& s, std::string_view id);
const core::PipeNode* find_pipe(const core::GridSnapshot& s, std::string_view id);

// Graph queries and identifier helpers are the board's.
using board::canonical_name;
using board::comms_edges;
using board::derive_wire_kind;
using board::find_vault_by_name;
using board::loader_orientation;
using board::slugify_name;
using board::snapshot_has_node;
using board::unique_agent_slug;
using board::wire_kind_name;
using board::wire_kind_of;

uint64_t unix_now_ms();
// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string clip_text(std::string_view text, size_t max_bytes);

protocol::ProtocolNodeKind kind_tag_of(core::NodeKind kind);
protocol::PipeDirTag pipe_tag_of(core::PipeDir d);
core::PipeDir pipe_dir_of(protocol::PipeDirTag d);
std::string_view pipe_arrow(protocol::PipeDirTag d);

// ---- entities ----

// The node entity with this NodeId, if any.
std::optional<ecs::Entity> find_node_entity(ecs::World& w, std::string_view id);

// Spawns the replicated node bundle (id, name, cell, size, style, kind tag).
ecs::Entity spawn_node_bundle(ecs::World& w, const std::string& id, const std::string& name, int32_t gx, int32_t gy,
                              int32_t width, int32_t height, protocol::Rgb color, std::string icon,
                              protocol::ProtocolNodeKind kind);
// Adds the agent components with their starting values and an empty draft.
void add_agent_components(ecs::World& w, ecs::Entity e, const std::string& system_prompt,
                          const std::vector<std::string>& projects);
ecs::Entity spawn_pipe_entity(ecs::World& w, const core::PipeNode& pipe);
ecs::Entity spawn_wire_entity(ecs::World& w, const std::string& from, const std::string& to, protocol::WireKind kind);
// Spawns the entity of a persisted node with the components of its kind
// (the board's spawner, applied at once).
ecs::Entity spawn_snapshot_node(ecs::World& w, const core::GridSnapshot& s, const core::AgentNode& node,
                                const store::StoreHandle* store);
// Spawns every node, pipe and wire of the snapshot (the board at start-up).
void spawn_board(ecs::World& w, const core::GridSnapshot& s);

// Writes a component only when its value differs, so an unchanged value is
// not replicated again.
template <class T>
void write_if_changed(ecs::World& w, ecs::Entity e, T value) {
  if (const T* cur = w.get<T>(e); cur && *cur == value) return;
  if (w.has<T>(e)) {
    *w.get_mut<T>(e) = std::move(value);
  } else {
    w.insert(e, std::move(value));
  }
}

// Logs through the world's EngineLog, else to standard error.
void board_log(const ecs::World& w, LogLevel level, std::string_view line);

// ---- checkpoint ----

// The board's checkpoint with the world's log; without a Chain resource the
// snapshot is still written.
void checkpoint_board(const ecs::World& w, Chain* chain, EngineSnapshot& es);
// The world's EngineLog as a LogFn (standard error when there is none).
LogFn board_log_fn(const ecs::World& w);

}  // namespace vumo::engine
