#pragma once
// The ES drive: one frame of es_drive pushes the placed tiles through the
// ES engine (loop fires, belt moves, litter, loaders) over the one world fold
// opened on the event chain.
//
//   DriveLinks links;                          // wire gate and script bridge
//   links.wired_loops = wired_loop_ids;        // from the script grants
//   es_drive_frame(world, links);              // once per Update frame
//   const DriveState& s = *world.get_resource<DriveState>();
//
// Promises:
//   - Only es_drive_frame writes DriveState; it exists from the first frame.
//   - Without a chain the frame logs its one warning and touches nothing
//     else (TriggerFired and the API fires wait).
//   - The world fold is opened only when the published topology changed,
//     and at most once successfully per process.
//   - Every API fire is answered in the frame that took it, after the fire
//     was tried: fired only when a package was placed.
//   - An agent's package is journaled as injected only after its prompt
//     left on the inbound channel; a prompt that cannot leave leaves the
//     package in the slot, not injected, and is tried again next frame.
//   - The tile census is taken again only when a node's id, kind, place,
//     size or placement changed since it was last taken; when only cells
//     changed (no tile came or went) the moved tiles take their new cells
//     where they stand, without a pass over the board.
//   - The frame ends by narrating the chain events appended since its clock
//     step, read from where the chain stood then (never the whole file),
//     and by announcing each chest whose inventory passed the largest count
//     announced before.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vumo/core/es/es_engine.hpp"
#include "vumo/core/es/es_geometry.hpp"
#include "vumo/core/es/es_recognition.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/entity.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/es/es_topology.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::runtime::scripts {
class ScriptRuntime;
}

namespace vumo::engine::es {

enum class EsTileKind : uint8_t { Belt = 0, Loader, Agent, Chest, Loop, Other, Table, Lab };

// One placed node of the frame's census.
struct EsTile {
  std::string id;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 1;
  int32_t height = 1;
  EsTileKind kind = EsTileKind::Other;
  ecs::Entity entity{};
};

struct CellXY {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CellXY&) const = default;
};

// The drive's memory between frames (main thread only).
struct DriveState {
  struct TopologyCopy {
    std::vector<core::es::Atom> atoms;
    std::vector<core::es::TopologyDiagnostic> diagnostics;
    bool operator==(const TopologyCopy&) const = default;
  };
  std::optional<core::es::EsEngine> engine;
  std::optional<TopologyCopy> topology_seen;
  std::unordered_map<std::string, std::string> status_lines;
  std::unordered_set<std::string> full_belts;
  std::unordered_map<std::string, CellXY> belt_cells;
  // The agents of the last agents step, in census order, when none of them
  // took a turn: no loader stood on the board, each slot was empty and each
  // had said it has nothing to pull. Empty after any other step.
  std::vector<std::string> quiet_agents;
  // The census (censuses_taken) the agents step last found every agent of
  // quiet in; 0: it did not.
  uint64_t all_quiet_in_census = 0;
  std::unordered_map<std::string, ecs::Entity> floor_entities;
  std::unordered_map<std::string, uint8_t> belt_notes;  // 0 none, 1 end of line, 2 jam
  std::unordered_set<std::string> paused_loops;
  std::unordered_map<std::string, uint64_t> chest_counts;
  uint64_t clock_remainder = 0;
  bool entered = false;
  bool no_chain_warned = false;
  // Moves on each time topology_seen is set anew.
  uint64_t topology_changes = 0;
  // The census (and its grid) as last taken, with the world tick it was
  // taken at: taken again only once a node's id, kind, size or placement
  // changed at or after that tick, or a cell was given or taken away, so a
  // quiet board is not walked; a move is written into the tile in place.
  // census_at: by entity index, 1 + the entity's place in the census (0:
  // none); census_cells: the entities with a cell when it was taken.
  std::vector<EsTile> census;
  std::vector<core::es::GridTile> grid;
  ecs::Tick census_tick = 0;
  uint64_t censuses_taken = 0;
  std::vector<uint32_t> census_at;
  size_t census_cells = 0;
  // How many tiles of each kind the census holds, by EsTileKind.
  std::array<uint32_t, 8> census_kinds{};
};

// Lab verdict lines for operators: the drive appends, the visuals system
// sends each to every client once and empties the list.
struct VerdictLines {
  std::vector<std::string> lines;
};

// What the drive borrows from the layers above it. Any may be empty: no
// wire gate means every gated API fire is refused as if the wire graph were
// unavailable; no script bridge means no script fires, no published lab
// subjects and no script verdicts; no turn edges means no agent ever
// answers.
struct ScriptFire {
  std::string from;
  std::string loop_id;
  std::optional<std::string> payload;
};
// An agent's turn opened (no answer) or closed with its answer.
struct DriveTurnEdge {
  std::string agent_id;
  std::optional<std::string> answer;
  bool error = false;
};
struct DriveLinks {
  std::function<std::vector<std::string>(const core::GridSnapshot&, std::string_view)> wired_loops;
  std::function<std::vector<ScriptFire>(ecs::World&)> take_script_fires;
  // The script runtime of the world, or null when scripts do not run.
  std::function<runtime::scripts::ScriptRuntime*(ecs::World&)> script_runtime;
  // Takes every turn edge sensed since the last frame, oldest first.
  std::function<std::vector<DriveTurnEdge>(ecs::World&)> take_turn_edges;
};

