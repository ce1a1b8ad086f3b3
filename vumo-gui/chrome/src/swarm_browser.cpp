#include "vumo/gui/chrome/swarm_browser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::chrome {
namespace {

ui::TextLook look(float size, ui::Rgba8 colour = theme::kText) { return ui::TextLook{size, colour, false, false}; }
ui::TextLook weak(float size) { return ui::TextLook{size, theme::kText, false, true}; }

// A control that writes its action and closes the browser.
void choose(SwarmBrowser& state, std::optional<ChromeAction>& slot, ChromeAction action) {
  slot = std::move(action);
  state.open = false;
}

void field_row(std::string_view id, std::string_view label, std::string& value, bool masked, ui::Painter* paint) {
  {
    ui::Row row;
    const ui::TextLook l = look(10);
    ui::text_label(fmt::format("{}-label", id), label, l, "", paint, row.place(ui::text_item_size(label, l)));
  }
  ui::same_line();
  ui::text_field(fmt::format("##{}", id), value, {.width = 180, .password = masked});
}

void swarm_row(SwarmBrowser& state, const files::SwarmEntry& entry, size_t index, const BrowserInputs& in,
               SwarmProbes& probes, std::optional<ChromeAction>& slot, ui::Painter* paint) {
  const std::optional<bool> reachable = probes.settle(entry, in.now);
  const bool connected = entry.name == in.connected;
  const float right = ui::cursor_pos().x + std::max(ui::available_width(), kBrowserMinWidth);
  ui::Row row;
  const bool lit = reachable.value_or(false);
  const ui::TextLook dot = look(11, lit ? theme::kOkBright : theme::kTextMuted);
  const std::string_view dot_text = lit ? "\u25CF" : "\u25CB";
  ui::text_label(fmt::format("dot-{}", index), dot_text, dot, reachable ? "" : "probing", paint,
                 row.place(ui::text_item_size(dot_text, dot)));
  ui::TextLook name = look(12);
  name.strong = connected;
  if (ui::text_button(fmt::format("swarm-{}", index), entry.name, name, "", paint,
                      row.place(ui::text_item_size(entry.name, name)))
          .clicked) {
    choose(state, slot, connection::MenuConnect{entry.name});
  }
  ui::IdScope scope(fmt::format("row-{}", index));
  draw_swarm_row_tail(entry, connected, row.start().y, right, slot, paint);
}

}  // namespace

void draw_swarm_row_tail(const files::SwarmEntry& entry, bool connected, float top, float right_edge,
                         std::optional<ChromeAction>& slot, ui::Painter* paint) {
  const bool remote = entry.kind == files::SwarmKind::Remote;
  const std::string_view kind = remote ? "REMOTE" : "LOCAL";
  const ui::TextLook kind_look = look(9, remote ? theme::kWarn : theme::kInfo);
  const ui::Vec2 kind_size = ui::text_item_size(kind, kind_look);
  float x = right_edge - kind_size.x;
  const float y = top + 2;
  ui::text_label("kind", kind, kind_look, "", paint, ui::Vec2{x, y});
  if (connected || entry.name == "local") return;
  const ui::TextLook cross = look(10);
  x -= 6 + ui::text_item_size("\u2715", cross).x;
  if (ui::text_button("remove", "\u2715", cross, "Remove this swarm", paint, ui::Vec2{x, y}).clicked) {
    slot = connection::MenuRemove{entry.name};
  }
}

