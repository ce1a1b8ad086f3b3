#include "vumo/gui/account/auth.hpp"

#include <utility>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/browser_sign_in.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/common/secret_text.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::account {
namespace {

const base::Log& world_log(ecs::World& world) {
  static const base::Log fallback;
  const auto* log = world.get_resource<AccountLog>();
  return log != nullptr ? log->log : fallback;
}

// A sign-in worker; its one report carries the epoch it started in.
void start_sign_in(Auth& auth, std::function<base::Result<AuthSession>(std::stop_token)> work) {
  auth.signing_in = true;
  auth.message.reset();
  auth.sign_in_address.reset();
  common::spawn_worker("gui-sign-in", [tx = auth.tx, epoch = auth.epoch, work = std::move(work)](std::stop_token stop) {
    auto session = work(std::move(stop));
    if (session)
      (void)tx.send(AuthEvent{epoch, SignedIn{std::move(*session)}});
    else
      (void)tx.send(AuthEvent{epoch, SignInFailed{session.error()}});
  });
}

}  // namespace

bool login_layer_shown(const Auth& auth, const common::LoginGate* gate) {
  if (auth.session) return false;
  return gate == nullptr || gate->waiting || auth.signed_out;
}

void apply_sign_in_requests(Auth& auth, const SignInRequests& requests) {
  if (requests.google && !auth.signing_in) {
    start_sign_in(auth, [tx = auth.tx, epoch = auth.epoch](std::stop_token stop) {
      BrowserSignInEnv env;
      env.stop = std::move(stop);
      env.show_address = [&tx, epoch](const std::string& url, const std::string& why) {
        (void)tx.send(AuthEvent{epoch, SignInAddress{url, why}});
      };
      return browser_sign_in(env);
    });
  }
  if (requests.sign_in && !auth.signing_in) {
    std::string email(base::utf8_trim(auth.email_input));
    // A failed sign-in leaves the form as typed, so the operator corrects
    // rather than retypes; the worker wipes its own copy.
    std::string password = auth.password_input;
    start_sign_in(auth, [email = std::move(email), password = std::move(password)](std::stop_token) mutable {
      auto session = login_with_password(email, password);
      common::wipe_secret(password);
      return session;
    });
  }
}

void sign_out(Auth& auth) {
  auth.session.reset();
  auth.refreshing = false;
  auth.message.reset();
  auth.sign_in_address.reset();
  common::wipe_secret(auth.password_input);
  auth.signed_out = true;
  ++auth.epoch;
  auth.access_token.set(std::nullopt);
  if (auth.forget_box_sessions) auth.forget_box_sessions();
  // The boxes were the signed-out operator's: no engine is trusted with a
  // later sign-in's token until a listing for that operator names it.
  auth.hosted_boxes.set({});
}

void poll_auth(Auth& auth, const base::Log& log) {
  for (auto& event : auth.rx->drain()) {
    const bool current = event.epoch == auth.epoch;
    if (auto* in = std::get_if<SignedIn>(&event.body)) {
      auth.signing_in = false;
      if (!current) continue;  // started before a sign-out
      auth.access_token.set(in->session.access_jwt);
      log.info("[auth] signed in as {}", in->session.email);
      auth.message.reset();
      auth.sign_in_address.reset();
      common::wipe_secret(auth.password_input);
      auth.signed_out = false;
      auth.session = std::move(in->session);
    } else if (auto* failed = std::get_if<SignInFailed>(&event.body)) {
      auth.signing_in = false;
      log.warn("[auth] login failed: {}", failed->error);
      if (!current) continue;
      auth.message = failed->error;
      auth.sign_in_address.reset();
    } else if (auto* address = std::get_if<SignInAddress>(&event.body)) {
      if (!current || !auth.signing_in) continue;
      log.warn("[auth] could not open the browser: {}; the sign-in address is shown to open by hand", address->why);
      auth.message = fmt::format("could not open the browser: {}", address->why);
      auth.sign_in_address = address->url;
    } else if (auto* refreshed = std::get_if<Refreshed>(&event.body)) {
      if (!current) continue;
      auth.refreshing = false;
      if (!auth.session) continue;
      auth.session->access_jwt = refreshed->session.access_jwt;
      auth.session->refresh_token = refreshed->session.refresh_token;
      auth.session->expires_at = refreshed->session.expires_at;
      auth.access_token.set(auth.session->access_jwt);
      log.debug("[auth] access token refreshed for {}", auth.session->email);
    } else if (auto* refresh_failed = std::get_if<RefreshFailed>(&event.body)) {
      if (!current) continue;
      auth.refreshing = false;
      if (refresh_failed->rejected) {
        log.warn("[auth] refresh rejected, signing out: {}", refresh_failed->error);
        sign_out(auth);
        auth.message = kSessionExpired;
      } else {
        log.debug("[auth] transient refresh failure (will retry): {}", refresh_failed->error);
      }
    }
  }
}

void refresh_auth_if_stale(Auth& auth, std::chrono::steady_clock::time_point now) {
  if (auth.refreshing || !auth.session) return;
  if (auth.session->expires_at > now + kRefreshAhead) return;
  if (auth.session->refresh_token.empty()) return;
  auth.refreshing = true;
  common::spawn_worker(
      "gui-refresh", [tx = auth.tx, epoch = auth.epoch, token = auth.session->refresh_token](std::stop_token) {
        auto session = refresh_access_token(token);
        if (session)
          (void)tx.send(AuthEvent{epoch, Refreshed{std::move(*session)}});
        else
          (void)tx.send(AuthEvent{epoch, RefreshFailed{session.error().rejected, session.error().error}});
      });
}

void draw_login(ecs::World& world) {
  auto* auth = world.get_resource<Auth>();
  if (auth == nullptr) return;
  apply_sign_in_requests(*auth, draw_login_layer(*auth, world.get_resource<common::LoginGate>()));
}

void poll_auth_system(ecs::World& world) {
  if (auto* auth = world.get_resource<Auth>()) poll_auth(*auth, world_log(world));
}

void refresh_auth_if_stale_system(ecs::World& world) {
  if (auto* auth = world.get_resource<Auth>()) refresh_auth_if_stale(*auth);
}

}  // namespace vumo::gui::account
