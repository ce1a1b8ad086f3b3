// The script inspector: what the script's wires let it do, whether a module
// is attached, a run with an input text and the outcome of the last run.
#include <string>

#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

// The line one wire end gives; `outgoing` when the script is the wire's source.
std::optional<CapabilityLine> wire_line(const BoardNode& other, bool outgoing, ui::Rgba8 accent) {
  if (other.kind() == NodeKind::Table) return CapabilityLine{"read/write \u2192 " + other.name() + "/*", accent};
  if (other.kind() != NodeKind::Agent) return std::nullopt;
  if (outgoing) return CapabilityLine{"send \u2192 " + other.name(), accent};
  return CapabilityLine{"\u2190 invoked by " + other.name(), theme::kSlate};
}

}  // namespace

std::vector<CapabilityLine> script_capability_lines(const BoardView& board, std::string_view script_id,
                                                    ui::Rgba8 accent) {
  std::vector<CapabilityLine> out;
  for (const auto& wire : board.wires()) {
    const bool outgoing = wire.from_id == script_id;
    if (!outgoing && wire.to_id != script_id) continue;
    const auto other = board.node(outgoing ? wire.to_id : wire.from_id);
    if (!other) continue;
    if (auto line = wire_line(*other, outgoing, accent)) out.push_back(std::move(*line));
  }
  return out;
}

CapabilityLine script_module_line(const std::optional<std::string>& module) {
  if (!module || module->empty())
    return {"\u25CB NO WASM TOOL \u2014 attach one with `jaxo set-module` before RUN", theme::kGoldDim};
  // The first 12 characters, never a cut inside one.
  size_t end = 0, chars = 0;
  while (end < module->size() && chars < 12) {
    ++end;
    while (end < module->size() && (static_cast<unsigned char>((*module)[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return {"\u25CF WASM TOOL ATTACHED (module " + module->substr(0, end) + "\u2026) \u2014 RUN executes this",
          theme::kOk};
}

std::optional<CapabilityLine> script_last_run_line(const std::optional<protocol::ScriptResult>& result) {
  if (!result || result->seq == 0) return std::nullopt;
  return CapabilityLine{"LAST RUN #" + std::to_string(result->seq) + ": " + (result->ok ? "OK" : "ERR") + " (fuel " +
                            std::to_string(result->fuel_used) + ")",
                        result->ok ? theme::kOk : theme::kDanger};
}

void draw_script_run_row(std::string& input, bool& focus, PanelIntents& out, const std::string& node_id) {
  const ui::FieldReport field = ui::text_field(
      "##script_input", input, {.hint = "input (bound as `input`)\u2026", .width = ui::available_width() - 70});
  focus = focus || field.focused;
  ui::same_line();
  if (ui::sized_button("\u25B6 RUN",
                       {.size = {ui::kRestOfRow, 0}, .text_colour = theme::kTextBright, .fill = theme::kRunFill}))
    out.cmds.emplace_back(net::cmd::RunScript{node_id, input});
}

void draw_script_output(std::string_view output) { ui::text(output, theme::kTextSoft, 10, true); }

void draw_script_inspector(InspectorContext& ctx) {
  const ui::Rgba8 accent = node_accent(ctx.node);
  draw_inspector_header("\u2699", ctx.node.name(), "SCRIPT", accent);
  name_field(ctx.edit, ctx.focus, ctx.now);
  ui::separator_spaced(6);
  caption("CAPABILITIES (FROM WIRES)");
  const auto lines = script_capability_lines(ctx.board, ctx.node.id(), accent);
  if (lines.empty())
    ui::text("None \u2014 wire a Dataset (read/write) or draw script\u2192Agent (send). No wire, no capability.",
             theme::kTextMuted, 9, true);
  for (const auto& line : lines) ui::text("\u25CF " + line.text, line.colour, 10);
  ui::separator_spaced(6);
  const CapabilityLine module = script_module_line(ctx.node.value<protocol::ScriptModule>());
  ui::text(module.text, module.colour, 9, true);
  ui::spacing(6);
  draw_script_run_row(ctx.edit.kind<ScriptEdit>().input, ctx.focus, ctx.out, ctx.node.id());
  ui::spacing(6);
  const std::optional<protocol::ScriptResult> result = ctx.node.copy<protocol::ScriptResult>();
  const auto last = script_last_run_line(result);
  if (!last) {
    ui::text("not yet run", theme::kTextMuted, 9);
    return;
  }
  ui::text(last->text, last->colour, 9);
  ui::ScrollRegion area("##script_output", 80);
  draw_script_output(result->output);
}

}  // namespace vumo::gui::panels
