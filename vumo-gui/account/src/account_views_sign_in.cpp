// The sign-in view: title, the Google button, the e-mail and password form,
// the progress row and the last error, centred in the window.
#include <cmath>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/account_views.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

// The next row starts at `x`.
void at_x(float x) { ui::set_cursor_pos({x, ui::cursor_pos().y}); }

// A text of `points` centred over the form.
void centred_text(std::string_view text, ui::Rgba8 colour, float points, float left) {
  const float w = ui::text_size(ui::FontFace::Sans, points, text).x;
  at_x(left + std::max((kSignInFormWidth - w) / 2, 0.0f));
  ui::text(text, colour, points);
}

// How to reach this machine's board while the sign-in service is out of
// reach; the command can be selected and copied.
void draw_offline_way(float left) {
  ui::spacing(14);
  at_x(left);
  ui::text_wrapped(kOfflineTitle, theme::kTextBright, 13, kSignInFormWidth);
  ui::spacing(4);
  at_x(left);
  ui::text_wrapped(kOfflineWay, theme::kText, 12, kSignInFormWidth);
  ui::spacing(4);
  at_x(left);
  std::string command(kOfflineCommand);
  (void)ui::text_field("##offline-command", command, {.width = kSignInFormWidth, .read_only = true});
  ui::spacing(4);
  at_x(left);
  ui::text_wrapped(kOfflineOpens, theme::kTextSoft, 12, kSignInFormWidth);
}

}  // namespace

float sign_in_top_space(float screen_height) {
  const float space = std::max((screen_height - 320) / 2, 0.0f);
  return std::round(space * 32) / 32;
}

bool sign_in_enabled(const account::Auth& auth) {
  return !auth.signing_in && !base::utf8_trim(auth.email_input).empty() && !auth.password_input.empty();
}

void draw_sign_in_layout(ui::ScreenRect screen, account::Auth& auth, account::SignInRequests& requests) {
  const float width = screen.max.x - screen.min.x;
  const float left = std::max((width - kSignInFormWidth) / 2, 0.0f);
  ui::set_cursor_pos({left, sign_in_top_space(screen.max.y - screen.min.y)});
  draw_sign_in_screen(auth, requests, left);
}

void draw_sign_in_screen(account::Auth& auth, account::SignInRequests& requests, float left) {
  centred_text("Sign in to JAXO", theme::kAccentText, 22, left);
  ui::spacing(20);
  draw_sign_in_form(auth, requests, left);
  ui::spacing(12);
  draw_signing_in(auth, left);
  if (auth.message) {
    // A long failure (a host name in it) breaks over the form's width.
    if (ui::text_size(ui::FontFace::Sans, 12, *auth.message).x <= kSignInFormWidth) {
      centred_text(*auth.message, theme::kError, 12, left);
    } else {
      at_x(left);
      ui::text_wrapped(*auth.message, theme::kError, 12, kSignInFormWidth);
    }
  }
  if (offline_way_shown(auth)) draw_offline_way(left);
  if (auth.sign_in_address) {
    // No browser opened it: the operator opens it by hand, so it can be
    // selected and copied.
    ui::spacing(6);
    centred_text("open this address in a browser to sign in:", theme::kTextSoft, 12, left);
    at_x(left);
    std::string address = *auth.sign_in_address;
    ui::text_field("##sign-in-address", address, {.read_only = true});
  }
}

bool offline_way_shown(const account::Auth& auth) {
  return !auth.signing_in && auth.message && control_plane_unreached(*auth.message);
}

void draw_sign_in_form(account::Auth& auth, account::SignInRequests& requests, float left) {
  at_x(left);
  if (ui::sized_button("Sign in with Google", {.size = {kSignInFormWidth, 34},
                                               .enabled = !auth.signing_in,
                                               .text_colour = theme::kTextWhite,
                                               .fill = theme::kControl}))
    requests.google = true;
  ui::spacing(14);
  centred_text("\u2014 or \u2014", theme::kTextMuted, 13, left);
  ui::spacing(10);
  at_x(left);
  // The keyboard starts in the e-mail field, so the operator can type at once.
  ui::FieldOptions email;
  email.hint = "email";
  email.width = kSignInFormWidth;
  email.focus = ui::area_appearing();
  (void)ui::text_field("##email", auth.email_input, email);
  ui::spacing(6);
  at_x(left);
  ui::FieldOptions password;
  password.hint = "password";
  password.width = kSignInFormWidth;
  password.password = true;
  const ui::FieldReport pw = ui::text_field("##password", auth.password_input, password);
  ui::spacing(8);
  at_x(left);
  const bool enabled = sign_in_enabled(auth);
  const bool pressed = ui::sized_button(
      "Sign in",
      {.size = {kSignInFormWidth, 30}, .enabled = enabled, .text_colour = theme::kTextWhite, .fill = theme::kControl});
  if (enabled && (pressed || pw.enter)) requests.sign_in = true;
}

void draw_signing_in(const account::Auth& auth, float left) {
  if (!auth.signing_in) return;
  centred_text("\u25CC signing in\u2026", theme::kTextSoft, 13, left);
}

}  // namespace vumo::gui::account
