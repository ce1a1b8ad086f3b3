// The agent inspector's CONFIG tab.
#include <optional>

#include <fmt/format.h>

#include "vumo/gui/hosting/launch.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/ui/choices.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

using ui::Rgba8;
namespace c = net::cmd;

void note(std::string_view text) { ui::text(text, theme::kTextMuted, 8, true); }

void section(std::string_view title) {
  ui::spacing(12);
  caption(title);
}

void edited(NodeEdit& edit, Clock::time_point now) {
  edit.last_edit = now;
  edit.kind<AgentEdit>().dirty = true;
}

protocol::AgentKind runtime_pick(InspectorContext& ctx) {
  const BoardNode& node = ctx.node;
  const protocol::AgentKind current = node.copy<protocol::AgentKind>().value_or(protocol::AgentKind::Tui);
  section("RUNTIME");
  ui::spacing(2);
  const std::array<std::string_view, 2> entries = {runtime_label(protocol::AgentKind::Tui),
                                                   runtime_label(protocol::AgentKind::Cloud)};
  size_t index = current == protocol::AgentKind::Cloud ? 1 : 0;
  if (!ui::drop_down("##runtime", entries, index)) return current;
  const auto chosen = index == 1 ? protocol::AgentKind::Cloud : protocol::AgentKind::Tui;
  if (chosen != current) ctx.out.cmds.emplace_back(c::SetAgentRuntime{node.id(), chosen});
  return chosen;
}

void harness_pick(InspectorContext& ctx, AgentPanelEnv& env) {
  const BoardNode& node = ctx.node;
  const std::string current = node.value<protocol::AgentHarness>() && !node.value<protocol::AgentHarness>()->empty()
                                  ? *node.value<protocol::AgentHarness>()
                                  : "claude-code";
  section("HARNESS");
  ui::spacing(2);
  std::vector<std::string_view> entries;
  size_t index = harness_choices().size();
  for (const auto& h : harness_choices()) {
    if (h.id == current) index = entries.size();
    entries.emplace_back(h.label);
  }
  if (!ui::drop_down("##harness", entries, index, 0, harness_label(current))) return;
  const std::string chosen(harness_choices()[index].id);
  if (chosen == current) return;
  if (env.preferred_harness != nullptr) *env.preferred_harness = chosen;
  ctx.out.cmds.emplace_back(c::SetAgentHarness{node.id(), chosen});
}

void model_pick(InspectorContext& ctx, AgentPanelEnv& env) {
  const BoardNode& node = ctx.node;
  const std::string current = node.value<protocol::AgentModel>() && !node.value<protocol::AgentModel>()->empty()
                                  ? *node.value<protocol::AgentModel>()
                                  : "claude-fable-5";
  section("MODEL");
  ui::spacing(2);
  const auto choices = model_choices(env.catalogue);
  std::vector<std::string_view> entries;
  size_t index = choices.size();
  for (const auto& m : choices) {
    if (m.id == current) index = entries.size();
    entries.push_back(m.label);
  }
  if (ui::drop_down("##model", entries, index, 0, model_label(choices, current)) && choices[index].id != current)
    ctx.out.cmds.emplace_back(c::SetAgentModel{node.id(), choices[index].id});
}

void injected_context(const BoardNode& node) {
  section("INJECTED CONTEXT");
  note("Wire a Context \u2192 this agent to inject it. Changes restart the agent.");
  ui::spacing(2);
  const auto* injected = node.get<protocol::InjectedContext>();
  const auto& entries = injected != nullptr ? injected->value : std::vector<protocol::InjectedContextEntry>{};
  bool any_context = false, any_state = false;
  for (const auto& e : entries) {
    if (is_machine_state(e)) {
      any_state = true;
      continue;
    }
    any_context = true;
    ui::text(context_line(e), theme::kPale, 9);
  }
  if (!any_context) ui::text("No context injected (wire a Context \u2192 this agent)", theme::kTextMuted, 9);
  if (!any_state) return;
  ui::spacing(6);
  ui::text("MACHINE STATE (never sent to the agent)", theme::kGold, 9);
  for (const auto& e : entries) {
    if (!is_machine_state(e)) continue;
    ui::text("\u25A0 " + e.name, theme::kTan, 9);
    ui::text(e.text, theme::kCream, 9, true);
  }
}

