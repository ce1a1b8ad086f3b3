// The signed-in state: the sign-in layer, the sign-in and refresh workers
// against the stub control plane, sign-out and the token holder.
#include "vumo/gui/account/auth.hpp"

#include <gtest/gtest.h>

#include "support/stub_control_plane.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "wait_until.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using gui::testing::token_answer;

// Polls the channel until `done` holds (10 s at most).
template <class Done>
bool poll_until(Auth& auth, Done done) {
  const auto log = base::Log::discard();
  return vumo::testing::wait_until(
      [&] {
        poll_auth(auth, log);
        return done();
      },
      10s);
}

AuthSession session_expiring_in(std::chrono::seconds left, std::string refresh = "r-1") {
  AuthSession s;
  s.access_jwt = "a-old";
  s.refresh_token = std::move(refresh);
  s.email = "op@example.com";
  s.org = "o-1";
  s.expires_at = std::chrono::steady_clock::now() + left;
  return s;
}

TEST(GuiAuth, TheLayerShowsWhileSignedOutUnlessTheGateHasOpened) {
  Auth auth;
  const common::LoginGate waiting{true}, open{false};
  EXPECT_TRUE(login_layer_shown(auth, nullptr));
  EXPECT_TRUE(login_layer_shown(auth, &waiting));
  EXPECT_FALSE(login_layer_shown(auth, &open));
  auth.session = session_expiring_in(1h);
  EXPECT_FALSE(login_layer_shown(auth, nullptr));
  sign_out(auth);
  EXPECT_TRUE(login_layer_shown(auth, &open));
}

TEST(GuiAuth, TwoQuickClicksStartOneSignInWithTheEmailTrimmed) {
  StubControlPlane cp;
  cp.on("POST", "/auth/login", StubReply{200, token_answer("a-1", "r-1", 3600, "op@example.com"), 300ms});
  Auth auth;
  auth.email_input = "  op@example.com \n";
  auth.password_input = " secret ";
  auth.message = "old";
  apply_sign_in_requests(auth, {false, true});
  EXPECT_TRUE(auth.signing_in);
  EXPECT_FALSE(auth.message);
  EXPECT_EQ(auth.password_input, " secret ");  // the form keeps it until the sign-in succeeds
  apply_sign_in_requests(auth, {true, true});  // ignored while signing in
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.signing_in; }));
  ASSERT_TRUE(auth.session);
  EXPECT_EQ(auth.session->access_jwt, "a-1");
  EXPECT_EQ(auth.access_token.get(), "a-1");
  EXPECT_TRUE(auth.password_input.empty());
  EXPECT_FALSE(auth.signed_out);
  auto sent = cp.seen_at("POST", "/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"email", "op@example.com"}, {"password", " secret "}}));

  // A failure lands in the form, whose inputs stay as typed, so a mistyped
  // password is corrected rather than typed again.
  cp.on("POST", "/auth/login", StubReply{401, "{}"});
  sign_out(auth);
  auth.password_input = "wrong";
  apply_sign_in_requests(auth, {false, true});
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.signing_in; }));
  EXPECT_EQ(auth.message, "invalid credentials");
  EXPECT_EQ(auth.password_input, "wrong");
  EXPECT_EQ(auth.email_input, "  op@example.com \n");
  EXPECT_FALSE(auth.session);
}

// The browser sign-in that found no browser: the form says why and shows
// the address while the sign-in waits; its end takes the address away.
TEST(GuiAuth, TheAddressToOpenByHandShowsWhileTheBrowserSignInWaits) {
  Auth auth;
  auth.signing_in = true;
  (void)auth.tx.send(AuthEvent{auth.epoch, SignInAddress{"http://cp/auth/oidc/google/start?x", "no opener"}});
  poll_auth(auth, base::Log{});
  EXPECT_TRUE(auth.signing_in);
  EXPECT_EQ(auth.message, "could not open the browser: no opener");
  EXPECT_EQ(auth.sign_in_address, "http://cp/auth/oidc/google/start?x");
  (void)auth.tx.send(AuthEvent{auth.epoch, SignInFailed{"timed out waiting for the browser sign-in"}});
  poll_auth(auth, base::Log{});
  EXPECT_FALSE(auth.signing_in);
  EXPECT_EQ(auth.message, "timed out waiting for the browser sign-in");
  EXPECT_FALSE(auth.sign_in_address);
}

