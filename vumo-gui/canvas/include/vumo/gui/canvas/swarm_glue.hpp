#pragma once
// Between the canvas and the swarm-file code: the selection's swarm file
// for copy and blueprints (JSON), the board's for export (TOML), a dropped
// file sorted into a swarm file, a named text or nothing, and the capped
// reads of dropped files. A swarm file without agents counts as nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/canvas/rows.hpp"
#include "vumo/gui/files/selection_swarm.hpp"
#include "vumo/gui/terminals/term_input.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::canvas {

// Dropped files larger than this are refused unread.
inline constexpr size_t kDropCapBytes = 1024 * 1024;
// Pasted text larger than this is not read as a swarm file.
inline constexpr size_t kPasteCapBytes = 4 * 1024 * 1024;

struct SwarmText {
  std::string text;
  size_t nodes = 0, wires = 0;
  uint32_t cut_wires = 0;
  std::vector<std::string> secret_suspects;
  // The pasted-secret refusal of the export rule when there are suspects:
  // nothing leaves without the operator's explicit confirmation.
  std::optional<std::string> secret_message;
};

// The selected nodes as JSON; none when they hold no agent.
std::optional<SwarmText> selection_swarm_text(const BoardCopy& board, std::span<const std::string> ids);

// TOML of the selection (or, without `selection_only`, every node);
// "nothing to export" when no agent qualifies.
base::Result<SwarmText> export_swarm_text(const BoardCopy& board, std::span<const std::string> ids,
                                          bool selection_only);

// A swarm file with agents read from `text`, else none. Texts past
// kPasteCapBytes are not read.
std::optional<protocol::SwarmFile> parse_pasted_swarm(std::string_view text);

using DroppedItem = std::variant<std::monostate, protocol::SwarmFile, terminals::DroppedFileText>;
DroppedItem classify_dropped_file(std::string_view name, std::string_view bytes);

// A dropped file's bytes from disk, refused past `cap` without reading it
// whole: "{n} bytes exceeds {cap} cap" or the system's error text.
struct DropReadError {
  std::string reason;
  bool too_large = false;
  uintmax_t size = 0;
};
base::Result<std::string, DropReadError> read_dropped_file(const std::filesystem::path& path,
                                                           size_t cap = kDropCapBytes);

// The swarm file as JSON, as a stamp carries it (empty when it cannot be written).
std::string stamp_json(const protocol::SwarmFile& file);

}  // namespace vumo::gui::canvas
