// The agent inspector's panel: header, run controls, status, failures and
// the TERMINAL tab's four bodies.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/hosting/launch.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/terminals/spectate.hpp"
#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {
namespace {

using ui::Rgba8;

constexpr float kMinTranscript = 48;

std::string upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

void push(InspectorContext& ctx, std::vector<net::Cmd> cmds) {
  for (auto& cmd : cmds) ctx.out.cmds.push_back(std::move(cmd));
}

void draw_slot_line(const BoardNode& node) {
  const auto lines = slot_lines(node.value<protocol::RecordCount>());
  if (lines.empty()) return;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      ui::same_line();
      ui::text("|", theme::kTextMuted, 10);
      ui::same_line();
    }
    ui::text(lines[i].text, lines[i].colour, 10);
  }
  ui::separator();
}

struct MirrorState {
  terminals::SpectateView* view = nullptr;
  std::string host;
  bool live = false;
};

void draw_mirror(MirrorState& m, AgentPanelEnv& env, const std::string& id) {
  const Rgba8 colour = m.live ? theme::kOk : theme::kSlate;
  ui::text(m.live ? "\u25C9 LIVE ON " + upper(m.host) + "'S MACHINE \u2014 read-only"
                  : "\u25CC last frame from " + m.host + "'s machine",
           colour, 10);
  ui::spacing(2);
  const ui::Vec2 min = ui::cursor_pos();
  const ui::Vec2 room = ui::room_left();
  const ui::Vec2 max{min.x + std::max(room.x, 1.0f), min.y + std::max(room.y, 1.0f)};
  const ui::RegionInput region = ui::interact_region("mirror##" + id, min, max);
  const terminals::TermPanelMetrics metrics = terminals::terminal_metrics(env.term_look);
  terminals::TermScreen& screen = m.view->screen;
  const auto cols = static_cast<uint64_t>(std::max<float>(std::floor((max.x - min.x) / metrics.cell_width), 1));
  const auto rows = static_cast<uint64_t>(std::max<float>(std::floor((max.y - min.y) / metrics.row_height), 1));
  if (cols != screen.col_count || rows != screen.row_count) screen.resize(rows, cols);
  terminals::update_terminal_selection(screen, region, metrics.cell_width, metrics.row_height);
  if (region.clicked) {
    if (region.press_moved <= 2.0f) {
      screen.selection_anchor.reset();
      screen.selection_head.reset();
    } else if (auto text = terminals::selection_text(screen)) {
      if (env.clipboard != nullptr)
        (void)env.clipboard->set_text(*text);
      else
        ui::set_clipboard_text(*text);
      screen.selection_anchor.reset();
      screen.selection_head.reset();
    }
  }
  ui::ImGuiPainter painter = ui::window_painter();
  painter.rect_filled(min, max, theme::kHeader, 0);
  terminals::draw_terminal_grid(painter, screen, min, metrics);
  painter.rect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f}, colour, 0, 1);
}

void draw_local_terminal(hosting::AgentSession& session, AgentPanelEnv& env, const std::string& id) {
  const ui::Vec2 min = ui::cursor_pos();
  const ui::Vec2 room = ui::room_left();
  const ui::Vec2 max{min.x + std::max(room.x, 1.0f), min.y + std::max(room.y, 1.0f)};
  const ui::RegionInput region = ui::interact_region("terminal##" + id, min, max);
  ui::ImGuiPainter painter = ui::window_painter();
  terminals::TermUi fallback;
  terminals::TermUi& term_ui = env.term_ui != nullptr ? *env.term_ui : fallback;
  const terminals::TermIntent intent = terminals::draw_terminal_view(
      painter, region, terminals::terminal_metrics(env.term_look), session.shared, term_ui, env.copy_command);
  terminals::UiClipboard own;
  terminals::apply_term_intent(intent, id, session.shared, term_ui,
                               env.clipboard != nullptr ? *env.clipboard : static_cast<terminals::Clipboard&>(own));
  hosting::resize_agent_session(session, intent.rows, intent.cols);
}

