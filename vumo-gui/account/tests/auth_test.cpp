// The signed-in state: the sign-in layer, the sign-in and refresh workers
// against the stub control plane, sign-out and the token holder.
#include "vumo/gui/account/auth.hpp"

#include <gtest/gtest.h>

#include "support/stub_control_plane.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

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
  for (int i = 0; i < 1000; ++i) {
    poll_auth(auth, log);
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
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
  set_current_access_token(std::nullopt);
  Auth auth;
  auth.email_input = "  op@example.com \n";
  auth.password_input = " secret ";
  auth.message = "old";
  apply_login_intent(auth, {false, true});
  EXPECT_TRUE(auth.signing_in);
  EXPECT_FALSE(auth.message);
  apply_login_intent(auth, {true, true});  // ignored while signing in
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.signing_in; }));
  ASSERT_TRUE(auth.session);
  EXPECT_EQ(auth.session->access_jwt, "a-1");
  EXPECT_EQ(current_access_token(), "a-1");
  EXPECT_TRUE(auth.password_input.empty());
  EXPECT_FALSE(auth.signed_out);
  auto sent = cp.seen_at("POST", "/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"email", "op@example.com"}, {"password", " secret "}}));

  // A failure lands in the form; the inputs stay as typed.
  cp.on("POST", "/auth/login", StubReply{401, "{}"});
  sign_out(auth);
  auth.password_input = "wrong";
  apply_login_intent(auth, {false, true});
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.signing_in; }));
  EXPECT_EQ(auth.message, "invalid credentials");
  EXPECT_EQ(auth.password_input, "wrong");
  EXPECT_FALSE(auth.session);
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
  EXPECT_EQ(current_access_token(), "a-new");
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
  set_current_access_token("a-old");
  cp.on("POST", "/auth/token", StubReply{500, "{}"});
  refresh_auth_if_stale(auth);
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.refreshing; }));
  ASSERT_TRUE(auth.session);
  EXPECT_EQ(auth.session->access_jwt, "a-old");
  EXPECT_EQ(current_access_token(), "a-old");

  cp.on("POST", "/auth/token", StubReply{402, "{}"});
  refresh_auth_if_stale(auth);  // the next frame tries again
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.refreshing; }));
  EXPECT_FALSE(auth.session);
  EXPECT_TRUE(auth.signed_out);
  EXPECT_EQ(auth.message, kSessionExpired);
  EXPECT_EQ(current_access_token(), std::nullopt);
  EXPECT_EQ(cp.count("POST", "/auth/token"), 2u);
}

TEST(GuiAuth, ResultsOfWorkersStartedBeforeASignOutAreDropped) {
  StubControlPlane cp;
  cp.on("POST", "/auth/login", StubReply{200, token_answer("a-late"), 300ms});
  cp.on("POST", "/auth/token", StubReply{200, token_answer("a-late-refresh"), 300ms});
  Auth auth;
  apply_login_intent(auth, {false, true});
  sign_out(auth);
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.signing_in; }));
  EXPECT_FALSE(auth.session);
  EXPECT_EQ(current_access_token(), std::nullopt);

  auth.session = session_expiring_in(1s);
  refresh_auth_if_stale(auth);
  ASSERT_TRUE(auth.refreshing);
  sign_out(auth);
  for (int i = 0; i < 1000 && auth.events_rx.size() == 0; ++i) std::this_thread::sleep_for(10ms);
  poll_auth(auth, base::Log::discard());
  EXPECT_FALSE(auth.session);
  EXPECT_EQ(current_access_token(), std::nullopt);
  EXPECT_EQ(cp.count("POST", "/auth/token"), 1u);
  // Signing in again still works.
  cp.on("POST", "/auth/login", StubReply{200, token_answer("a-2")});
  apply_login_intent(auth, {false, true});
  ASSERT_TRUE(poll_until(auth, [&] { return auth.session.has_value(); }));
  EXPECT_EQ(current_access_token(), "a-2");
}

TEST(GuiAuth, TheFormTakesTypedTextAndEnterSignsIn) {
  ui::HeadlessFrame frame(1280, 800);
  Auth auth;
  const common::LoginGate waiting{true};
  LoginIntent intent;
  for (int i = 0; i < 3; ++i) frame.run(ui::InputFrame{}, [&] { return draw_login_layer(auth, &waiting); });
  EXPECT_TRUE(frame.window_drawn("login-layer"));
  frame.run(ui::InputFrame{.text = "op@example.com"}, [&] { return draw_login_layer(auth, &waiting); });
  EXPECT_EQ(auth.email_input, "op@example.com");
  ui::InputFrame tab;
  tab.keys_down = {ui::key_code(ui::Key::Tab)};
  frame.run(tab, [&] { return draw_login_layer(auth, &waiting); });
  frame.run(ui::InputFrame{}, [&] { return draw_login_layer(auth, &waiting); });
  frame.run(ui::InputFrame{.text = "pw"}, [&] { return draw_login_layer(auth, &waiting); });
  EXPECT_EQ(auth.password_input, "pw");
  ui::InputFrame enter;
  enter.keys_down = {ui::key_code(ui::Key::Enter)};
  intent = frame.run(enter, [&] { return draw_login_layer(auth, &waiting); });
  EXPECT_TRUE(intent.email);
  EXPECT_FALSE(intent.google);

  // Signing in: the buttons and Enter give nothing; the form says so.
  auth.signing_in = true;
  frame.run(ui::InputFrame{}, [&] { return draw_login_layer(auth, &waiting); });
  intent = frame.run(enter, [&] { return draw_login_layer(auth, &waiting); });
  EXPECT_FALSE(intent.email);
  // Signed in: nothing is drawn.
  auth.signing_in = false;
  auth.session = session_expiring_in(1h);
  frame.run(ui::InputFrame{}, [&] { return draw_login_layer(auth, &waiting); });
  EXPECT_FALSE(frame.window_drawn("login-layer"));
}

}  // namespace
}  // namespace vumo::gui::account
