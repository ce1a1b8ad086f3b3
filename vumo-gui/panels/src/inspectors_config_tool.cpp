// The frame shared by the tool, context, script and collection inspectors,
// and the tool inspector.
#include <string>

#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/choices.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

constexpr std::array<CapabilityPreset, 4> kPresets = {{
    {"", "None", theme::kTextMuted, "No capability wire \u2014 least privilege (a plain command/credential tool)."},
    {"net", "\U0001F310 Internet", theme::kToolNet, "Egress: the wired body can reach the internet (curl, apt fetch)."},
    {"install", "\u2B07 Install", theme::kToolInstall,
     "Scoped elevation: passwordless `sudo apt-get`/`pip3` \u2014 installs only. claude still runs non-root."},
    {"root", "\U0001F6E1 Superuser", theme::kToolRoot,
     "Full passwordless sudo. Broad elevation \u2014 owner-gated, discouraged."},
}};

void touch_tool(NodeEdit& edit, Clock::time_point now) {
  edit.kind<ToolEdit>().dirty = true;
  edit.last_edit = now;
}

// A one-line field over a tool buffer; a change marks the tool group.
void tool_field(std::string_view id, std::string& value, std::string_view hint, InspectorContext& ctx) {
  const ui::FieldReport field = ui::text_field(id, value, {.hint = hint});
  if (field.changed) touch_tool(ctx.edit, ctx.now);
  ctx.focus = ctx.focus || field.focused;
}

}  // namespace

ui::Rgba8 node_accent(const BoardNode& node) {
  return {node.style().color[0], node.style().color[1], node.style().color[2], 255};
}

void draw_kind_badge(std::string_view badge, ui::Rgba8 accent) { ui::text_right(badge, accent, 10); }

void draw_inspector_header(std::string_view glyph, std::string_view name, std::string_view badge, ui::Rgba8 accent) {
  ui::text(std::string(glyph) + " " + std::string(name), accent, 12);
  draw_kind_badge(badge, accent);
}

void draw_wired_rows(std::span<const std::string> names, ui::Rgba8 accent, std::string_view placeholder) {
  if (names.empty()) {
    ui::text(placeholder, theme::kTextMuted, 9, true);
    return;
  }
  for (const auto& name : names) ui::text("\u25CF " + name, accent, 11);
}

std::string identity_line(const BoardNode& node) {
  return "ID: " + node.id() + "  |  Position: (" + std::to_string(node.gx()) + ", " + std::to_string(node.gy()) + ")";
}

void draw_identity_footer(std::string_view line) { ui::text(line, theme::kTextMuted, 8, true); }

void draw_warning_block(std::string_view title, std::string_view text) {
  ui::FramedBlock block({.fill = theme::kWarnBack, .margin = 8, .rounding = 4});
  ui::text(title, theme::kBeltGlow, 12);
  ui::text(text, theme::kCream, 11, true);
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view capability_description(std::string_view capability) {
  for (const auto& preset : kPresets)
    if (preset.value == capability) return preset.description;
  return capability;
}

void pick_tool_id(NodeEdit& edit, std::string_view value, Clock::time_point now) {
  edit.kind<ToolEdit>().tool_id = value;
  touch_tool(edit, now);
}

void pick_capability(NodeEdit& edit, std::string_view value, Clock::time_point now) {
  edit.kind<ToolEdit>().capability = value;
  touch_tool(edit, now);
}

void draw_tool_inspector(InspectorContext& ctx) {
  draw_inspector_header("\U0001F527", ctx.node.name(), "TOOL", theme::kToolGold);
  name_field(ctx.edit, ctx.focus, ctx.now);
  ui::separator_spaced(6);

  caption("TOOL (baked CLI)");
  for (size_t i = 0; i < kToolQuickPicks.size(); ++i) {
    if (i > 0) ui::same_line();
    const std::string_view pick = kToolQuickPicks[i];
    ui::IdScope scope(pick);
    if (ui::chip(pick, ctx.edit.kind<ToolEdit>().tool_id == pick, theme::kToolGold, 11))
      pick_tool_id(ctx.edit, pick, ctx.now);
  }
  tool_field("##tool_id", ctx.edit.kind<ToolEdit>().tool_id, "gh / git / \u2026", ctx);
  caption("ENV VAR (injected from wired Vault)");
  tool_field("##env_var", ctx.edit.kind<ToolEdit>().env_var, "GH_TOKEN", ctx);
  ui::text(
      "At Cloud-body spawn the engine injects the wired Vault's secret as this env var INTO THIS AGENT'S BODY. "
      "The value is resolved only engine-side and only for this wired agent \u2014 never shown on the canvas, "
      "given to other agents, or logged. Note: the agent's own shell CAN read its granted env, so treat a wired "
      "secret as visible to that agent.",
      theme::kTextMuted, 9, true);
  ui::separator_spaced(6);

  caption("CAPABILITY (granted to wired agents)");
  for (size_t i = 0; i < kPresets.size(); ++i) {
    const CapabilityPreset& preset = kPresets[i];
    if (i > 0) ui::same_line_if_fits(ui::chip_width(preset.chip, 11));
    ui::IdScope scope(preset.chip);
    if (ui::chip(preset.chip, ctx.edit.kind<ToolEdit>().capability == preset.value, preset.colour, 11))
      pick_capability(ctx.edit, preset.value, ctx.now);
  }
  ui::text(capability_description(ctx.edit.kind<ToolEdit>().capability), theme::kTextMuted, 9, true);
  ui::separator_spaced(6);

  caption("GRANTED TO");
  const auto names = wired_node_names(ctx.board, ctx.node.id());
  draw_wired_rows(names, theme::kToolGold, "None \u2014 no wire, no capability");
  ui::separator_spaced(6);
  draw_identity_footer(identity_line(ctx.node));
}

}  // namespace vumo::gui::panels