void draw_transcript(const BoardNode& node, float height) {
  ui::ScrollRegion scroll("transcript##" + node.id(), height);
  const bool streaming = node.get<protocol::AgentStreamingReply>() &&
                         node.get<protocol::AgentStreamingReply>()->active &&
                         !node.get<protocol::AgentStreamingReply>()->text.empty();
  const auto* transcript = node.get<protocol::AgentTranscript>();
  if ((transcript == nullptr || transcript->value.empty()) && !streaming) {
    ui::text("No transcript yet. Type below to prompt this agent.", theme::kTextMuted, 11, true);
    return;
  }
  if (transcript != nullptr) {
    for (const auto& turn : transcript->value) {
      if (turn.role == protocol::TurnRole::Assistant)
        ui::text(turn.text, theme::kTextBright, 11, true);
      else
        ui::text("> " + turn.text, theme::kTextMuted, 11, true);
      ui::spacing(4);
    }
  }
  if (streaming) ui::text(node.get<protocol::AgentStreamingReply>()->text + "\u2588", theme::kTextBright, 11, true);
}

void draw_cloud_body(InspectorContext& ctx, AgentPanelEnv& env) {
  const BoardNode& node = ctx.node;
  ui::text("TRANSCRIPT", theme::kTextMuted, 9);
  ui::text("Headless cloud agent \u2014 prompts in, answers out (CAP).", theme::kTextMuted, 8);
  ui::spacing(4);
  PromptDrafts fallback;
  PromptDrafts& drafts = env.drafts != nullptr ? *env.drafts : fallback;
  std::string& local = drafts.texts[node.id()];
  const std::optional<protocol::PromptDraft> draft = node.copy<protocol::PromptDraft>();
  const DraftState state = draft_state(draft, env.local_client_id);
  sync_local_draft(local, state, draft);

  const float row = ui::line_height(11);
  const float label_h = state == DraftState::Other ? ui::line_height(9) : 0;
  float box_h = static_cast<float>(prompt_box_rows(local)) * row + 10;
  const float room = ui::room_left().y - label_h - 12;
  if (room - box_h < kMinTranscript) box_h = std::max(room - kMinTranscript, row + 10);
  draw_transcript(node, std::max(room - box_h, kMinTranscript));
  ui::separator();
  if (state == DraftState::Other) {
    ui::text("\u270E " + typist_label(*draft) + " is typing\u2026", owner_colour(draft->owner), 9);
  }

  ui::FieldOptions style;
  style.height = box_h;
  style.read_only = state == DraftState::Other;
  if (style.read_only) style.text_colour = theme::kTextMuted;
  style.enter_sends = true;
  bool inserted = false;
  if (state != DraftState::Other && env.transcript) {
    const auto kept = ui::view_memory("cloud_caret" + node.id());
    const size_t caret = kept ? static_cast<size_t>(*kept) : base::utf8_count(local);
    auto [text, after] = voice::insert_at_caret(local, caret, *env.transcript);
    local = std::move(text);
    style.place_caret = after;
    style.focus = true;
    inserted = true;
    env.transcript.reset();
  }
  // The field keeps the keyboard through a send (Enter never leaves it);
  // its own copy of the sent text is emptied in the next frame.
  if (ui::view_memory("cloud_sent" + node.id()).value_or(0) == 1) {
    style.clear = true;
    ui::set_view_memory("cloud_sent" + node.id(), std::nullopt);
  }
  style.hint = "Message this agent \u2014 Enter to send, Shift+Enter for newline";
  const ui::FieldReport box = ui::text_field("##cloud_input_field" + node.id(), local, style);
  if (box.caret) ui::set_view_memory("cloud_caret" + node.id(), static_cast<int>(*box.caret));
  ctx.focus = ctx.focus || box.focused;
  PromptBoxEvents ev;
  ev.focused = box.focused;
  ev.gained_focus = box.gained;
  ev.lost_focus = box.lost;
  ev.changed = box.changed || inserted;
  ev.send = box.enter;
  push(ctx, prompt_box_step(drafts, node.id(), state, ev, ctx.now, draft_label(env.vumo_user, env.local_client_id)));
  if (box.enter) ui::set_view_memory("cloud_sent" + node.id(), 1);
}

}  // namespace

