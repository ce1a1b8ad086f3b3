#include <string>

#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

using protocol::WireKind;

}  // namespace

std::optional<WireKind> wire_kind_between(std::span<const BoardWire> wires, std::string_view from,
                                          std::string_view to) {
  for (const auto& w : wires)
    if (w.from_id == from && w.to_id == to) return w.kind;
  return std::nullopt;
}

WireDirectionText describe_wire(WireKind kind, NodeKind source, NodeKind target) {
  if (kind == WireKind::DataAccess) return {"data access \u2014 read/write the container", theme::kOkBright};
  if (kind != WireKind::Comms) return {"relation \u2014 knowledge-graph edge", theme::kInfo};
  if (source == NodeKind::Agent && target == NodeKind::Agent) return {"comms \u2014 may prompt", theme::kCopper};
  if (source == NodeKind::Agent && target == NodeKind::Script)
    return {"invoke \u2014 the agent may run the script as a tool", theme::kCopper};
  if (source == NodeKind::Script && target == NodeKind::Agent)
    return {"send \u2014 the script may message the agent", theme::kCopper};
  return {"comms", theme::kCopper};
}

std::string_view wire_badge(std::optional<WireKind> forward, std::optional<WireKind> reverse) {
  if (!reverse) return "DIRECTED";
  return forward && *forward == *reverse ? "BIDIRECTIONAL" : "PAIR (mixed)";
}

std::vector<std::string> wire_lab_warnings(const BoardNode& source, const BoardNode& target, bool reverse_exists) {
  std::vector<std::string> out;
  if (target.kind() == NodeKind::Lab)
    out.push_back("\u26A0 grants INVOKE on lab '" + target.name() +
                  "' \u2014 any wire kind; direction is the grant (the wired caller may judge)");
  if (reverse_exists && source.kind() == NodeKind::Lab)
    out.push_back("\u26A0 reverse arm grants INVOKE on lab '" + source.name() +
                  "' \u2014 any wire kind; direction is the grant");
  return out;
}

void describe_wire_direction(const BoardNode& source, const BoardNode& target, WireKind kind, PanelIntents& out) {
  const WireDirectionText look = describe_wire(kind, source.kind(), target.kind());
  ui::IdScope scope(source.id() + "\x1f" + target.id());
  ui::text(source.name() + " \u2192 " + target.name(), look.colour, 11);
  if (ui::small_button_right("\u2715 cut", 9)) out.cmds.emplace_back(net::cmd::UnwireNodes{source.id(), target.id()});
  ui::text("   " + std::string(look.description), theme::kTextMuted, 9);
}

void draw_wire_inspector(const WirePanel& panel, PanelIntents& out) {
  ui::text("\u25C8 WIRE", theme::kInfoPale, 12);
  ui::text_right(wire_badge(panel.forward, panel.reverse), theme::kSlate, 10);
  ui::spacing(4);
  const auto warnings = wire_lab_warnings(panel.source, panel.target, panel.reverse.has_value());
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) ui::spacing(2);
    ui::text(warnings[i], theme::kGold, 9, true);
  }
  ui::spacing(4);
  ui::separator_spaced(6);
  if (panel.forward) describe_wire_direction(panel.source, panel.target, *panel.forward, out);
  if (panel.reverse) {
    ui::spacing(8);
    describe_wire_direction(panel.target, panel.source, *panel.reverse, out);
  }
  ui::spacing(10);
  ui::text("The arrow is the capability. Cut a direction to revoke it.", theme::kTextMuted, 8);
}

}  // namespace vumo::gui::panels
