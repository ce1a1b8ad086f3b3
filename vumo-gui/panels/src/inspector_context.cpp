// The context inspector: the agents a document is shared with and the
// document itself, whose text cursor is kept so dictation lands there.
#include <algorithm>
#include <string>

#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/inspector_inputs.hpp"
#include "vumo/gui/ui/widgets.hpp"

namespace vumo::gui::panels {
namespace {

constexpr ui::Rgba8 kDocText{204, 204, 204, 255};

void draw_context_doc_editor(InspectorContext& ctx) {
  const float height = std::max(ui::available_height() - 30, 100.0f);
  ui::ScrollRegion area("##ctx-doc-area", height);
  const ui::TextBoxReport box =
      ui::edit_text_box("##ctx-doc" + ctx.node.id, ctx.edit.doc_text, {.rows = 20, .text_colour = kDocText});
  if (box.caret) ctx.edit.doc_caret = box.caret;
  if (box.changed) {
    ctx.edit.doc_dirty = true;
    ctx.edit.last_edit = ctx.now;
  }
  ctx.focus = ctx.focus || box.focused;
}

}  // namespace

void draw_context_inspector(InspectorContext& ctx) {
  const ui::Rgba8 accent = node_accent(ctx.node);
  draw_inspector_header("\U0001F4C4", ctx.node.name, "CONTEXT", accent);
  ui::separator_spaced(6);
  name_field(ctx.edit, ctx.focus, ctx.now);
  caption("CONNECTED AGENTS");
  const auto names = wired_node_names(ctx.board, ctx.node.id);
  draw_wired_rows(names, accent, "None \u2014 connect agents via pipes to share this context");
  ui::separator_spaced(6);
  caption("CONTENT");
  ui::text("Text shared with connected agents via pipes", kHintColour, 8);
  draw_context_doc_editor(ctx);
  draw_identity_footer(identity_line(ctx.node) + "  |  " + std::to_string(char_count(ctx.edit.doc_text)) + " chars");
}

}  // namespace vumo::gui::panels
