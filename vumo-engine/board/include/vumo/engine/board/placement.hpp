#pragma once
// Putting new nodes on the board for the HTTP API's placement drain: each
// operation checks the id, queues the spawn of the replicated node entity
// with its kind's components, does its kind's store work, and appends the
// record to the in-memory board so the next checkpoint persists it. None of
// them appends a chain event or answers the API; the caller does both.
//
// Also here: the look of every node kind, the node bundle every board node
// entity carries, the starting AgentNode record, and agent slugs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {

inline constexpr std::string_view kDefaultAgentModel = "claude-fable-5";
inline constexpr std::string_view kDefaultAgentHarness = "claude-code";

struct NodeLook {
  std::string_view icon;
  core::Rgb color;
};
// The icon and default color of a node kind (Pipe has its own glyphs).
NodeLook node_look(core::NodeKind kind);
// The icon a node shows for as long as it lives: its built-in template's
// (a webhook and a fetch are loops with the arrow, not the loop's glyph),
// else its kind's. Placement and loading both ask here, so a restart never
// changes a tile.
std::string node_icon(const std::optional<std::string>& template_id, core::NodeKind kind);
// The replicated tag: Script and Endpoint swap against the catalogue's kind.
protocol::NodeKindTag node_kind_tag(core::NodeKind kind);

// The six replicated components every node entity carries.
struct NodeBundle {
  protocol::NodeId id;
  protocol::NodeName name;
  protocol::GridPos pos;
  protocol::GridSize size;
  protocol::NodeStyle style;
  protocol::NodeKindTag kind;
};
NodeBundle node_bundle(std::string id, std::string name, int32_t gx, int32_t gy, int32_t width, int32_t height,
                       core::Rgb color, std::string icon, core::NodeKind kind);
// Queues the entity with the bundle, marked for replication to every client.
ecs::Entity spawn_node_bundle(ecs::Commands& cmd, NodeBundle bundle);
// The same spawned at once, so that the rest of the frame sees the entity.
ecs::Entity spawn_node_bundle(ecs::World& w, NodeBundle bundle);

// The record every placement starts from: the given id, name, cell, size
// and template color; everything else empty, absent or false.
core::AgentNode new_agent_node(std::string id, std::string name, int32_t gx, int32_t gy, int32_t width, int32_t height,
                               core::Rgb color);

// ASCII letters and digits (lower-cased), other runs one "-", none leading
// or trailing, at most 48 characters; "node" when nothing is left.
std::string slugify_name(std::string_view name);
// slugify_name of the name, or the first "<base>-<n>" (n = 2, 3, ...) that no
// other agent's slug holds.
std::string unique_agent_slug(std::string_view name, const core::TextMap& agent_slugs, std::string_view own_id);

// The agent components a fresh agent starts with.
struct AgentStart {
  protocol::AgentKind kind = protocol::AgentKind::Tui;
  std::string model = std::string(kDefaultAgentModel);
  std::string harness = std::string(kDefaultAgentHarness);
  std::string system_prompt;
  std::vector<std::string> projects;
  std::vector<protocol::InjectedContextEntry> injected;
};
// Queues AgentKind ... InjectedContext, then an empty PromptDraft.
void insert_agent_components(ecs::Commands& cmd, ecs::Entity e, AgentStart start);
// The same with the given prompt and projects, applied at once.
void add_agent_components(ecs::World& w, ecs::Entity e, const std::string& system_prompt,
                          const std::vector<std::string>& projects);

// ---- placement operations ----

base::Result<void> place_graph_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                    const std::string& id, const std::string& name,
                                    const std::optional<std::string>& aggregate, int32_t gx, int32_t gy,
                                    const LogFn& log);
base::Result<void> place_table_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                    const std::string& id, const std::string& name, int32_t gx, int32_t gy,
                                    const LogFn& log);
base::Result<void> place_script_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                     const std::string& id, const std::string& name, int32_t gx, int32_t gy,
                                     const LogFn& log);
base::Result<void> place_context_node(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& id,
                                      const std::string& name, int32_t gx, int32_t gy);
base::Result<void> place_endpoint_node(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& id,
                                       const std::string& name, int32_t gx, int32_t gy);

struct PlacedAgent {
  std::string id;
  std::string slug;
  int32_t gx = 0;
  int32_t gy = 0;
};
using Cell = std::pair<int32_t, int32_t>;

base::Result<PlacedAgent> place_tui_agent(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& name,
                                          const std::string& system_prompt, const std::vector<std::string>& projects,
                                          const std::optional<std::string>& spawned_by,
                                          const std::optional<Cell>& cell);
base::Result<PlacedAgent> place_cloud_agent(ecs::Commands& cmd, core::GridSnapshot& snap, const std::string& name,
                                            const std::string& system_prompt,
                                            const std::optional<std::string>& spawned_by,
                                            const std::optional<Cell>& cell);

// The agent an earlier placement made, again: the same kind, id and cell
// (the chain replay of an API placement). Fails when the id is taken.
base::Result<PlacedAgent> restore_placed_agent(ecs::Commands& cmd, core::GridSnapshot& snap, protocol::AgentKind kind,
                                               const std::string& id, const std::string& name,
                                               const std::string& system_prompt,
                                               const std::vector<std::string>& projects,
                                               const std::optional<std::string>& spawned_by, Cell cell);

// The placement operation of a data-side kind word ("context", "table",
// "script", "graph", "endpoint"; `query` is a graph node's); fails on any
// other word.
base::Result<void> place_data_node(ecs::Commands& cmd, core::GridSnapshot& snap, BoardStore* store,
                                   std::string_view kind, const std::string& id, const std::string& name,
                                   const std::optional<std::string>& query, int32_t gx, int32_t gy, const LogFn& log);

}  // namespace vumo::engine::board