void project_rows(InspectorContext& ctx) {
  NodeEdit& edit = ctx.edit;
  std::vector<std::string>& projects = edit.kind<AgentEdit>().projects;
  section("PROJECT DIRECTORIES");
  note("Paths this agent can access via --add-dir");
  ui::spacing(2);
  std::optional<size_t> remove;
  for (size_t i = 0; i < projects.size(); ++i) {
    ui::IdScope row(fmt::format("project{}", i));
    const ui::FieldReport f = ui::text_field("##dir", projects[i]);
    if (f.changed) edited(edit, ctx.now);
    ctx.focus = ctx.focus || f.focused;
    ui::same_line();
    if (ui::link("\u2715", theme::kAccentText, 12)) remove = i;
  }
  if (remove) {
    projects.erase(projects.begin() + static_cast<std::ptrdiff_t>(*remove));
    edited(edit, ctx.now);
  }
  if (ui::link("+ ADD PROJECT", theme::kOk, 9)) {
    projects.emplace_back();
    edited(edit, ctx.now);
  }
}

}  // namespace

void draw_agent_config(InspectorContext& ctx, AgentPanelEnv& env) {
  const BoardNode& node = ctx.node;
  NodeEdit& edit = ctx.edit;
  ui::spacing(8);
  name_field(edit, ctx.focus, ctx.now);

  section("WORKSPACE");
  if (node.copy<protocol::AgentKind>() == protocol::AgentKind::Cloud) {
    ui::text("swarm-hosted \u00b7 headless cloud body (no local workspace)", theme::kTextMuted, 10, true);
  } else {
    // Resolving the folder reads the environment and the file system: once
    // per agent for the window's life, not every frame.
    const std::string key = "workspace:" + node.id();
    std::string workspace = ui::text_memory(key);
    if (workspace.empty()) {
      workspace = hosting::agent_data_path(node.id()).string();
      ui::set_text_memory(key, workspace);
    }
    ui::text(workspace, theme::kTextMuted, 10, true);
  }
  note("ID: " + node.id());

  const protocol::AgentKind runtime = runtime_pick(ctx);
  harness_pick(ctx, env);
  if (runtime == protocol::AgentKind::Cloud) model_pick(ctx, env);

  section("SYSTEM PROMPT");
  note("Connection info is auto-appended.");
  ui::spacing(2);
  {
    ui::FieldOptions style;
    style.height = 8 * ui::line_height(11) + 10;
    const ui::FieldReport box = ui::text_field("##system_prompt", edit.kind<AgentEdit>().system_prompt, style);
    if (box.changed) edited(edit, ctx.now);
    ctx.focus = ctx.focus || box.focused;
  }

  injected_context(node);
  project_rows(ctx);

  ui::spacing(16);
  ui::separator();
  ui::spacing(8);
  caption("GRID POSITION");
  ui::text(fmt::format("({}, {})", node.gx(), node.gy()), theme::kTextMuted, 12);
  ui::spacing(8);
  caption("CONNECTIONS");
  const auto names = wired_node_names(ctx.board, node.id());
  for (const auto& name : names) ui::text("\u25CF " + name, theme::kAccentText, 11);
  if (names.empty()) ui::text("None", theme::kTextMuted, 11);
  ui::spacing(8);
  ui::text("Note: changes to name, working dir, and prompt take effect on next agent restart.", theme::kGoldDim, 9,
           true);
}

}  // namespace vumo::gui::panels
