#pragma once
// The one place a node kind maps to its inspector and the side panel's
// minimum and initial width for it. An inspector draws the node's view into
// the open side panel and hands back what the operator did as intents
// (commands to send); it edits the name and its own kind's buffer in place
// and raises their dirty flags, and the frame sends them after a pause in
// typing.
//
// An inspector whose room the world lacks (no agent environment, no vault
// panel) falls back to the name-only view, so every node can still be
// renamed.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/panels/records_preview.hpp"
#include "vumo/gui/panels/side_panel_model.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

struct AgentPanelEnv;
struct VaultPanel;

// What the panel hands back this frame.
struct PanelIntents {
  std::vector<net::Cmd> cmds;            // in sending order
  std::optional<std::string> open_url;   // a link clicked: opened in the browser
  std::optional<RecordsIntent> records;  // asked of a table's records section
  bool operator==(const PanelIntents&) const = default;
};

struct InspectorContext {
  const BoardNode& node;
  const BoardView& board;
  NodeEdit& edit;
  bool& focus;  // ORed with whether a field of the inspector owns the keyboard
  PanelIntents& out;
  Clock::time_point now;
  const DatasetBrowser* datasets = nullptr;    // none: the records preview is left out
  VaultPanel* vault = nullptr;                 // none: the vault shows the name-only view
  std::optional<std::string> engine_api_base;  // the operator API target's base URL, when one is known
  AgentPanelEnv* agent = nullptr;              // none: agents show the name-only view
};

using InspectorDraw = void (*)(InspectorContext&);

enum class Inspector : uint8_t {
  Agent,
  Pipe,
  Context,
  Tool,
  Trigger,
  RetiredPromptLoader,
  Dataset,
  None,
  Vault,
  Endpoint,
  Script,
  Collection,
  Tile,
  Chest,
  Lab
};

struct InspectorRow {
  NodeKind kind;
  Inspector inspector;
  std::string_view title;  // the name-only view's header
  float min_width = 0, initial_width = 0;
  InspectorDraw draw = nullptr;  // none: no panel for this kind
};

inline constexpr size_t kNodeKinds = 17;
const InspectorRow& inspector_row(NodeKind kind);

// The wire inspector's panel widths (no node kind opens it).
inline constexpr float kWireMinWidth = 360, kWireInitialWidth = 480;

// The NAME caption and field over the name buffer (full width); a change
// stamps the last edit and raises the name flag.
void name_field(NodeEdit& edit, bool& focus, Clock::time_point now);
// A 9-point grey caption.
void caption(std::string_view text);

// The node's header and NAME field alone.
void draw_name_only_view(InspectorContext& ctx);

}  // namespace vumo::gui::panels
