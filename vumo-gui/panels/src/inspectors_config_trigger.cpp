// The trigger inspector: pause and resume, fire once, rotate, the strategy
// (timer, fetch or webhook) and every field of its configuration. Edits go
// into the trigger buffer; the side panel sends them as one UpdateTrigger.
#include <algorithm>
#include <string>

#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/choices.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/net/trigger_secrets.hpp"

namespace vumo::gui::panels {
namespace {

namespace t = protocol::trigger;
using M = protocol::HttpMethod;

constexpr std::string_view kStoredHint = "*** stored on the engine \u2014 type to replace";
constexpr std::array<std::string_view, 6> kMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};

struct TriggerFrame {
  InspectorContext& ctx;
  bool changed = false;

  // A one-line field over `value`; a change marks the frame.
  void line(std::string_view id, std::string& value, const ui::FieldOptions& options) {
    const ui::FieldReport field = ui::text_field(id, value, options);
    changed = changed || field.changed;
    ctx.focus = ctx.focus || field.focused;
  }
  void box(std::string_view id, std::string& value, float rows, std::string_view hint = {}) {
    const ui::FieldReport field = ui::text_field(id, value, {.rows = rows, .hint = hint});
    changed = changed || field.changed;
    ctx.focus = ctx.focus || field.focused;
  }
  // A value that may be masked: shown empty under a hint while it is, and
  // replaced only by what the operator types.
  bool masked_line(std::string_view id, std::string& value, const ui::FieldOptions& options) {
    const bool masked = value == net::kSecretMask;
    std::string shown = masked ? std::string() : value;
    ui::FieldOptions look = options;
    if (masked) look.hint = kStoredHint;
    const ui::FieldReport field = ui::text_field(id, shown, look);
    ctx.focus = ctx.focus || field.focused;
    if (!field.changed || (masked && shown.empty())) return false;
    value = shown;
    changed = true;
    return true;
  }
};

void interval_ms_row(TriggerFrame& f, uint64_t& interval_ms) {
  ui::text("interval_ms:", theme::kText, 11);
  ui::same_line();
  if (ui::drag_u64("##interval_ms", interval_ms, kMinIntervalMs, kMaxIntervalMs, 0.25f)) {
    interval_ms = std::max(interval_ms, kMinIntervalMs);
    f.changed = true;
  }
}

void draw_timer(TriggerFrame& f, t::Timer& timer) {
  ui::text("Strategy: Cron", theme::kText, 11);
  ui::spacing(4);
  interval_ms_row(f, timer.interval_ms);
  ui::spacing(6);
  ui::text("payload:", theme::kText, 11);
  f.box("##payload", timer.payload, 4);
}

void draw_headers(TriggerFrame& f, std::vector<std::pair<std::string, std::string>>& headers) {
  ui::text("headers:", theme::kText, 11);
  const float w = ui::available_width();
  const float name_w = std::max(0.35f * w, 80.0f), value_w = std::max(0.5f * w, 100.0f);
  std::optional<size_t> remove;
  for (size_t i = 0; i < headers.size(); ++i) {
    ui::IdScope scope("header" + std::to_string(i));
    f.line("##name", headers[i].first, {.hint = "name", .width = name_w});
    ui::same_line();
    f.masked_line("##value", headers[i].second, {.hint = "value", .width = value_w});
    ui::same_line();
    if (ui::small_button("\u2716", {.points = 10})) remove = i;
    ui::hover_tooltip("Remove header");
  }
  if (remove) {
    headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(*remove));
    f.changed = true;
  }
  if (ui::small_button("+ Add header", {.points = 10})) {
    headers.emplace_back();
    f.changed = true;
  }
}

void draw_fetch(TriggerFrame& f, t::HttpFetch& fetch) {
  ui::text("Strategy: Fetch", theme::kText, 11);
  ui::spacing(4);
  ui::text("method:", theme::kText, 11);
  ui::same_line();
  size_t method = static_cast<size_t>(fetch.method);
  if (ui::drop_down("##method", kMethods, method, 90)) {
    fetch.method = static_cast<M>(method);
    f.changed = true;
  }
  ui::spacing(6);
  ui::text("url:", theme::kText, 11);
  f.line("##url", fetch.url, {.hint = "https://example.com/feed.json"});
  ui::spacing(8);
  draw_headers(f, fetch.headers);
  ui::spacing(8);
  if (method_has_body(fetch.method)) {
    ui::text("body:", theme::kText, 11);
    f.box("##body", fetch.body, 6, "request body (JSON, form, plain text...)");
    ui::spacing(6);
  }
  interval_ms_row(f, fetch.interval_ms);
  ui::spacing(6);
  ui::text("response.text() emitted as Payload \u2022 no auth / cookies", theme::kTextMuted, 9, true);
}

