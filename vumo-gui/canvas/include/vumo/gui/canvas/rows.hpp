#pragma once
// The draw system's data side: each frame the replicated board becomes the
// rows and wires the canvas reads, the commands sent but not yet reflected
// by the engine are pruned and laid over them as ghosts, and the selection
// is kept to what is on the board.
//
//   read_board(world, f);                      // replicated rows and wires
//   prune_pending(pending, f.rows, f.wires, now);
//   overlay_pending(pending, catalog, f.rows, f.wires);
//   keep_selection(ui, export_request, f.rows, f.wires);

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/core/grid_snapshot.hpp"

namespace vumo::gui::canvas {

// 1 for {"eval": {"disposition": "Approve"}}, 0 for "Reject"; otherwise none.
std::optional<uint8_t> eval_verdict(std::string_view doc_text);

// Kinds Pipe, Loop, Belt and Loader.
bool orientable_kind(uint8_t kind);

// The kind of a wire without WireKind, from its end rows (first match).
uint8_t infer_wire_kind(std::span<const NodeRow> rows, std::string_view from_id, std::string_view to_id);

struct BoardFrame {
  std::vector<NodeRow> rows;
  std::vector<WireRow> wires;
  BeltCensus census;  // Belt nodes replicated (placed or not) and listed
  // When the rows were read and how many were read (what follows them was
  // laid over since); a read_at of 0 reads again whatever changed.
  ecs::Tick read_at = 0;
  size_t read_rows = 0, read_wires = 0;
  // The entity each read row came from, and (made when first needed) the
  // row of each entity: a frame in which only values changed rewrites the
  // rows of the entities it changed.
  std::vector<ecs::Entity> row_entities;
  std::unordered_map<uint64_t, uint32_t> row_of;
};

// The placed nodes in query order and every wire, into `out`, last frame's
// board (empty at first): when nothing it is read from
// changed since out.read_at, only what was laid over it goes; when only
// values changed (no node, wire, document or kind came, went or changed),
// only the rows of the entities they changed are read again; otherwise its
// rows and strings are written over in place, so a board that did not grow
// costs no allocation. Each way gives the rows a read in whole gives.
void read_board(ecs::World& world, BoardFrame& out);

// The census line when the pair changed (then stored), else none.
std::optional<std::string> update_belt_census(UiState& ui, BeltCensus now);

// Drops entries older than 2 s and those whose effect the board shows.
void prune_pending(Pending& pending, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                   Clock::time_point now);

// The remaining entries' effects, oldest first (ghost rows for placements).
void overlay_pending(const Pending& pending, const Catalog& catalog, std::vector<NodeRow>& rows,
                     std::vector<WireRow>& wires);

// Selection ids without a row leave it; ExportRequest's ids follow it
// (rewritten only when they differ); a wire no longer drawn is unselected.
// True when selected_ids was rewritten.
bool keep_selection(UiState& ui, ExportRequest& request, std::span<const NodeRow> rows, std::span<const WireRow> wires);

// What export, blueprint saving and copy read of the board, converted once
// to the file records (files/board_records.hpp): the nodes and wires handed
// over as a GridSnapshot, and every document text.
struct BoardCopy {
  core::GridSnapshot snapshot;
  std::map<std::string, std::string> docs;
};
// Export and blueprint saving read every node, placed or not; copy only the
// nodes the canvas draws (those with NodeStyle).
enum class BoardScope : uint8_t { EveryNode, Drawn };
BoardCopy read_board_copy(ecs::World& world, BoardScope scope = BoardScope::EveryNode);

}  // namespace vumo::gui::canvas
