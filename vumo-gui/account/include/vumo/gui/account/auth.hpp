#pragma once
// The operator's control-plane sign-in: the `Auth` resource (form inputs,
// the signed-in session, the form's message, three flags), the sign-in
// layer's draw function and the two frame systems that apply what the
// sign-in and refresh workers report and renew the token before it expires.
// Every change of the access token is mirrored into the process-wide holder
// (current_access_token).
//
// Each worker's report carries the sign-in epoch it was started in; sign_out
// begins a new epoch, so a sign-in or refresh that was under way when the
// operator signed out never signs them in again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/base/log.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::account {

// Refresh once the token has at most this long left.
inline constexpr std::chrono::seconds kRefreshAhead{15};
inline constexpr const char* kSessionExpired = "session expired \u2014 please sign in again";

struct SignedIn {
  AuthSession session;
};
struct SignInFailed {
  std::string error;
};
struct Refreshed {
  AuthSession session;
};
struct RefreshFailed {
  bool rejected = false;
  std::string error;
};
using AuthEventBody = std::variant<SignedIn, SignInFailed, Refreshed, RefreshFailed>;
struct AuthEvent {
  uint64_t epoch = 0;  // Auth::epoch when its worker started
  AuthEventBody body;
};

// World resource.
struct Auth {
  Auth() {
    auto [tx, rx] = base::make_channel<AuthEvent>();
    events_tx = std::move(tx);
    events_rx = std::move(rx);
  }
  base::Sender<AuthEvent> events_tx;
  base::Receiver<AuthEvent> events_rx;
  std::string email_input;
  std::string password_input;
  std::optional<AuthSession> session;
  std::optional<std::string> message;
  bool signing_in = false;
  bool refreshing = false;
  bool signed_out = false;
  uint64_t epoch = 0;  // advanced by sign_out
};

// What the sign-in form reports in one frame.
struct LoginIntent {
  bool google = false;
  bool email = false;
};

// Whether the sign-in layer shows: no session, and no gate, a waiting gate
// or a sign-out since the last sign-in.
bool login_layer_shown(const Auth& auth, const common::LoginGate* gate);

// Draws the sign-in layer (when shown) and returns its clicks; the e-mail and
// password fields are edited in place. Enter in either field is the e-mail
// sign-in.
LoginIntent draw_login_layer(Auth& auth, const common::LoginGate* gate);
// Starts at most one sign-in worker for the clicks (Google first).
void apply_login_intent(Auth& auth, const LoginIntent& intent);

void poll_auth(Auth& auth, const base::Log& log);
void refresh_auth_if_stale(Auth& auth, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Drops the session, clears `refreshing`, `message` and the password, sets
// `signed_out`, empties the holder and the hosted-box list and begins a new
// epoch.
void sign_out(Auth& auth);

// The frame systems over the world's Auth (and LoginGate); the log is the
// client's when the world has one given by `log`.
void draw_login(ecs::World& world);
void poll_auth_system(ecs::World& world);
void refresh_auth_if_stale_system(ecs::World& world);

// World resource: the log the account systems write to.
struct AccountLog {
  base::Log log;
};

}  // namespace vumo::gui::account