terminals::TermLook term_look_of(const files::UiConfig& cfg) {
  // The file takes any float; a size of zero or less, or none at all, would
  // leave the terminal without cells.
  const float size = cfg.term_font_size;
  const float shown = std::isfinite(size) && size > 0 ? std::clamp(size, 4.0f, 96.0f) : terminals::kTermFontSize;
  const auto& c = cfg.cursor_color;
  return terminals::TermLook{shown, {c[0], c[1], c[2], c[3]}, terminals::cursor_shape_named(cfg.cursor_style)};
}

void draw_agent_inspector(InspectorContext& ctx) {
  AgentPanelEnv* envp = ctx.agent;
  if (envp == nullptr) {
    draw_name_only_view(ctx);
    return;
  }
  AgentPanelEnv& env = *envp;
  const BoardNode& node = ctx.node;
  AgentTabs own_tabs;
  uint8_t& tab = (env.tabs != nullptr ? *env.tabs : own_tabs).tabs.try_emplace(node.id(), uint8_t{0}).first->second;
  hosting::AgentSession* session = env.sessions != nullptr ? env.sessions->find(node.id()) : nullptr;
  const bool started = session != nullptr && session->started;
  // A start that left nothing running: no terminal to show, START again
  // once it can work.
  const std::optional<common::PtyFailure> failed = session != nullptr ? hosting::failed_start(*session) : std::nullopt;
  const bool program_back = session != nullptr && hosting::missing_program_back(*session, ctx.now);
  const RunOffer offer = run_offer(started, failed, program_back);
  const bool cloud = node.copy<protocol::AgentKind>() == protocol::AgentKind::Cloud;

  if (!cloud && env.transcript) {
    if (started && !failed)
      (void)hosting::write_pty(*session, node.id(), hosting::terminal_safe_text(*env.transcript), env.pty_log);
    else
      env.dictation_status = "no running session \u2014 START the agent, then dictate";
    env.transcript.reset();
  }
  MirrorState mirror;
  if (!started && env.spectate != nullptr) {
    if (auto it = env.spectate->views.find(node.id()); it != env.spectate->views.end()) {
      mirror.view = &it->second;
      mirror.host = it->second.host;
      mirror.live = ctx.now - it->second.updated_at < kMirrorLive;
    }
  }

  draw_slot_line(node);
  ui::text("\u25AE " + node.name(), theme::kAccentText, 12);
  ui::separator();
  if (ui::link("TERMINAL", tab == 0 ? theme::kAccentText : theme::kTextMuted, 10)) tab = 0;
  ui::same_line();
  if (ui::link("CONFIG", tab == 1 ? theme::kAccentText : theme::kTextMuted, 10)) tab = 1;
  ui::same_line();
  if (mirror.live) {
    if (!mirror.host.empty()) ui::text("REMOTE: " + mirror.host, theme::kOk, 10);
  } else if (offer == RunOffer::Start) {
    if (ui::sized_button("START", {.text_colour = theme::kOk, .fill = theme::kButton}))
      push(ctx, run_button_commands(RunButton::Start, node, ctx.edit, env.can_send, ctx.now));
  } else if (offer == RunOffer::StopAndRestart) {
    if (ui::sized_button("STOP", {.text_colour = theme::kAccentText, .fill = theme::kButton}))
      push(ctx, run_button_commands(RunButton::Stop, node, ctx.edit, env.can_send, ctx.now));
    ui::same_line();
    if (ui::sized_button("\u27F3 RESTART", {.text_colour = theme::kPeach, .fill = theme::kButton}))
      push(ctx, run_button_commands(RunButton::Restart, node, ctx.edit, env.can_send, ctx.now));
    ui::hover_tooltip("Kills the session & re-spawns with current config + context");
  }
  ui::same_line();
  const StatusLook look =
      failed ? StatusLook{kNotStarted, theme::kDanger} : agent_status_look(node.copy<protocol::AgentStatus>());
  ui::text("\u25CF " + std::string(look.name) + (mirror.live ? "\u2197" : ""), look.colour, 10);
  if (env.dictation.available) {
    ui::same_line();
    if (dictation_button(env.dictation)) env.toggle_dictation = true;
  }
  // The engine keeps an empty record on agents whose deliveries never failed.
  if (node.get<protocol::AgentDeliveryError>() && !node.get<protocol::AgentDeliveryError>()->reason.empty()) {
    ui::text("\u26A0 delivery failed: " + node.get<protocol::AgentDeliveryError>()->reason + " (from " +
                 node.get<protocol::AgentDeliveryError>()->from + ")",
             theme::kDanger, 10, true);
  }
  if (session != nullptr) {
    if (auto failure = launch_failure_snapshot(*session); failure && failure_shown(*failure)) {
      ui::text("\u26A0 " + failure_headline(*failure), theme::kDanger, 11, true);
      if (const std::string detail = failure_detail(*failure); !detail.empty())
        ui::text(detail, theme::kText, 10, true);
      if (failed) {
        if (auto hint = failed_start_hint(*failed, program_back))
          ui::text(hint->text, hint->ready ? theme::kOk : theme::kTextMuted, 10, true);
      }
    }
  }

  if (tab == 1) {
    ui::ScrollRegion scroll("agent_config##" + node.id(), std::max(ui::room_left().y, 1.0f));
    draw_agent_config(ctx, env);
    return;
  }
  if (cloud) {
    draw_cloud_body(ctx, env);
  } else if (started && !failed) {
    draw_local_terminal(*session, env, node.id());
  } else if (mirror.view != nullptr) {
    draw_mirror(mirror, env, node.id());
  } else if (!failed) {
    ui::spacing(8);
    ui::text("No local session. START spawns the agent's PTY on this machine.", theme::kTextMuted, 11, true);
  }
}

