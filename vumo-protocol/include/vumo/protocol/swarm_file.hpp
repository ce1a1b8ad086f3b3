#pragma once
// Swarm files: a position-relative group of agent nodes and the wires between
// them, the unit of copy, paste, export and import. Stamping places a file's
// agents near a requested cell, clear of what is on the board, with fresh ids.
//
// Everything here computes only; failures are returned as one line of text.
// These are plain records so that every program can hold them; their JSON
// form is read and written by vumo-core, which owns the record layer.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/protocol/direction.hpp"

namespace vumo::protocol {

struct SwarmAgent {
  std::string id;
  std::string name;
  int32_t gx = 0;
  int32_t gy = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::optional<std::string> template_id{};
  std::optional<Direction> orientation{};
  std::optional<std::string> webhook_path{};
  std::optional<std::string> graph_query{};  // also read from "portal_aggregate"
  std::optional<std::string> portal_endpoint{};
  std::optional<std::string> endpoint_auth{};
  std::optional<std::string> tool_id{};
  std::optional<std::string> tool_env_var{};
  std::map<std::string, std::string> config{};
  std::optional<std::string> email_default_to{};
  std::optional<std::string> email_from_name{};
  std::optional<std::string> doc_text{};

  bool operator==(const SwarmAgent&) const = default;
};

struct SwarmWire {
  std::string from;
  std::string to;
  std::optional<std::string> value;

  bool operator==(const SwarmWire&) const = default;
};

struct SwarmFile {
  std::vector<SwarmAgent> agents;
  std::vector<SwarmWire> wires;

  bool operator==(const SwarmFile&) const = default;
};

// Cells x..x+w-1 by y..y+h-1.
struct GridRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;

  bool operator==(const GridRect&) const = default;
};

// True when the rectangles share a cell; touching edges do not overlap.
// Computed in 64 bits, so rectangles near the ends of the 32-bit range
// compare correctly.
bool grid_rects_overlap(const GridRect& a, const GridRect& b);

struct StampPlan {
  std::vector<SwarmAgent> agents;
  std::vector<SwarmWire> wires;
  std::map<std::string, std::string> id_map;  // id in the file -> fresh id
  std::pair<int32_t, int32_t> anchor;
};

// Asked once per attempt; an error is passed on unchanged by stamping.
using StampIdGenerator = std::function<base::Result<std::string>()>;

inline constexpr int32_t kSwarmStampSearchRadius = 512;
inline constexpr int kSwarmStampIdRetries = 64;

// First failing check, in file order: blank or duplicate agent ids, then
// self-wires and wires naming unknown agents.
base::Result<void> validate_swarm_file(const SwarmFile& file);

// Validates, picks the first free anchor in ring order around (ax, ay) and
// mints ids that are new to `existing_ids`, to this stamp and to the file.
// Positions that would leave the 32-bit grid are refused, not wrapped.
base::Result<StampPlan> stamp_swarm_file(const SwarmFile& file, int32_t ax, int32_t ay,
                                         const std::vector<GridRect>& occupied,
                                         const std::set<std::string>& existing_ids, const StampIdGenerator& next_id);

// A generator that hands out `ids` in order, then fails with
// "stamp replay: ran out of recorded node ids".
StampIdGenerator recorded_id_generator(std::vector<std::string> ids);

struct RoomKey {
  std::string room;
  std::string principal;
};

// "rooms/<room>/<principal>/"
std::string room_path_prefix(const RoomKey& key);
// "rooms/<room>/"
std::string room_scope_prefix(const RoomKey& key);

}  // namespace vumo::protocol
