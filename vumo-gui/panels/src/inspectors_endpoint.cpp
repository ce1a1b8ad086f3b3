#include <array>
#include <string>

#include <fmt/format.h>

#include "vumo/gui/panels/records_preview.hpp"
#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

constexpr std::array<std::string_view, 22> kRouteWords = {
    "agent", "agents", "cap",    "comms",  "connect-info", "data",   "email",  "graph",  "grant",  "loop", "me",
    "nodes", "place",  "portal", "prompt", "relations",    "revoke", "script", "secret", "unwire", "wire", "wires"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool url_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The header row: icon and name on the left, the kind chip at the right end.
void header_row(std::string_view icon, const std::string& name, std::string_view chip, ui::Rgba8 accent) {
  ui::text(std::string(icon) + " " + name, accent, 12);
  ui::text_right(chip, accent, 10);
  ui::spacing(4);
  ui::separator_spaced(6);
  ui::spacing(2);
}

void wired_list(const std::vector<std::string>& names, ui::Rgba8 accent) {
  for (const auto& n : names) ui::text("\u25CF " + n, accent, 11);
}

}  // namespace

RouteCheck check_endpoint_route(std::string_view buffer, std::string_view self_id, const BoardView& board) {
  const std::string_view t = trim_space(buffer);
  const std::string name(t);
  if (t.empty()) return {"an endpoint needs a name \u2014 the name is its route", true};
  for (const char c : t)
    if (!url_safe(c)) return {"`" + name + "` is not URL-safe \u2014 use letters, digits, `-` or `_`", true};
  for (const auto word : kRouteWords)
    if (same_ignoring_case(t, word))
      return {"`" + name + "` is an engine route \u2014 this endpoint would never be reached. Pick another name.",
              true};
  for (const auto& n : board.nodes())
    if (n.kind() == NodeKind::Endpoint && n.id() != self_id && same_ignoring_case(trim_space(n.name()), t))
      return {"another endpoint already serves /api/v1/" + name + " \u2014 routes must be unique", true};
  return {"the name IS the route \u2014 renaming moves the URL", false};
}

std::string endpoint_route_text(std::string_view buffer, std::string_view node_name) {
  return "GET /api/v1/" + std::string(trim_space(buffer).empty() ? node_name : buffer);
}

void draw_endpoint_inspector(InspectorContext& ctx) {
  header_row("\U0001F310", ctx.node.name(), "ENDPOINT", theme::kOrangeBright);
  name_field(ctx.edit, ctx.focus, ctx.now);
  ui::spacing(2);
  const RouteCheck check = check_endpoint_route(ctx.edit.name, ctx.node.id(), ctx.board);
  ui::text(check.text, check.problem ? theme::kProblem : theme::kTextMuted, 9, true);
  ui::spacing(10);
  caption("ROUTE");
  ui::spacing(2);
  std::string route = endpoint_route_text(ctx.edit.name, ctx.node.name());
  ui::text_field("##route", route, {.read_only = true});
  ui::spacing(2);
  ui::text("also reachable at the legacy /api/v1/portal/<name> alias, kept for existing callers", theme::kTextMuted, 9,
           true);
  ui::spacing(10);
  caption("SERVES");
  ui::spacing(2);
  const auto names = wired_node_names(ctx.board, ctx.node.id());
  if (names.empty()) {
    ui::text("None \u2014 this Endpoint reads nothing", theme::kProblem, 11);
    ui::spacing(2);
    ui::text("grant it a Graph or Table to publish:  jaxo grant <graph> to <endpoint>", theme::kTextMuted, 9, true);
  }
  wired_list(names, theme::kOrangeBright);
  ui::spacing(10);
  caption("QUERY");
  ui::spacing(2);
  ui::text(
      "declared in the swarm config as `portal_endpoint` on this node, and applied at engine boot. It is not "
      "editable from the canvas yet: the field is not replicated to the GUI, so an editor here could not "
      "persist. Edit the swarm toml and restart the engine.",
      theme::kTextMuted, 9, true);
  ui::spacing(10);
  caption("ACCESS");
  ui::spacing(2);
  ui::text(
      "callers need a grant TO THIS ENDPOINT to read it; an ungranted caller gets 403. The admin api_key "
      "bypasses.",
      theme::kTextMuted, 9, true);
}

void draw_dataset_inspector(InspectorContext& ctx) {
  header_row("\U0001F5C3", ctx.node.name(), "DATASET", theme::kOkBright);
  ui::spacing(2);
  caption("RECORD COUNT");
  ui::text("\u25C6 " + std::to_string(ctx.node.value<protocol::RecordCount>().value_or(0)), theme::kOkBright, 16);
  ui::spacing(12);
  caption("ACCESS WIRES");
  ui::spacing(2);
  const auto names = wired_node_names(ctx.board, ctx.node.id());
  if (names.empty()) ui::text("None \u2014 no wire, no access", theme::kTextMuted, 9);
  wired_list(names, theme::kOkBright);
  ui::spacing(12);
  ui::separator_spaced(6);
  ui::spacing(2);
  if (ctx.datasets != nullptr) ctx.out.records = draw_records_preview(ctx.node.name(), *ctx.datasets);
  ui::spacing(8);
  ui::text(fmt::format("ID: {}  |  Position: ({}, {})", ctx.node.id(), ctx.node.gx(), ctx.node.gy()), theme::kTextMuted,
           8);
}

}  // namespace vumo::gui::panels