bool dictation_button(const DictationView& view) {
  const ui::Vec2 min = ui::cursor_pos();
  const ui::Vec2 max{min.x + 22, min.y + 18};
  const ui::RegionInput region = ui::interact_region("##mic", min, max);
  ui::hover_tooltip(dictation_hover_text(view));
  ui::ImGuiPainter p = ui::window_painter();
  const ui::Vec2 c{(min.x + max.x) / 2, (min.y + max.y) / 2};
  const double t = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  const uint8_t alpha = mic_opacity(view.mode, view.enabled, region.hovered, t);
  const Rgba8 glyph = theme::with_alpha(theme::kMicGlyph, alpha);
  if (view.mode == MicMode::Recording) {
    const float level = std::clamp(view.level, 0.0f, 1.0f);
    const float k[3] = {1.0f / 3, 2.0f / 3, 1.0f};
    const float o[3] = {0.8f, 0.6f, 0.4f};
    for (int i = 0; i < 3; ++i)
      p.circle(c, 5 + 9 * level * k[i], theme::with_alpha(theme::kMicGlyph, static_cast<uint8_t>(o[i] * level * 90)),
               1);
    p.circle_filled({max.x - 2, min.y + 3}, 2.5f, theme::kRecordingDot);
  }
  p.rect_filled({c.x - 2.5f, c.y - 6}, {c.x + 2.5f, c.y + 2}, glyph, 2.5f);
  p.line({c.x - 4.5f, c.y}, {c.x - 4.5f, c.y + 1}, glyph, 1);
  p.line({c.x + 4.5f, c.y}, {c.x + 4.5f, c.y + 1}, glyph, 1);
  p.line({c.x - 4.5f, c.y + 1}, {c.x, c.y + 5}, glyph, 1);
  p.line({c.x + 4.5f, c.y + 1}, {c.x, c.y + 5}, glyph, 1);
  p.line({c.x, c.y + 5}, {c.x, c.y + 7}, glyph, 1);
  if (view.mode == MicMode::Recording && view.seconds) {
    ui::same_line();
    ui::text(dictation_timer(*view.seconds), theme::kTextSecondary, 9);
  }
  return region.clicked && view.enabled;
}

}  // namespace vumo::gui::panels
