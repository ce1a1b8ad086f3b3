#include <array>
#include <string>

#include <fmt/format.h>

#include "vumo/gui/panels/held_doc_view.hpp"
#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

struct KindLook {
  NodeKind kind;
  TileViewLook look;
};
constexpr std::array<KindLook, 3> kTiles = {{
    {NodeKind::Loader, {"\u2949", "loader", "holding nothing \u2014 the loader's hand is empty"}},
    {NodeKind::FloorItem, {"\U0001F4E6", "floor item", "no doc yet \u2014 replicating"}},
    {NodeKind::Belt, {"\u2261", "belt tile", "no package on this tile"}},
}};

}  // namespace

std::string_view pipe_glyph(std::optional<protocol::PipeDirTag> dir) {
  using D = protocol::PipeDirTag;
  switch (dir.value_or(D::Right)) {
    case D::Left:
      return "\u25C0";
    case D::Up:
      return "\u25B2";
    case D::Down:
      return "\u25BC";
    case D::Right:
      break;
  }
  return "\u25B6";
}

net::Cmd rotate_command(const BoardNode& pipe) { return net::cmd::RotateNode{pipe.id()}; }

std::optional<TileViewLook> tile_look(NodeKind kind) {
  for (const auto& t : kTiles)
    if (t.kind == kind) return t.look;
  return std::nullopt;
}

void draw_pipe_inspector(InspectorContext& ctx) {
  ui::text("\u25AE PIPE", theme::kWarn, 12);
  ui::spacing(8);
  ui::separator_spaced(6);
  ui::spacing(2);
  caption("POSITION");
  ui::text(fmt::format("({}, {})", ctx.node.gx(), ctx.node.gy()), theme::kText, 13);
  ui::spacing(12);
  caption("DIRECTION");
  ui::text("Arrow:", theme::kText, 11);
  ui::same_line();
  ui::text(pipe_glyph(ctx.node.copy<protocol::PipeDirTag>()), theme::kWarn, 18);
  ui::same_line();
  if (ui::small_button("Rotate (R)", {.points = 10})) ctx.out.cmds.push_back(rotate_command(ctx.node));
  ui::spacing(12);
  caption("NETWORK");
  ui::text("No active connections", theme::kTextMuted, 11);
}

void draw_tile_view(InspectorContext& ctx) {
  const TileViewLook look = tile_look(ctx.node.kind()).value_or(TileViewLook{"\u2261", "tile", ""});
  ui::text(std::string(look.icon) + " " + ctx.node.name(), theme::kTextBright, 12);
  ui::text(look.label, theme::kTextMuted, 10);
  ui::spacing(6);
  if (const auto* doc = ctx.node.get<protocol::DocText>())
    draw_held_doc_view(doc->value, "es-carrier", ctx.out);
  else
    ui::text(look.empty_text, theme::kTextMuted, 10, true);
}

void draw_retired_prompt_loader(InspectorContext& ctx) {
  ui::spacing(6);
  ui::text("PROMPT LOADER \u2014 RETIRED", theme::kCopperText, 13);
  ui::spacing(8);
  name_field(ctx.edit, ctx.focus, ctx.now);
  ui::spacing(8);
  ui::separator_spaced(6);
  ui::spacing(2);
  ui::text(
      "This node kind is RETIRED (a closed gate, not an error): it loads so your data is never lost, but it no "
      "longer delivers prompts \u2014 any chain through it is stalled BY DESIGN.",
      theme::kText, 11, true);
  ui::spacing(6);
  ui::text(
      "FIX: rewrite the chain to a direct trigger\u2192agent wire with scripts/migrate-promptloaders.sh (it "
      "backs up first, refuses a live engine, and reports anything it cannot migrate losslessly).",
      theme::kText, 11, true);
  ui::spacing(8);
  ui::separator_spaced(3);
  ui::text("Preserved template (read-only):", theme::kText, 10);
  ui::text(ctx.node.value<protocol::PromptTemplate>().value_or(""), theme::kTextSecondary, 10, true);
}

}  // namespace vumo::gui::panels