void draw_swarm_browser(SwarmBrowser& state, const BrowserInputs& in, SwarmProbes& probes,
                        std::optional<ChromeAction>& slot, ui::Painter* paint) {
  ui::reserve({kBrowserMinWidth, 1});
  const bool signed_in = in.account.has_value();
  if (in.status) {
    ui::text_label("status", fmt::format("\u26A0 {}", *in.status), look(10, theme::kDanger), "", paint);
    ui::rule(paint);
  }
  ui::text_label("heading", "SWARMS", look(9, theme::kTextMuted), "", paint);
  ui::rule(paint);
  if (signed_in) {
    if (ui::text_button("orgs", "\u21C4 ORGS & SWARMS\u2026", look(11, theme::kAccentText),
                        "Browse your orgs, remote swarms, and local swarms", paint)
            .clicked) {
      state.open_org_switcher = true;
      state.open = false;
    }
    if (ui::text_button("org-view", "\u25A4 ORG VIEW\u2026", look(11, theme::kAccentText),
                        "Your org's wallet credits and its swarms", paint)
            .clicked) {
      state.open_org_view = true;
      state.open = false;
    }
    ui::rule(paint);
  }
  for (size_t i = 0; i < in.entries.size(); ++i) swarm_row(state, in.entries[i], i, in, probes, slot, paint);
  probes.start_due();
  ui::rule(paint);

  if (ui::text_button("new-local", "+ NEW LOCAL SWARM", look(11), "", paint).clicked) {
    state.new_local_open = !state.new_local_open;
    state.connect_remote_open = false;
  }
  if (state.new_local_open) {
    field_row("new-local-name", "name", state.new_local_name, false, paint);
    if (ui::text_button("create", "create", look(11), "", paint).clicked) {
      const std::string name(base::utf8_trim(state.new_local_name));
      if (!name.empty()) {
        state.new_local_name.clear();
        state.new_local_open = false;
        choose(state, slot, connection::MenuAddLocal{name});
      }
    }
  }
  if (ui::text_button("connect-remote", "\u21C4 CONNECT REMOTE\u2026", look(11), "", paint).clicked) {
    state.connect_remote_open = !state.connect_remote_open;
    state.new_local_open = false;
  }
  if (state.connect_remote_open) {
    field_row("remote-name", "name", state.remote_name, false, paint);
    field_row("remote-url", "url ", state.remote_url, false, paint);
    field_row("remote-key", "key ", state.remote_key, true, paint);
    ui::spacing(2);
    ui::text_label("login-note", "login (optional)", weak(9), "", paint);
    field_row("login-mail", "mail", state.login_email, false, paint);
    field_row("login-pass", "pass", state.login_password, true, paint);
    if (ui::text_button("connect", "connect", look(11), "", paint).clicked) {
      const std::string url(base::utf8_trim(state.remote_url));
      if (!url.empty()) {
        const std::string name(base::utf8_trim(state.remote_name));
        connection::MenuAddRemote add{name.empty() ? url : name, url, std::string(base::utf8_trim(state.remote_key)),
                                      std::string(base::utf8_trim(state.login_email)), state.login_password};
        state.remote_url.clear();
        state.remote_key.clear();
        state.remote_name.clear();
        state.login_email.clear();
        state.login_password = std::string();
        state.connect_remote_open = false;
        choose(state, slot, std::move(add));
      }
    }
  }
  ui::rule(paint);

  if (ui::text_button("export", "\u2B07 EXPORT SWARM\u2026", look(11), "Write this swarm to a .toml swarm file", paint)
          .clicked) {
    choose(state, slot, action::Export{false});
  }
  if (state.selection_count > 0 &&
      ui::text_button("export-selection", fmt::format("\u2B07 EXPORT SELECTION ({})\u2026", state.selection_count),
                      look(11), "Write only the selected nodes to a .toml swarm file", paint)
          .clicked) {
    choose(state, slot, action::Export{true});
  }
  if (signed_in) {
    ui::rule(paint);
    if (state.selection_count > 0 &&
        ui::text_button("save-blueprint", fmt::format("\U0001F4E6 SAVE AS BLUEPRINT ({})", state.selection_count),
                        look(11), "Save the selected nodes to your account (shared org-wide)", paint)
            .clicked) {
      choose(state, slot, action::SaveBlueprint{});
    }
    if (ui::text_button("library", "\U0001F4C1 BROWSE LIBRARY\u2026", look(11),
                        "Your library, your org's shared blueprints, and the marketplace", paint)
            .clicked) {
      choose(state, slot, action::BrowseLibrary{});
    }
  }
  ui::rule(paint);

  if (signed_in) {
    if (ui::text_button("publish", "\u2B06 PUBLISH SWARM", look(11, theme::kOkBright),
                        "Provision a remote box booted with this swarm", paint)
            .clicked) {
      choose(state, slot, action::Publish{});
    }
    ui::rule(paint);
    struct Billing {
      std::string_view id, text, hover;
      ChromeAction action;
    };
    const Billing billing[] = {
        {"credits", "ADD CREDITS", "Add prepaid credits to your org balance", action::AddCredits{}},
        {"card", "ADD CARD / BILLING", "Open Stripe Checkout to add a card", action::AddCard{}},
        {"box-plan", "\U0001F4E6 BOX PLAN", "Subscribe to a monthly box \u2014 $100/mo 4GB or $50/mo 2GB",
         action::BoxPlan{}},
    };
    for (const auto& b : billing) {
      if (ui::text_button(b.id, b.text, look(11), b.hover, paint).clicked) choose(state, slot, b.action);
    }
  } else {
    ui::text_label("publish-note", "\u2B06 sign in to publish", weak(11),
                   "Sign in to JAXO to publish this swarm to a remote box", paint);
  }
  ui::rule(paint);

  if (signed_in) {
    ui::text_label("account", fmt::format("signed in as {}", *in.account), weak(10), "", paint);
    if (ui::text_button("sign-out", "sign out", look(11), "", paint).clicked) choose(state, slot, action::SignOut{});
  } else {
    ui::text_label("account", "not signed in", weak(10), "", paint);
  }
}

}  // namespace vumo::gui::chrome
