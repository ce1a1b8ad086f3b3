// The collection inspector of Graph nodes: the collection's name (the node's
// identity, so it stands in for NAME) and its aggregate query, the record
// count, the nodes wired to it and a preview of its records.
#include <string>

#include "vumo/gui/panels/records_preview.hpp"
#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

void mark_portal(InspectorContext& ctx, bool changed, bool focused) {
  if (changed) {
    ctx.edit.kind<PortalEdit>().dirty = true;
    ctx.edit.last_edit = ctx.now;
  }
  ctx.focus = ctx.focus || focused;
}

}  // namespace

void draw_collection_inspector(InspectorContext& ctx) {
  draw_inspector_header("\U0001F5C3", ctx.node.name(), "PORTAL", theme::kOkBright);
  ui::separator_spaced(6);
  caption("COLLECTION");
  const ui::FieldReport name =
      ui::text_field("##collection", ctx.edit.kind<PortalEdit>().collection, {.hint = "collection / table name"});
  mark_portal(ctx, name.changed, name.focused);
  caption("AGGREGATE (SELECT \u2026 FROM \u2026 GROUP BY \u2026)");
  const ui::FieldReport query = ui::text_field("##aggregate", ctx.edit.kind<PortalEdit>().aggregate,
                                               {.rows = 4, .hint = "empty = plain base collection"});
  mark_portal(ctx, query.changed, query.focused);
  ui::text("A non-empty SELECT makes this a COMPUTED, reactive Portal (DB-maintained; glows on change).",
           theme::kTextMuted, 9, true);
  ui::separator_spaced(6);
  caption("RECORD COUNT");
  ui::text("\u25C6 " + std::to_string(ctx.node.value<protocol::RecordCount>().value_or(0)), theme::kOkBright, 16);
  caption("ACCESS WIRES");
  const auto names = wired_node_names(ctx.board, ctx.node.id());
  draw_wired_rows(names, theme::kOkBright, "None \u2014 no wire, no access");
  ui::separator_spaced(6);
  if (ctx.datasets != nullptr) ctx.out.records = draw_records_preview(ctx.node.name(), *ctx.datasets);
  ui::spacing(8);
  draw_identity_footer(identity_line(ctx.node));
}

}  // namespace vumo::gui::panels
