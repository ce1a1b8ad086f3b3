#pragma once
// The side panel's decisions, as plain functions over one frame's board
// (views over its components, board_view.hpp): what the panel shows, the
// inspectors' edit buffers and when what the operator typed goes to the
// engine. The clock is handed in, so the
// 0.6 s typing pause and the 2 s echo fallback are tested without sleeping.
//
// The buffers of the loaded node are in one of three states: tracking (no
// dirty flag, no commit pending: reloaded from the node every frame),
// editing (a dirty flag set or a field focused: never reloaded) and awaiting
// echo (committed, not yet seen back: reloaded on a match or after 2 s).
//
//   auto prep = prepare_side_panel(edit, drafts, selection, lookup, can_send, now);
//   if (prep.node) { draw the inspector; finish_side_panel(edit, *prep.node, focused, can_send, now); }
//   else leave_node(edit, lookup, can_send, now);
//
// Commands made while no link is up are not lost: a pending commit waits in
// the buffers (still dirty), and what a change of node had to send waits in
// `NodeEdit::unsent`, until a link is back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/gui/panels/board_view.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::panels {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kCommitPause{600};
inline constexpr std::chrono::milliseconds kEchoFallback{2000};

// `s` without the white space around it.
std::string_view trim_space(std::string_view s);

// What the operator types into an inspector, one buffer per node kind,
// each with the dirty flag of its command group. The open node's kind picks
// the buffer: it is held while that node is open and replaced when another
// node or kind is opened.
struct AgentEdit {  // Agent: UpdateAgent
  std::string system_prompt;
  std::vector<std::string> projects;
  bool dirty = false;
};
struct TriggerEdit {  // Loop: UpdateTrigger
  std::optional<protocol::TriggerConfig> trigger;
  bool enabled = true;
  bool dirty = false;
};
struct DocEdit {  // Context: UpdateDoc
  std::string text;
  std::optional<size_t> caret;
  bool dirty = false;
};
struct PortalEdit {  // Graph: UpdatePortal
  std::string collection, aggregate;
  bool dirty = false;
};
struct ToolEdit {  // Tool: UpdateTool
  std::string tool_id, env_var, capability;
  bool dirty = false;
};
struct ScriptEdit {  // Script: the run row's input, never reloaded from the node
  std::string input;
};
// Kinds whose inspector edits no more than the name hold no fields.
using KindEdit = std::variant<std::monostate, AgentEdit, TriggerEdit, DocEdit, PortalEdit, ToolEdit, ScriptEdit>;

// The open node's edit state: its name (every kind has one), its kind's
// buffer and the commit timing they share.
struct NodeEdit {
  std::optional<std::string> loaded;
  std::string name;
  bool name_dirty = false;
  KindEdit fields;
  std::optional<Clock::time_point> last_edit, committed_at;
  bool commit_now = false;
  bool focused = false;
  // Commands a change of node made while no link was up, oldest first.
  std::vector<net::Cmd> unsent;

  bool any_dirty() const;
  void clear_dirty();
  // The open kind's buffer; a buffer of another kind is replaced by an
  // empty one (the inspector of a kind only runs with its node open).
  template <class B>
  B& kind() {
    if (B* b = std::get_if<B>(&fields)) return *b;
    return fields.emplace<B>();
  }
};

// An agent's unsent prompt text by node id (written by the agent inspector),
// with the instant of the last local edit, the text last sent as the shared
// draft and the instant of the last draft acquisition request.
struct PromptDrafts {
  std::map<std::string, std::string> texts;
  std::map<std::string, Clock::time_point> edited_at;
  std::map<std::string, std::string> sent;
  std::map<std::string, Clock::time_point> acquired_at;
};
// The selected inspector tab per agent (the agent inspector's).
struct AgentTabs {
  std::map<std::string, uint8_t> tabs;
};

void load_edit_buffers(NodeEdit& edit, const BoardNode& node);
bool buffers_match_node(const NodeEdit& edit, const BoardNode& node);
// One command per dirty group, name first, then the kind's own; then the
// flags are cleared and committed-at set. Without a view (the node is gone) every comparison is a difference.
std::vector<net::Cmd> commit_edit_buffers(NodeEdit& edit, const BoardNode* node, Clock::time_point now);

// Looks a node up by id in this frame's board.
using NodeLookup = std::function<std::optional<BoardNode>(std::string_view id)>;

struct PanelPrepare {
  std::optional<BoardNode> node;  // the single selected node; none: the no-node path
  std::vector<net::Cmd> cmds;     // to send before anything else this frame
};

// Loading and refresh: finds the single selected node, commits the previous
// node's dirty buffers when the selection moved, loads or reloads the
// buffers, prunes the prompt drafts of agents no longer on the board.
PanelPrepare prepare_side_panel(NodeEdit& edit, PromptDrafts& drafts, const std::set<std::string>& selection,
                                const NodeLookup& lookup, const std::function<bool(std::string_view)>& on_board,
                                bool can_send, Clock::time_point now);

// After the inspector: keeps the focus flag and commits dirty buffers on
// commit-now or 0.6 s after the last change.
std::vector<net::Cmd> finish_side_panel(NodeEdit& edit, const BoardNode& node, bool focused, bool can_send,
                                        Clock::time_point now);

// The no-node path: commits a loaded node's dirty buffers and unloads it.
// Without a link both stay as they are.
std::vector<net::Cmd> leave_node(NodeEdit& edit, const NodeLookup& lookup, bool can_send, Clock::time_point now);

// At quit: whatever is dirty goes now, whatever the pause.
std::vector<net::Cmd> flush_edit_buffers(NodeEdit& edit, const NodeLookup& lookup, Clock::time_point now);

// Ctrl+Shift+T pressed this frame with an Agent or Context node shown (the
// dictation shortcut; plain Ctrl+T would also reach a focused terminal).
struct ShortcutKey {
  int key = 0;  // GLFW key code
  bool pressed = true, repeat = false, ctrl = false, shift = false;
};
bool dictation_shortcut(NodeKind kind, std::span<const ShortcutKey> keys);

}  // namespace vumo::gui::panels
