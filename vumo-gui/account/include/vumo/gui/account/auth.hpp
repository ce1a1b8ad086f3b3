#pragma once
// The operator's control-plane sign-in: the `Auth` resource (form inputs,
// the signed-in session, the form's message, three flags), the sign-in
// layer's draw function and the two frame systems that apply what the
// sign-in and refresh workers report and renew the token before it expires.
// Every change of the access token is mirrored into the world's holder
// (`Auth::access_token`, an AccessToken shared with the world).
//
// Each worker's report carries the sign-in epoch it was started in; sign_out
// begins a new epoch, so a sign-in or refresh that was under way when the
// operator signed out never signs them in again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "vumo/gui/account/access_token.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/base/log.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/ui/layout.hpp"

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
// The browser sign-in could not open a browser: the address to open by hand
// (the sign-in waits for it).
struct SignInAddress {
  std::string url;
  std::string why;
};
using AuthEventBody = std::variant<SignedIn, SignInFailed, Refreshed, RefreshFailed, SignInAddress>;
struct AuthEvent {
  uint64_t epoch = 0;  // Auth::epoch when its worker started
  AuthEventBody body;
};

// World resource.
struct Auth : common::Inbox<AuthEvent> {
  std::string email_input;
  std::string password_input;
  std::optional<AuthSession> session;
  std::optional<std::string> message;
  std::optional<std::string> sign_in_address;  // to open by hand while a browser sign-in waits
  bool signing_in = false;
  bool refreshing = false;
  bool signed_out = false;
  uint64_t epoch = 0;  // advanced by sign_out
  // The connection room's: drops the engine sessions that single sign-on
  // left in memory, so none outlives the sign-in it came from.
  std::function<void()> forget_box_sessions;
  // The world's AccessToken and HostedBoxes, handed over when the client is
  // assembled; an Auth of its own (a test's) keeps holders of its own.
  AccessToken access_token;
  HostedBoxes hosted_boxes;
};

// What the sign-in view asked for in one frame: the Google sign-in, the
// e-mail and password sign-in.
struct SignInRequests {
  bool google = false;
  bool sign_in = false;
};

// The sign-in view's contents, drawn inside the full-window layer over the
// screen rectangle; it edits the form's texts in place and fills the
// requests. The window's own is draw_sign_in_layout (account_views.hpp);
// tests hand in others.
using SignInBody = void (*)(ui::ScreenRect screen, Auth& auth, SignInRequests& requests);
void draw_sign_in_layout(ui::ScreenRect screen, Auth& auth, SignInRequests& requests);

// Whether the sign-in layer shows: no session, and no gate, a waiting gate
// or a sign-out since the last sign-in.
bool login_layer_shown(const Auth& auth, const common::LoginGate* gate);

// Draws the sign-in layer (when shown) with `body` inside and returns its
// requests.
SignInRequests draw_login_layer(Auth& auth, const common::LoginGate* gate, SignInBody body = draw_sign_in_layout);
// Starts at most one sign-in worker for the requests (Google first). The
// worker gets a copy of the password, which it wipes after its one request;
// the form keeps the inputs as typed until a sign-in succeeds.
void apply_sign_in_requests(Auth& auth, const SignInRequests& requests);

void poll_auth(Auth& auth, const base::Log& log);
void refresh_auth_if_stale(Auth& auth, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Drops the session, clears `refreshing` and `message`, overwrites and
// empties the password, sets `signed_out`, empties the holder and the
// hosted-box list, forgets the box sessions kept in memory
// (`forget_box_sessions`) and begins a new epoch.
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
