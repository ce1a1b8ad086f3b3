#include "vumo/gui/panels/side_panel_model.hpp"

#include <utility>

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
std::vector<net::Cmd> commit_or_keep(EditBuf& edit, const BoardNode* node, bool can_send, Clock::time_point now) {
  auto cmds = commit_edit_buffers(edit, node, now);
  if (can_send) return cmds;
  for (auto& c : cmds) edit.unsent.push_back(std::move(c));
  return {};
}

std::optional<BoardNode> single_selected(const std::set<std::string>& selection, const NodeLookup& lookup) {
  if (selection.size() != 1) return std::nullopt;
  return lookup(*selection.begin());
}

// The collection buffer is a collection's name: on other kinds a rename would
// never read as echoed and every rename would wait out the 2 s fallback.
bool collection_matches(const EditBuf& edit, const BoardNode& node) {
  const bool collection = node.kind() == NodeKind::Graph || node.kind() == NodeKind::Table;
  return !collection || edit.collection == node.name();
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

bool EditBuf::any_dirty() const {
  return agent_dirty || name_dirty || trigger_dirty || template_dirty || doc_dirty || portal_dirty || tool_dirty;
}

void EditBuf::clear_dirty() {
  agent_dirty = name_dirty = trigger_dirty = template_dirty = doc_dirty = portal_dirty = tool_dirty = false;
}

void load_edit_buffers(EditBuf& edit, const BoardNode& node) {
  namespace pc = protocol;
  edit.name = node.name();
  edit.system_prompt = node.value_or<pc::SystemPrompt>("");
  edit.projects = node.value_or<pc::Projects>({});
  edit.prompt_template = node.value_or<pc::PromptTemplate>("");
  edit.doc_text = node.value_or<pc::DocText>("");
  edit.collection = node.name();
  edit.aggregate = node.value_or<pc::PortalAggregate>("");
  const pc::ToolConfig tool = node.copy<pc::ToolConfig>().value_or(pc::ToolConfig{});
  edit.tool_id = tool.tool_id;
  edit.env_var = tool.env_var;
  edit.capability = tool.capability;
  edit.trigger = node.copy<pc::TriggerConfig>();
  edit.trigger_enabled = node.trigger_enabled();
}

bool buffers_match_node(const EditBuf& edit, const BoardNode& node) {
  namespace pc = protocol;
  const pc::ToolConfig tool = node.copy<pc::ToolConfig>().value_or(pc::ToolConfig{});
  return edit.name == node.name() && same<pc::SystemPrompt>(node, edit.system_prompt) &&
         same<pc::Projects>(node, edit.projects) && edit.trigger == node.copy<pc::TriggerConfig>() &&
         edit.trigger_enabled == node.trigger_enabled() && same<pc::PromptTemplate>(node, edit.prompt_template) &&
         same<pc::DocText>(node, edit.doc_text) && collection_matches(edit, node) &&
         same<pc::PortalAggregate>(node, edit.aggregate) && edit.tool_id == tool.tool_id &&
         edit.env_var == tool.env_var && edit.capability == tool.capability;
}

std::vector<net::Cmd> commit_edit_buffers(EditBuf& edit, const BoardNode* view, Clock::time_point now) {
  std::vector<net::Cmd> out;
  if (!edit.loaded) {
    edit.clear_dirty();
    return out;
  }
  const std::string& id = *edit.loaded;
  if (edit.name_dirty && !(view != nullptr && view->name() == edit.name) && !blank(edit.name))
    out.emplace_back(net::cmd::RenameNode{id, edit.name});
  if (edit.agent_dirty) {
    std::optional<std::string> prompt;
    std::optional<std::vector<std::string>> projects;
    if (view == nullptr || !same<protocol::SystemPrompt>(*view, edit.system_prompt)) prompt = edit.system_prompt;
    if (view == nullptr || !same<protocol::Projects>(*view, edit.projects)) projects = edit.projects;
    if (prompt || projects) out.emplace_back(net::cmd::UpdateAgent{id, std::nullopt, prompt, projects});
  }
  if (edit.trigger_dirty && edit.trigger) {
    out.emplace_back(net::cmd::UpdateTrigger{id, *edit.trigger, edit.trigger_enabled});
    // A secret typed in is with the engine now: from here on the buffer holds
    // the mask, as the echo will, so the text is never shown again.
    edit.trigger = net::masked_trigger_secrets(std::move(*edit.trigger));
  }
  if (edit.template_dirty) out.emplace_back(net::cmd::UpdatePromptTemplate{id, edit.prompt_template});
  if (edit.doc_dirty) out.emplace_back(net::cmd::UpdateDoc{id, edit.doc_text});
  if (edit.portal_dirty) {
    std::optional<std::string> collection;
    if (view == nullptr || edit.collection != view->name()) collection = edit.collection;
    out.emplace_back(net::cmd::UpdatePortal{id, collection, edit.aggregate});
  }
  if (edit.tool_dirty) {
    std::optional<std::string> capability;
    if (!edit.capability.empty()) capability = edit.capability;
    out.emplace_back(net::cmd::UpdateTool{id, edit.tool_id, edit.env_var, capability});
  }
  edit.clear_dirty();
  edit.last_edit.reset();
  edit.commit_now = false;
  edit.committed_at = now;
  return out;
}

PanelPrepare prepare_side_panel(EditBuf& edit, PromptDrafts& drafts, const std::set<std::string>& selection,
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
    load_edit_buffers(edit, view);
    const auto gone = [&](const auto& entry) { return !on_board(entry.first); };
    std::erase_if(drafts.texts, gone);
    std::erase_if(drafts.edited_at, gone);
    std::erase_if(drafts.sent, gone);
    std::erase_if(drafts.acquired_at, gone);
    edit.focused = false;
    edit.committed_at.reset();
    edit.doc_caret.reset();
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

std::vector<net::Cmd> finish_side_panel(EditBuf& edit, const BoardNode& view, bool focused, bool can_send,
                                        Clock::time_point now) {
  edit.focused = focused;
  if (!edit.any_dirty() || !can_send) return {};
  const bool paused = edit.last_edit && now - *edit.last_edit >= kCommitPause;
  if (!edit.commit_now && !paused) return {};
  return commit_edit_buffers(edit, &view, now);
}

std::vector<net::Cmd> leave_node(EditBuf& edit, const NodeLookup& lookup, bool can_send, Clock::time_point now) {
  if (!can_send && edit.any_dirty()) return {};
  std::vector<net::Cmd> out;
  if (edit.any_dirty() && edit.loaded) {
    const auto view = lookup(*edit.loaded);
    out = commit_edit_buffers(edit, view ? &*view : nullptr, now);
  }
  edit.loaded.reset();
  return out;
}

std::vector<net::Cmd> flush_edit_buffers(EditBuf& edit, const NodeLookup& lookup, Clock::time_point now) {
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