TEST(GuiAuth, RefreshShortlyBeforeExpiryKeepsTheAccountFields) {
  StubControlPlane cp;
  cp.on("POST", "/auth/token", StubReply{200, token_answer("a-new", "", 3600, "other@example.com")});
  Auth auth;
  auth.session = session_expiring_in(20s);
  refresh_auth_if_stale(auth);
  EXPECT_FALSE(auth.refreshing);  // more than 15 s left
  refresh_auth_if_stale(auth, std::chrono::steady_clock::now() + 6s);
  EXPECT_TRUE(auth.refreshing);
  refresh_auth_if_stale(auth, std::chrono::steady_clock::now() + 6s);  // one at a time
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.refreshing; }));
  EXPECT_EQ(cp.count("POST", "/auth/token"), 1u);
  EXPECT_EQ(auth.session->access_jwt, "a-new");
  EXPECT_EQ(auth.session->refresh_token, "");
  EXPECT_EQ(auth.session->email, "op@example.com");
  EXPECT_EQ(auth.session->org, "o-1");
  EXPECT_EQ(auth.access_token.get(), "a-new");
  // Without a refresh token the access token stays in use, unrenewed.
  auth.session->expires_at = std::chrono::steady_clock::now();
  refresh_auth_if_stale(auth);
  EXPECT_FALSE(auth.refreshing);
  EXPECT_EQ(cp.count("POST", "/auth/token"), 1u);
}

TEST(GuiAuth, ARejectedRefreshSignsOutATransientOneRetries) {
  StubControlPlane cp;
  Auth auth;
  auth.session = session_expiring_in(1s);
  auth.access_token.set("a-old");
  cp.on("POST", "/auth/token", StubReply{500, "{}"});
  refresh_auth_if_stale(auth);
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.refreshing; }));
  ASSERT_TRUE(auth.session);
  EXPECT_EQ(auth.session->access_jwt, "a-old");
  EXPECT_EQ(auth.access_token.get(), "a-old");

  cp.on("POST", "/auth/token", StubReply{402, "{}"});
  refresh_auth_if_stale(auth);  // the next frame tries again
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.refreshing; }));
  EXPECT_FALSE(auth.session);
  EXPECT_TRUE(auth.signed_out);
  EXPECT_EQ(auth.message, kSessionExpired);
  EXPECT_EQ(auth.access_token.get(), std::nullopt);
  EXPECT_EQ(cp.count("POST", "/auth/token"), 2u);
}

TEST(GuiAuth, ResultsOfWorkersStartedBeforeASignOutAreDropped) {
  StubControlPlane cp;
  cp.on("POST", "/auth/login", StubReply{200, token_answer("a-late"), 300ms});
  cp.on("POST", "/auth/token", StubReply{200, token_answer("a-late-refresh"), 300ms});
  Auth auth;
  apply_sign_in_requests(auth, {false, true});
  sign_out(auth);
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.signing_in; }));
  EXPECT_FALSE(auth.session);
  EXPECT_EQ(auth.access_token.get(), std::nullopt);

  auth.session = session_expiring_in(1s);
  refresh_auth_if_stale(auth);
  ASSERT_TRUE(auth.refreshing);
  sign_out(auth);
  for (int i = 0; i < 1000 && auth.rx->size() == 0; ++i) std::this_thread::sleep_for(10ms);
  poll_auth(auth, base::Log::discard());
  EXPECT_FALSE(auth.session);
  EXPECT_EQ(auth.access_token.get(), std::nullopt);
  EXPECT_EQ(cp.count("POST", "/auth/token"), 1u);
  // Signing in again still works.
  cp.on("POST", "/auth/login", StubReply{200, token_answer("a-2")});
  apply_sign_in_requests(auth, {false, true});
  ASSERT_TRUE(poll_until(auth, [&] { return auth.session.has_value(); }));
  EXPECT_EQ(auth.access_token.get(), "a-2");
}

TEST(GuiAuth, TheLayerDrawsItsBodyOnlyWhileShown) {
  ui::HeadlessFrame frame(1280, 800);
  Auth auth;
  const common::LoginGate waiting{true};
  static int calls = 0;
  calls = 0;
  SignInBody body = [](ui::ScreenRect screen, Auth&, SignInRequests& r) {
    ++calls;
    r.sign_in = screen.max.x == 1280 && screen.max.y == 800;
  };
  auto requests = frame.run(ui::InputFrame{}, [&] { return draw_login_layer(auth, &waiting, body); });
  EXPECT_TRUE(frame.window_drawn("login-layer"));
  EXPECT_TRUE(requests.sign_in);
  auth.session = session_expiring_in(1h);
  requests = frame.run(ui::InputFrame{}, [&] { return draw_login_layer(auth, &waiting, body); });
  EXPECT_FALSE(frame.window_drawn("login-layer"));
  EXPECT_FALSE(requests.sign_in);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vumo::gui::account
