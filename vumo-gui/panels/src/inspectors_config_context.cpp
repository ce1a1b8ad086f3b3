// The context inspector: the agents a document is shared with and the
// document itself, whose text cursor is kept so dictation lands there.
#include <algorithm>
#include <optional>
#include <string>

#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {
namespace {

constexpr float kMicWidth = 22;

// The caption, and the dictation button at the right end of its row.
void draw_content_row(AgentPanelEnv* env) {
  caption("CONTENT");
  if (env == nullptr || !env->dictation.available) return;
  ui::same_line();
  float width = kMicWidth;
  if (env->dictation.seconds)
    width += 8 + ui::text_size(ui::FontFace::Sans, 9, dictation_timer(*env->dictation.seconds)).x;
  const ui::Vec2 at = ui::cursor_pos();
  ui::set_cursor_pos({at.x + std::max(ui::available_width() - width, 0.0f), at.y});
  if (dictation_button(env->dictation)) env->toggle_dictation = true;
}

// The microphone is off for the client: why, and, where the desktop has
// sound settings, a click that opens them. True when clicked.
bool draw_microphone_notice(const std::string& text, bool opens_settings) {
  draw_warning_block("!  MICROPHONE ACCESS OFF", text);
  const bool clicked = opens_settings && ui::framed_block_clicked();
  ui::spacing(6);
  return clicked;
}

void draw_dictation_notes(AgentPanelEnv* env) {
  if (env == nullptr || !env->dictation.have_key) {
    ui::text(
        "\U0001F3A4 dictation unavailable \u2014 this build carries no ElevenLabs key (set ELEVENLABS_API_KEY to "
        "enable)",
        theme::kTextMuted, 8, true);
    return;
  }
  if (const auto& notice = env->dictation.mic_notice;
      notice && draw_microphone_notice(*notice, env->dictation.mic_settings))
    env->open_mic_settings = true;
  if (!env->dictation.error) return;
  ui::text("\u26A0 " + *env->dictation.error, theme::kError, 9, true);
  ui::same_line();
  if (ui::small_button("\u2715##dictation-error", {.points = 8})) env->dismiss_dictation_error = true;
  ui::spacing(4);
}

// A finished dictation for this node goes in at the document's caret (its
// end while the editor never reported one); the caret to place after it.
std::optional<size_t> take_transcript(InspectorContext& ctx, AgentPanelEnv* env) {
  if (env == nullptr || !env->transcript) return std::nullopt;
  DocEdit& doc = ctx.edit.kind<DocEdit>();
  const size_t caret = doc.caret.value_or(char_count(doc.text));
  auto [text, after] = voice::insert_at_caret(doc.text, caret, *env->transcript);
  env->transcript.reset();
  doc.text = std::move(text);
  doc.caret = after;
  doc.dirty = true;
  ctx.edit.last_edit = ctx.now;
  return after;
}

void draw_context_doc_editor(InspectorContext& ctx, std::optional<size_t> place_caret) {
  const float height = std::max(ui::available_height() - 30, 100.0f);
  ui::ScrollRegion area("##ctx-doc-area", height);
  DocEdit& doc = ctx.edit.kind<DocEdit>();
  const ui::FieldReport box =
      ui::text_field("##ctx-doc" + ctx.node.id(), doc.text, {.rows = 20, .place_caret = place_caret});
  if (box.caret) doc.caret = box.caret;
  if (box.changed) {
    doc.dirty = true;
    ctx.edit.last_edit = ctx.now;
  }
  ctx.focus = ctx.focus || box.focused;
}

}  // namespace

void draw_context_inspector(InspectorContext& ctx) {
  AgentPanelEnv* env = ctx.agent;
  const ui::Rgba8 accent = node_accent(ctx.node);
  draw_inspector_header("\U0001F4C4", ctx.node.name(), "CONTEXT", accent);
  ui::separator_spaced(6);
  name_field(ctx.edit, ctx.focus, ctx.now);
  caption("CONNECTED AGENTS");
  const auto names = wired_node_names(ctx.board, ctx.node.id());
  draw_wired_rows(names, accent, "None \u2014 connect agents via pipes to share this context");
  ui::separator_spaced(6);
  draw_content_row(env);
  ui::text("Text shared with connected agents via pipes", theme::kTextMuted, 8);
  draw_dictation_notes(env);
  const std::optional<size_t> place_caret = take_transcript(ctx, env);
  draw_context_doc_editor(ctx, place_caret);
  draw_identity_footer(identity_line(ctx.node) + "  |  " + std::to_string(char_count(ctx.edit.kind<DocEdit>().text)) +
                       " chars");
}

}  // namespace vumo::gui::panels
