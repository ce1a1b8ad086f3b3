#pragma once
// The canvas's records: the camera, the interface state the canvas keeps
// between frames, the rows it builds from the board each frame, the
// commands waiting for the engine to show their effect, and the resources
// the message receivers fill.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vumo/net/cmd.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::canvas {

using Clock = std::chrono::steady_clock;

// 1.0 is 64 screen points per cell.
inline constexpr float kCellPoints = 64.0f;

struct Cam {
  float pan_x = 0, pan_y = 0;  // screen points
  float zoom = 1.0f;
};
// Where the client's camera starts, and where a swarm switch puts it back:
// the board's origin a little in from the canvas's corner.
inline constexpr Cam kStartCam{120.0f, 120.0f, 1.0f};

// The digit keys' palette slot: the remembered slot and whether it is open.
struct PaletteSlot {
  bool open = false;
  size_t slot = 0;
};

struct Materialize {
  std::string id, name;
  int32_t w = 1, h = 1;
};

struct ToolPopup {
  std::string id;
  Clock::time_point opened;
  int32_t gx = 0, gy = 0;
  // Where it was last drawn (min x, min y, max x, max y): a press in it
  // leaves the keys with the board.
  std::optional<std::array<float, 4>> drawn{};
};

struct BeltCensus {
  uint64_t replicated = 0, listed = 0;
  bool operator==(const BeltCensus&) const = default;
};

using WireEnds = std::pair<std::string, std::string>;

// A short status text over the canvas, shown until `until`.
struct CanvasNotice {
  std::string text;
  Clock::time_point until;
};
inline constexpr Clock::duration kNoticeLife = std::chrono::seconds(4);

struct UiState {
  PaletteSlot slot;
  std::optional<WireEnds> selected_wire;
  std::optional<Materialize> materialize;
  std::optional<std::string> dragging;
  std::optional<std::string> wire_from;
  std::optional<ToolPopup> tool_popup;
  std::set<std::string> selection;
  std::optional<protocol::SwarmFile> pending_stamp;
  std::optional<std::array<float, 2>> marquee;  // fractional grid units
  bool marquee_additive = false;
  bool minimap = false;
  protocol::Direction place_orientation = protocol::Direction::Up;
  BeltCensus belt_census;
  std::optional<CanvasNotice> notice;

  std::optional<size_t> tool() const { return slot.open ? std::optional<size_t>(slot.slot) : std::nullopt; }
  bool placing() const { return tool().has_value() || materialize.has_value() || pending_stamp.has_value(); }
};

// One board node as the canvas sees it this frame. The rows are the
// canvas's one cache of the replicated board: kept between frames and
// reread only for the entities whose components changed (read_board). The
// client frame bench at 10,000 nodes decided it: reading the board through
// the component views every frame instead took about 4.4 ms of a frame's
// thread CPU against 1.9 ms with the rows kept, idle or panning.
struct NodeRow {
  bool usage_badge = false;
  uint64_t tokens = 0;
  double cost_usd = 0;
  std::optional<uint64_t> record_count;
  std::optional<std::pair<uint64_t, uint64_t>> trigger;  // next fire (ms since epoch), interval (ms)
  bool paused = false;                                   // a trigger switched off (a paused loop)
  std::string id, name, icon;
  int32_t gx = 0, gy = 0, w = 1, h = 1;
  bool is_pipe = false, is_agent = false, is_context = false, delivery_error = false, cloud_agent = false,
       ghost = false, orientable = false, is_table = false;
  uint8_t verdict = 2;        // 0 reject, 1 approve, 2 none
  uint8_t orientation = 255;  // Direction index
  uint8_t status = 255;
  uint8_t kind = 255;
  protocol::Rgb color{};
};

struct WireRow {
  std::string from_id, to_id;
  uint8_t kind = 0;  // Comms, DataAccess, Relation
  bool operator==(const WireRow&) const = default;
};

inline constexpr uint8_t kFloorItemKind = 16;

// A command sent and the instant it went.
struct PendingEntry {
  net::Cmd cmd;
  Clock::time_point sent;
};
struct Pending {
  std::vector<PendingEntry> entries;
};

// The last catalog the engine sent.
struct Catalog {
  std::optional<net::CatalogMessage> catalog;
};

struct WireTrace {
  std::string from_id, to_id;
  uint8_t kind = 0;
  Clock::time_point received;
};
struct WireTraces {
  std::vector<WireTrace> entries;
};
struct BugFx {
  std::vector<net::BugHit> hits;
};
struct ShotFx {
  std::vector<net::ShotFired> shots;
};

// `pending`: none, false for the whole board, true for the selection.
struct ExportRequest {
  std::vector<std::string> selected_ids;
  std::optional<bool> pending;
};
struct SaveBlueprintRequest {
  bool pending = false;
};

// A palette entry: a catalog template, a blueprint, or the help entry.
struct PaletteItem {
  enum class Kind : uint8_t { Template, Blueprint, Help };
  Kind kind = Kind::Template;
  std::string id, name, icon;  // name: the label shown
  protocol::Rgb color{};
  int32_t w = 1, h = 1;
  std::optional<protocol::ProtocolNodeKind> node_kind;
  std::string hotkey{};  // empty: none
};

// The placeable templates (not pipes, prompt loaders or "builtin-fetch"):
// those with a hotkey by hotkey, then the rest by label (byte order, stable);
// then the blueprints in catalog order as "BP: {name}"; HELP last.
std::vector<PaletteItem> build_palette_items(const Catalog& catalog);

}  // namespace vumo::gui::canvas
