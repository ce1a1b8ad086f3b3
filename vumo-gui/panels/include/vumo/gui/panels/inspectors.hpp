#pragma once
// The small inspectors of the side panel and the decisions they draw from:
// the wire between two nodes, an endpoint's route, a dataset, a chest's
// sealed inventory, a pipe, the workflow tiles and the retired prompt
// loader. The decisions are plain functions; the draw functions take an
// InspectorContext (inspector_table.hpp) and queue their commands in it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/common/client_records.hpp"
#include "vumo/gui/panels/inspector_table.hpp"

namespace vumo::gui::panels {

// ---- Wires ----

// The kind of the first wire from `from` to `to`; none without one.
std::optional<protocol::WireKind> wire_kind_between(std::span<const BoardWire> wires, std::string_view from,
                                                    std::string_view to);

struct WireDirectionText {
  std::string_view description;
  ui::Rgba8 colour;
  bool operator==(const WireDirectionText&) const = default;
};
WireDirectionText describe_wire(protocol::WireKind kind, NodeKind source, NodeKind target);

// "BIDIRECTIONAL", "PAIR (mixed)" or "DIRECTED".
std::string_view wire_badge(std::optional<protocol::WireKind> forward, std::optional<protocol::WireKind> reverse);

// The Lab warnings of the header, in order.
std::vector<std::string> wire_lab_warnings(const BoardNode& source, const BoardNode& target, bool reverse_exists);

struct WirePanel {
  BoardNode source, target;
  std::optional<protocol::WireKind> forward, reverse;
};
// One direction row; its "✕ cut" queues UnwireNodes for this direction.
void describe_wire_direction(const BoardNode& source, const BoardNode& target, protocol::WireKind kind,
                             PanelIntents& out);
void draw_wire_inspector(const WirePanel& panel, PanelIntents& out);

// ---- Endpoints ----

struct RouteCheck {
  std::string text;
  bool problem = false;
  bool operator==(const RouteCheck&) const = default;
};
// The line under NAME for the typed name `buffer` of endpoint `self_id`.
RouteCheck check_endpoint_route(std::string_view buffer, std::string_view self_id, const BoardView& board);
// "GET /api/v1/" and the buffer as typed, or the node's name when it is blank.
std::string endpoint_route_text(std::string_view buffer, std::string_view node_name);

void draw_endpoint_inspector(InspectorContext& ctx);
void draw_dataset_inspector(InspectorContext& ctx);

// ---- Documents from outside ----

inline constexpr size_t kMaxDocumentBytes = 1 << 20;
inline constexpr size_t kMaxDocumentDepth = 64;
// How much of an unparseable document is shown.
inline constexpr size_t kRawShownBytes = 16 * 1024;

// `text` cut to kRawShownBytes on a UTF-8 boundary ("…" after a cut) with
// the control characters but tab and line feed removed.
std::string raw_document_text(std::string_view text);

// ---- Chests ----

struct ChestView {
  enum class State : uint8_t { Empty, Unparseable, Inventory };
  State state = State::Empty;
  common::Inv inventory;
  std::string raw;      // Unparseable: what is shown of the text
  uint64_t sealed = 0;  // RecordCount, else the items listed
  size_t slots = 1;     // max(cap, items), at least 1
};
// A document over 1 MiB, nested deeper than 64 or not an inventory is
// unparseable; no DocText is empty.
ChestView read_chest(const BoardNode& node);

// The selection after a click on `slot`: an empty slot changes nothing, the
// selected one clears it.
std::optional<int> click_chest_slot(std::optional<int> selected, int slot, size_t items);

void draw_chest_inspector(InspectorContext& ctx);

// ---- Pipes, tiles, the retired prompt loader ----

std::string_view pipe_glyph(std::optional<protocol::PipeDirTag> dir);
net::Cmd rotate_command(const BoardNode& pipe);

struct TileViewLook {
  std::string_view icon, label, empty_text;
};
// Belt, Loader and FloorItem; none for other kinds.
std::optional<TileViewLook> tile_look(NodeKind kind);

void draw_pipe_inspector(InspectorContext& ctx);
void draw_tile_view(InspectorContext& ctx);
void draw_retired_prompt_loader(InspectorContext& ctx);

}  // namespace vumo::gui::panels
