// The sign-in layer: a full-window area in front of the board with the form.
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/ui/widgets.hpp"
#include "palette.hpp"

namespace vumo::gui::account {
namespace {

constexpr ui::Rgba8 kLayerFill{6, 7, 10, 255};
using namespace palette;
constexpr float kFormWidth = 320;

}  // namespace

LoginIntent draw_login_layer(Auth& auth, const common::LoginGate* gate) {
  LoginIntent intent;
  if (!login_layer_shown(auth, gate)) return intent;
  const ui::Vec2 display = ui::display_size();
  { ui::Area layer("login-layer", {0, 0}, display, ui::AreaStyle{kLayerFill, std::nullopt, 0, true}); }
  ui::Area form("login-form", {(display.x - kFormWidth) / 2, display.y / 2 - 150}, {kFormWidth, 300},
                ui::AreaStyle{kLayerFill, kAccent, 16});
  ui::label("JAXO", kAccent, 1.6f);
  ui::label("sign in to your account", kMuted);
  ui::spacing(8);
  intent.google = ui::button("Sign in with Google", !auth.signing_in);
  ui::spacing(8);
  ui::label("e-mail", kMuted);
  // The keyboard starts in the e-mail field, so the operator can type at once.
  bool enter = ui::text_field("##email", auth.email_input, false, kFormWidth - 32, ui::area_appearing());
  ui::label("password", kMuted);
  enter = ui::text_field("##password", auth.password_input, true, kFormWidth - 32) || enter;
  ui::spacing(4);
  intent.email = ui::button("Sign in", !auth.signing_in) || (enter && !auth.signing_in);
  if (auth.signing_in) ui::label("signing in\u2026", kMuted);
  if (auth.message) ui::label(*auth.message, kError);
  return intent;
}

}  // namespace vumo::gui::account