// One whole frame (steps 1-21).
void es_drive_frame(ecs::World& w, const DriveLinks& links);

// ---- pieces of the frame, exposed for their tests ----------------------------

// Kind of a protocol node kind tag in the census.
EsTileKind es_tile_kind(protocol::ProtocolNodeKind tag);
// Placed nodes with NodeId, NodeKindTag and GridPos, in view order.
std::vector<EsTile> tile_census(ecs::World& w);
// Counts `census`'s tiles by kind into s.census_kinds, as taking the
// census does: the steps over one kind skip a census without one.
void count_census_kinds(DriveState& s, const std::vector<EsTile>& census);
std::vector<core::es::GridTile> grid_tiles(const std::vector<EsTile>& census);
core::Direction facing_of(ecs::World& w, ecs::Entity e);
CellXY step_of(core::Direction d);

// Milliseconds the engine clock moves this frame; carries the remainder.
uint64_t clock_delta(uint64_t& remainder);

// The status-line rule: true (and stored) when the line is new under the key.
bool status_line_changed(DriveState& s, const std::string& key, std::string_view line);

// The belt a loop at `loop` fires onto: the first touching belt on the
// facing side, else the first touching belt; none when no belt touches.
std::optional<std::string> choose_touching_belt(const EsTile& loop, core::Direction facing,
                                                const std::vector<EsTile>& belts);

// Why an operator's fire of a loop drives no recognized workflow; none when
// the loop belongs to a recognized atom.
std::optional<std::string> unrecognized_fire_reason(const RecognizedLoops& loops, const std::string& loop_id);

// How a loader sees one neighbour: its kind word ("" for none), whether it
// gives a package and whether it accepts one. A loader "below" a tile (its
// row at or past the tile's bottom edge) takes an agent's Error answers and
// a lab's rejected evaluations; any other loader takes the rest.
struct SideView {
  std::string kind;
  bool gives = false;
  bool accepts = false;
};
bool loader_is_below(const EsTile& loader, const core::es::GridTile& n);
SideView side_view(const core::es::EsEngine& engine, const EsTile& loader, const std::optional<core::es::GridTile>& n);

// Cell behind a loader for a floor lift.
CellXY floor_lift_cell(const EsTile& loader, core::Direction facing);

// Capacity of a belt for the FULL rule: its straight run, at least 8.
uint64_t belt_capacity(const std::string& belt_id, const std::vector<core::es::GridTile>& tiles);

// The one-time v2 cut's moves from the fold's belt contents.
std::vector<core::es::CutMove> v2_cut_moves(const core::es::EsEngine& engine, const std::vector<EsTile>& census);

// Log through the world's EngineLog with the drive's "[engine] " prefix.
void drive_log(ecs::World& w, LogLevel level, const std::string& text);

// Step implementations (es_drive_belts.cpp, es_drive_loaders.cpp, es_drive_fires.cpp).
// Which census tile covers a cell first (census order), in constant time for
// tiles of up to 64 cells; larger tiles are tested one by one. The index is
// built at the first question, so a frame that asks none (a board without
// belts or loaders) never pays for it; `grid` must outlive the index.
class CellIndex {
 public:
  CellIndex() = default;
  explicit CellIndex(const std::vector<core::es::GridTile>& grid);
  // Index into the census of the first tile covering (x, y), if any.
  std::optional<size_t> first_covering(int32_t x, int32_t y) const;

 private:
  void build() const;

  const std::vector<core::es::GridTile>* grid_ = nullptr;
  mutable bool built_ = false;
  mutable std::unordered_map<uint64_t, size_t> cells_;
  mutable std::vector<size_t> large_;
};

struct FrameCtx {
  ecs::World& w;
  DriveState& s;
  std::vector<EsTile> census;
  std::vector<core::es::GridTile> grid;
  CellIndex cells;
};
void step_pause_states(FrameCtx& f);
void step_belts_removed_placed(FrameCtx& f);
void step_v2_cut(FrameCtx& f);
void step_floor_entities(FrameCtx& f);
void step_loaders(FrameCtx& f);
void step_belt_advance(FrameCtx& f);
void step_belt_fullness(FrameCtx& f);

// Fires: step 17 and 18 append to TriggerFired and keep the API replies;
// step 19 fires every entry and answers the kept replies.
struct PendingApiFires;
void step_script_fires(FrameCtx& f, const DriveLinks& links);
void step_api_fires(FrameCtx& f, const DriveLinks& links, PendingApiFires& pending);
void step_trigger_fires(FrameCtx& f, PendingApiFires& pending);

}  // namespace vumo::engine::es
