// The access-token holder as Auth keeps it, sign-out, and the sign-in and member requests as
// the stand-in control plane sees them.
#include "vumo/gui/account/access_token.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/common/workers.hpp"
#include "wait_until.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using gui::testing::token_answer;

// The workers joined before the stand-in stops.
struct WorkersJoined {
  ~WorkersJoined() { common::workers().stop_and_join(2s); }
};

template <class Done>
bool poll_until(Auth& auth, Done done) {
  return vumo::testing::wait_until(
      [&] {
        poll_auth(auth, base::Log::discard());
        return done();
      },
      10s);
}

// Applies the switcher's events until no member action is in flight (5 s at most).
void settle(OrgSwitcher& sw, const Auth& auth) {
  for (int i = 0; i < 500 && (sw.members_busy || sw.invite_busy); ++i) {
    poll_org_switcher(sw, auth);
    std::this_thread::sleep_for(10ms);
  }
}

TEST(GuiAccount, SignOutWhileSignedOutStillClearsTheFlagsAndTheHolder) {
  WorkersJoined joined;
  Auth auth;
  auth.access_token.set("left-over");
  auth.hosted_boxes.set({"https://box.example"});
  auth.refreshing = true;
  auth.message = "old error";
  auth.password_input = "typed secret";
  int forgotten = 0;
  auth.forget_box_sessions = [&] { ++forgotten; };
  sign_out(auth);
  EXPECT_FALSE(auth.session);
  EXPECT_FALSE(auth.refreshing);
  EXPECT_FALSE(auth.message);
  EXPECT_TRUE(auth.signed_out);
  EXPECT_EQ(auth.password_input, "");
  EXPECT_EQ(forgotten, 1);
  EXPECT_EQ(auth.access_token.get(), std::nullopt);
  EXPECT_TRUE(auth.hosted_boxes.get().empty());
}

TEST(GuiAccount, ARefreshReplacesTheHeldTokenWhileAnEarlierCopyStaysValid) {
  WorkersJoined joined;
  Auth auth;
  AuthSession first{"a-1", "r-1", "op@example.com", "o-1", std::chrono::steady_clock::now() + 1h};
  (void)auth.tx.send(AuthEvent{auth.epoch, SignedIn{first}});
  poll_auth(auth, base::Log::discard());
  const std::optional<std::string> copy = auth.access_token.get();
  ASSERT_EQ(copy, "a-1");
  AuthSession renewed = first;
  renewed.access_jwt = "a-2";
  (void)auth.tx.send(AuthEvent{auth.epoch, Refreshed{renewed}});
  poll_auth(auth, base::Log::discard());
  EXPECT_EQ(auth.access_token.get(), "a-2");
  EXPECT_EQ(copy, "a-1");
  sign_out(auth);
  EXPECT_EQ(auth.access_token.get(), std::nullopt);
  EXPECT_EQ(copy, "a-1");
}

TEST(GuiAccount, PasswordSignInFillsTheHolderAndARefusedRefreshSignsOut) {
  WorkersJoined joined;
  StubControlPlane cp;
  cp.on("POST", "/auth/login", StubReply{200, token_answer("jwt-signed-in", "r-1", 1)});
  cp.on("POST", "/auth/token", StubReply{401, R"({"error":"refresh token revoked"})"});
  Auth auth;
  const common::LoginGate waiting{true};
  auth.email_input = " op@example.com ";
  auth.password_input = "pw";
  ASSERT_TRUE(login_layer_shown(auth, &waiting));
  apply_sign_in_requests(auth, {false, true});
  ASSERT_TRUE(poll_until(auth, [&] { return auth.session.has_value(); }));
  EXPECT_EQ(auth.access_token.get(), "jwt-signed-in");
  EXPECT_FALSE(login_layer_shown(auth, &waiting));
  // The token expires within a second: the refresh is refused.
  refresh_auth_if_stale(auth);
  ASSERT_TRUE(auth.refreshing);
  ASSERT_TRUE(poll_until(auth, [&] { return !auth.refreshing; }));
  EXPECT_FALSE(auth.session);
  EXPECT_EQ(auth.message, "session expired \u2014 please sign in again");
  EXPECT_EQ(auth.access_token.get(), std::nullopt);
  EXPECT_TRUE(login_layer_shown(auth, &waiting));
  EXPECT_EQ(cp.seen_at("POST", "/auth/token").size(), 1u);
}

TEST(GuiAccount, InviteAndPrincipalIdsReachTheStandInAsOneSegment) {
  WorkersJoined joined;
  vumo::testing::ScopedEnv env;
  vumo::testing::TempDir dir;
  env.set("VUMO_SWARMS_FILE", (dir.path() / "swarms.toml").string());
  StubControlPlane cp;
  cp.server().on_call("DELETE", "/invites/a%2F..%2Fb", [](const auto&) { return StubReply{204, ""}; });
  cp.server().on_call("DELETE", "/memberships/p%2F1", [](const auto&) { return StubReply{204, ""}; });
  cp.on("GET", "/invites", StubReply{200, "[]"});
  cp.on("GET", "/principals", StubReply{200, "[]"});
  cp.on("GET", "/memberships", StubReply{200, "[]"});
  Auth auth;
  auth.session = AuthSession{"tok", "", "op@example.com", "o1", std::chrono::steady_clock::now() + 1h};
  OrgSwitcher sw;
  sw.members_org = "o1";
  OrgSwitcherRequests revoke;
  revoke.invite_role = sw.invite_role;
  revoke.revoke = "a/../b";
  (void)apply_org_switcher_requests(sw, auth, revoke);
  settle(sw, auth);
  EXPECT_EQ(sw.member_status, (MemberStatus{true, "invite revoked"}));
  OrgSwitcherRequests remove;
  remove.invite_role = sw.invite_role;
  remove.remove = "p/1";
  (void)apply_org_switcher_requests(sw, auth, remove);
  settle(sw, auth);
  EXPECT_EQ(cp.count("DELETE", "/invites/a%2F..%2Fb"), 1u);
  EXPECT_EQ(cp.count("DELETE", "/memberships/p%2F1"), 1u);
  EXPECT_EQ(sw.member_status, (MemberStatus{true, "member removed"}));
  common::workers().stop_and_join(2s);
}

}  // namespace
}  // namespace vumo::gui::account
