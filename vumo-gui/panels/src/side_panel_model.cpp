#include "vumo/gui/panels/side_panel_model.hpp"

#include <utility>
#include <variant>

#include "vumo/net/trigger_secrets.hpp"

namespace vumo::gui::panels {
namespace {

bool blank(std::string_view s) { return trim_space(s).empty(); }

// The node's value of a one-value component against its buffer; a node
// without the component holds the empty value.
template <class C, class T>
bool same(const BoardNode& node, const T& buffer) {
  const C* c = node.get<C>();
  return c != nullptr ? c->value == buffer : buffer == T{};
}

// Commits what is dirty; without a link the commands wait in `unsent`.
std::vector<net::Cmd> commit_or_keep(NodeEdit& edit, const BoardNode* node, bool can_send, Clock::time_point now) {
  auto cmds = commit_edit_buffers(edit, node, now);
  if (can_send) return cmds;
  for (auto& c : cmds) edit.unsent.push_back(std::move(c));
  return {};
}

std::optional<BoardNode> single_selected(const std::set<std::string>& selection, const NodeLookup& lookup) {
  if (selection.size() != 1) return std::nullopt;
  return lookup(*selection.begin());
}

// Each kind's buffer: loaded from the node, compared with it for the echo
// and committed as its group's one command. A node without the component
// holds the empty value.
namespace pc = protocol;

bool matches(const std::monostate&, const BoardNode&) { return true; }
void commit(std::monostate&, const std::string&, const BoardNode*, std::vector<net::Cmd>&) {}

void load(AgentEdit& b, const BoardNode& node) {
  b.system_prompt = node.value_or<pc::SystemPrompt>("");
  b.projects = node.value_or<pc::Projects>({});
}
bool matches(const AgentEdit& b, const BoardNode& node) {
  return same<pc::SystemPrompt>(node, b.system_prompt) && same<pc::Projects>(node, b.projects);
}
void commit(AgentEdit& b, const std::string& id, const BoardNode* view, std::vector<net::Cmd>& out) {
  std::optional<std::string> prompt;
  std::optional<std::vector<std::string>> projects;
  if (view == nullptr || !same<pc::SystemPrompt>(*view, b.system_prompt)) prompt = b.system_prompt;
  if (view == nullptr || !same<pc::Projects>(*view, b.projects)) projects = b.projects;
  if (prompt || projects) out.emplace_back(net::cmd::UpdateAgent{id, std::nullopt, prompt, projects});
}

void load(TriggerEdit& b, const BoardNode& node) {
  b.trigger = node.copy<pc::TriggerConfig>();
  b.enabled = node.trigger_enabled();
}
bool matches(const TriggerEdit& b, const BoardNode& node) {
  return b.trigger == node.copy<pc::TriggerConfig>() && b.enabled == node.trigger_enabled();
}
void commit(TriggerEdit& b, const std::string& id, const BoardNode*, std::vector<net::Cmd>& out) {
  if (!b.trigger) return;
  out.emplace_back(net::cmd::UpdateTrigger{id, *b.trigger, b.enabled});
  // A secret typed in is with the engine now: from here on the buffer holds
  // the mask, as the echo will, so the text is never shown again.
  b.trigger = net::masked_trigger_secrets(std::move(*b.trigger));
}

void load(DocEdit& b, const BoardNode& node) { b.text = node.value_or<pc::DocText>(""); }
bool matches(const DocEdit& b, const BoardNode& node) { return same<pc::DocText>(node, b.text); }
void commit(DocEdit& b, const std::string& id, const BoardNode*, std::vector<net::Cmd>& out) {
  out.emplace_back(net::cmd::UpdateDoc{id, b.text});
}

// The collection is the node's name: a rename reads as echoed only once the
// collection buffer follows it.
void load(PortalEdit& b, const BoardNode& node) {
  b.collection = node.name();
  b.aggregate = node.value_or<pc::PortalAggregate>("");
}
bool matches(const PortalEdit& b, const BoardNode& node) {
  return b.collection == node.name() && same<pc::PortalAggregate>(node, b.aggregate);
}
void commit(PortalEdit& b, const std::string& id, const BoardNode* view, std::vector<net::Cmd>& out) {
  std::optional<std::string> collection;
  if (view == nullptr || b.collection != view->name()) collection = b.collection;
  out.emplace_back(net::cmd::UpdatePortal{id, collection, b.aggregate});
}

void load(ToolEdit& b, const BoardNode& node) {
  const pc::ToolConfig tool = node.copy<pc::ToolConfig>().value_or(pc::ToolConfig{});
  b.tool_id = tool.tool_id;
  b.env_var = tool.env_var;
  b.capability = tool.capability;
}
bool matches(const ToolEdit& b, const BoardNode& node) {
  const pc::ToolConfig tool = node.copy<pc::ToolConfig>().value_or(pc::ToolConfig{});
  return b.tool_id == tool.tool_id && b.env_var == tool.env_var && b.capability == tool.capability;
}
void commit(ToolEdit& b, const std::string& id, const BoardNode*, std::vector<net::Cmd>& out) {
  std::optional<std::string> capability;
  if (!b.capability.empty()) capability = b.capability;
  out.emplace_back(net::cmd::UpdateTool{id, b.tool_id, b.env_var, capability});
}

// What the run row holds is the operator's, not the node's.
void load(ScriptEdit&, const BoardNode&) {}
bool matches(const ScriptEdit&, const BoardNode&) { return true; }
void commit(ScriptEdit&, const std::string&, const BoardNode*, std::vector<net::Cmd>&) {}

template <class B>
bool dirty(const B& b) {
  if constexpr (requires { b.dirty; }) return b.dirty;
  return false;
}
template <class B>
void clean(B& b) {
  if constexpr (requires { b.dirty; }) b.dirty = false;
}

// The buffer of the node's kind, loaded in place when it is the one held.
void load_kind(NodeEdit& edit, const BoardNode& node) {
  switch (node.kind()) {
    case NodeKind::Agent:
      return load(edit.kind<AgentEdit>(), node);
    case NodeKind::Loop:
      return load(edit.kind<TriggerEdit>(), node);
    case NodeKind::Context:
      return load(edit.kind<DocEdit>(), node);
    case NodeKind::Graph:
      return load(edit.kind<PortalEdit>(), node);
    case NodeKind::Tool:
      return load(edit.kind<ToolEdit>(), node);
    case NodeKind::Script:
      return load(edit.kind<ScriptEdit>(), node);
    default:
      edit.fields.emplace<std::monostate>();
  }
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

bool NodeEdit::any_dirty() const {
  return name_dirty || std::visit([](const auto& b) { return dirty(b); }, fields);
}

void NodeEdit::clear_dirty() {
  name_dirty = false;
  std::visit([](auto& b) { clean(b); }, fields);
}

void load_edit_buffers(NodeEdit& edit, const BoardNode& node) {
  edit.name = node.name();
  load_kind(edit, node);
}

bool buffers_match_node(const NodeEdit& edit, const BoardNode& node) {
  return edit.name == node.name() && std::visit([&](const auto& b) { return matches(b, node); }, edit.fields);
}

std::vector<net::Cmd> commit_edit_buffers(NodeEdit& edit, const BoardNode* view, Clock::time_point now) {
  std::vector<net::Cmd> out;
  if (!edit.loaded) {
    edit.clear_dirty();
    return out;
  }
  const std::string& id = *edit.loaded;
  if (edit.name_dirty && !(view != nullptr && view->name() == edit.name) && !blank(edit.name))
    out.emplace_back(net::cmd::RenameNode{id, edit.name});
  std::visit(
      [&](auto& b) {
        if (dirty(b)) commit(b, id, view, out);
      },
      edit.fields);
  edit.clear_dirty();
  edit.last_edit.reset();
  edit.commit_now = false;
  edit.committed_at = now;
  return out;
}

PanelPrepare prepare_side_panel(NodeEdit& edit, PromptDrafts& drafts, const std::set<std::string>& selection,
                                const NodeLookup& lookup, const std::function<bool(std::string_view)>& on_board,
                                bool can_send, Clock::time_point now) {
  PanelPrepare out;
  out.node = single_selected(selection, lookup);
  if (!out.node) return out;
  const BoardNode& view = *out.node;
  if (edit.loaded != view.id()) {
    if (edit.any_dirty() && edit.loaded) {
      const auto previous = lookup(*edit.loaded);
      out.cmds = commit_or_keep(edit, previous ? &*previous : nullptr, can_send, now);
    }
    edit.loaded = view.id();
    edit.fields = std::monostate{};
    load_edit_buffers(edit, view);
    const auto gone = [&](const auto& entry) { return !on_board(entry.first); };
    std::erase_if(drafts.texts, gone);
    std::erase_if(drafts.edited_at, gone);
    std::erase_if(drafts.sent, gone);
    std::erase_if(drafts.acquired_at, gone);
    edit.focused = false;
    edit.committed_at.reset();
    return out;
  }
  if (edit.any_dirty() || edit.focused) return out;
  if (!edit.committed_at) {
    load_edit_buffers(edit, view);
  } else if (buffers_match_node(edit, view) || now - *edit.committed_at > kEchoFallback) {
    load_edit_buffers(edit, view);
    edit.committed_at.reset();
  }
  return out;
}

std::vector<net::Cmd> finish_side_panel(NodeEdit& edit, const BoardNode& view, bool focused, bool can_send,
                                        Clock::time_point now) {
  edit.focused = focused;
  if (!edit.any_dirty() || !can_send) return {};
  const bool paused = edit.last_edit && now - *edit.last_edit >= kCommitPause;
  if (!edit.commit_now && !paused) return {};
  return commit_edit_buffers(edit, &view, now);
}

std::vector<net::Cmd> leave_node(NodeEdit& edit, const NodeLookup& lookup, bool can_send, Clock::time_point now) {
  if (!can_send && edit.any_dirty()) return {};
  std::vector<net::Cmd> out;
  if (edit.any_dirty() && edit.loaded) {
    const auto view = lookup(*edit.loaded);
    out = commit_edit_buffers(edit, view ? &*view : nullptr, now);
  }
  edit.loaded.reset();
  return out;
}

std::vector<net::Cmd> flush_edit_buffers(NodeEdit& edit, const NodeLookup& lookup, Clock::time_point now) {
  if (!edit.any_dirty() || !edit.loaded) return {};
  const auto view = lookup(*edit.loaded);
  return commit_edit_buffers(edit, view ? &*view : nullptr, now);
}

bool dictation_shortcut(NodeKind kind, std::span<const ShortcutKey> keys) {
  if (kind != NodeKind::Agent && kind != NodeKind::Context) return false;
  constexpr int kT = 'T';
  for (const auto& k : keys)
    if (k.key == kT && k.pressed && !k.repeat && k.ctrl && k.shift) return true;
  return false;
}

}  // namespace vumo::gui::panels
