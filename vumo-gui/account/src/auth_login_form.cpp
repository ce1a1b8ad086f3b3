// The sign-in layer: a full-window area in front of the board, in its own
// colour, with the sign-in view's body inside.
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace vumo::gui::account {
namespace {}  // namespace

SignInRequests draw_login_layer(Auth& auth, const common::LoginGate* gate, SignInBody body) {
  SignInRequests requests;
  if (!login_layer_shown(auth, gate)) return requests;
  const ui::Vec2 display = ui::display_size();
  ui::Area layer("login-layer", {0, 0}, display, ui::AreaStyle{theme::kCanvas, std::nullopt, 0});
  body(ui::ScreenRect{{0, 0}, display}, auth, requests);
  return requests;
}

}  // namespace vumo::gui::account