void draw_webhook(TriggerFrame& f, t::Webhook& hook) {
  ui::text("Strategy: Webhook", theme::kText, 11);
  ui::spacing(4);
  ui::text("URL:", theme::kText, 11);
  std::string url = webhook_url(f.ctx.engine_api_base, hook.path);
  ui::text_field("##webhook_url", url, {.width = ui::available_width() - 56, .read_only = true});
  ui::same_line();
  if (ui::small_button("Copy", {.points = 11})) ui::set_clipboard_text(webhook_url(f.ctx.engine_api_base, hook.path));
  ui::passing_block("path note", hook.path.empty(),
                    [] { ui::text("Set a path below to start accepting requests.", theme::kOrange, 10, true); });

  ui::spacing(8);
  ui::text("path:", theme::kText, 11);
  // While the field has the keyboard it writes its own text back every
  // frame, leading slashes and all: only a path that differs once stripped
  // is an edit, or the typing pause would never come.
  const std::string before = hook.path;
  const ui::FieldReport path = ui::text_field("##path", hook.path, {.hint = "github/push"});
  f.ctx.focus = f.ctx.focus || path.focused;
  if (path.changed) hook.path = strip_leading_slashes(hook.path);
  f.changed = f.changed || hook.path != before;

  ui::spacing(8);
  ui::text("secret:", theme::kText, 11);
  constexpr std::string_view kShowKey = "webhook_show_secret";
  const bool show = ui::view_memory(kShowKey).value_or(0) != 0;
  const bool masked = is_masked(hook.secret);
  std::string shown = secret_field_text(hook.secret);
  const ui::FieldReport field = ui::text_field(
      "##secret", shown,
      {.hint = masked ? kStoredHint : "(none \u2014 open)", .width = ui::available_width() - 80, .password = !show});
  f.ctx.focus = f.ctx.focus || field.focused;
  ui::same_line();
  if (ui::small_button(show ? "hide" : "show", {.points = 10})) ui::set_view_memory(kShowKey, show ? 0 : 1);
  if (field.changed && !(masked && shown.empty())) {
    auto next = webhook_secret_after_edit(shown);
    if (next != hook.secret) {
      hook.secret = std::move(next);
      f.changed = true;
    }
  }
  ui::passing_block("remove secret", masked, [&] {
    if (ui::small_button("\u2715 remove the stored secret", {.points = 9})) {
      hook.secret.reset();
      f.changed = true;
    }
  });

  ui::spacing(8);
  ui::text("methods:", theme::kText, 11);
  for (size_t i = 0; i < 5; ++i) {
    const M method = static_cast<M>(i);
    if (i > 0) ui::same_line_if_fits(ui::chip_width(kMethods[i], 11) + 24);
    bool on = std::find(hook.methods.begin(), hook.methods.end(), method) != hook.methods.end();
    if (ui::checkbox(kMethods[i], on)) {
      set_method(hook.methods, method, on);
      f.changed = true;
    }
  }
  ui::text("Empty selection = accept any method", theme::kTextMuted, 9);
  ui::spacing(6);
  ui::text("Payload schema: { method, path, query, headers, body }", theme::kTextMuted, 9);
}

void draw_strategy_switch(TriggerFrame& f, protocol::TriggerConfig& config) {
  const TriggerStrategy current = trigger_strategy(config);
  ui::text("Strategy:", theme::kText, 11);
  for (size_t i = 0; i < kStrategyLabels.size(); ++i) {
    ui::same_line();
    const auto pick = static_cast<TriggerStrategy>(i);
    ui::IdScope scope(kStrategyLabels[i]);
    if (ui::chip(kStrategyLabels[i], pick == current, trigger_kind_colour(switch_strategy(config, pick)), 11) &&
        pick != current) {
      config = switch_strategy(config, pick);
      f.changed = true;
    }
  }
  ui::spacing(4);
}

void draw_jam_banner() {
  draw_warning_block("!  JAMMED", "last emit attempt refused: belt full \u2014 clears on next successful emit");
}

}  // namespace

void draw_trigger_inspector(InspectorContext& ctx) {
  NodeEdit& edit = ctx.edit;
  TriggerEdit& trigger = edit.kind<TriggerEdit>();
  const ui::Rgba8 colour = trigger_kind_colour(trigger.trigger);
  ui::spacing(6);
  ui::text(trigger_kind_word(trigger.trigger), colour, 13);
  ui::spacing(8);
  name_field(edit, ctx.focus, ctx.now);
  ui::spacing(8);
  ui::separator_spaced(8);
  if (!trigger.trigger) {
    ui::text("No replicated TriggerConfig for this node.", theme::kRefusal, 11, true);
    return;
  }
  const bool paused = !trigger.enabled;
  if (ui::sized_button(paused ? "PAUSED \u2014 click to resume" : "\u23F8  Pause",
                       {.size = {ui::kRestOfRow, 22},
                        .text_colour = paused ? theme::kOnPaused : theme::kText,
                        .fill = paused ? theme::kPausedFill : theme::kButtonAlt}))
    toggle_trigger_pause(edit);
  ui::spacing(6);
  ui::passing_block("jam banner", ctx.node.value<protocol::RecordCount>().value_or(0) > 0, [] {
    draw_jam_banner();
    ui::spacing(6);
  });
  ui::text("Arrow:", theme::kText, 11);
  ui::same_line();
  ui::text(arrow_glyph(ctx.node.value<protocol::Orientation>()), colour, 18);
  ui::same_line();
  if (ui::small_button("Rotate (R)", {.points = 10})) ctx.out.cmds.push_back(rotate_command(ctx.node));
  ui::spacing(6);
  if (ui::sized_button("\u25B6  Fire Now",
                       {.size = {ui::kRestOfRow, 28}, .text_colour = theme::kCanvas, .fill = colour}))
    ctx.out.cmds.emplace_back(net::cmd::FireTrigger{ctx.node.id()});
  ui::spacing(8);

  TriggerFrame f{ctx};
  draw_strategy_switch(f, *trigger.trigger);
  std::visit(
      [&](auto& config) {
        using C = std::decay_t<decltype(config)>;
        if constexpr (std::is_same_v<C, t::Timer>)
          draw_timer(f, config);
        else if constexpr (std::is_same_v<C, t::HttpFetch>)
          draw_fetch(f, config);
        else
          draw_webhook(f, config);
      },
      *trigger.trigger);
  if (f.changed) {
    trigger.dirty = true;
    edit.last_edit = ctx.now;
  }
}

}  // namespace vumo::gui::panels
