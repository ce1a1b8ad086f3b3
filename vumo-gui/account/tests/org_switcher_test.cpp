// The organisation switcher's systems without a window (when it loads, what
// the events do, the hosted-box list, a sign-out in between), the intents of
// its body applied, and the window drawn headless.
#include "vumo/gui/account/org_switcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "process_threads.hpp"
#include "scoped_env.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "wait_until.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;

Auth signed_in(const std::string& token = "tok-1") {
  Auth auth;
  auth.session = AuthSession{token, "", "op@example.com", "o1", std::chrono::steady_clock::now() + 1h};
  return auth;
}

// Polls until `done` (5 s at most).
bool poll_until(OrgSwitcher& sw, const Auth& auth, const std::function<bool()>& done) {
  return vumo::testing::wait_until(
      [&] {
        poll_org_switcher(sw, auth);
        return done();
      },
      5s);
}

struct Fixture {
  Fixture() {
    cp.on("GET", "/me/orgs", StubReply{200, R"({"orgs":[{"org_id":"o1","name":"Acme"}]})"});
    cp.on("GET", "/swarms", StubReply{200, R"([
        {"id":"s1","org_id":"o1","name":"box","url":"https://box.example"},
        {"id":"s2","org_id":"o1","name":"near","url":"http://127.0.0.1:9/"},
        {"id":"s3","org_id":"o1","name":"plain","url":"http://box.example"},
        {"id":"s4","org_id":"o1","name":"bare"}])"});
    sw.hosted_boxes = boxes;  // as the world hands its list to both
  }
  ~Fixture() { common::workers().stop_and_join(2s); }
  // Signed in with `token`, sharing the switcher's box list.
  Auth operator_auth(const std::string& token = "tok-1") {
    Auth auth = signed_in(token);
    auth.hosted_boxes = boxes;
    return auth;
  }
  vumo::testing::TempDir dir;
  files::SwarmRegistryFile registry{dir.path() / "swarms.toml"};
  StubControlPlane cp;
  HostedBoxes boxes;
  OrgSwitcher sw;
};

TEST(GuiOrgSwitcher, OpeningLoadsOnceAndTheLoadFillsTheHostedBoxes) {
  Fixture f;
  Auth auth = f.operator_auth();
  bool asked = true;
  (void)draw_org_switcher(f.sw, auth, f.registry, asked, "", false);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(f.sw.open);
  EXPECT_TRUE(f.sw.loading);
  EXPECT_EQ(f.sw.local_swarms, std::vector<std::string>{"local"});  // the seeded registry
  asked = true;
  (void)draw_org_switcher(f.sw, auth, f.registry, asked, "", false);  // a second opening while it loads
  OrgSwitcherRequests refresh;
  refresh.refresh = true;
  refresh.invite_role = f.sw.invite_role;
  (void)apply_org_switcher_requests(f.sw, auth, refresh);  // ignored while loading
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(poll_until(f.sw, auth, [&] { return f.sw.loaded; }));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[org-switcher] loaded 1 org(s), 4 remote swarm(s)\n"),
            std::string::npos);
  EXPECT_FALSE(f.sw.loading);
  EXPECT_EQ(f.cp.count("GET", "/me/orgs"), 1u);
  // Only the URLs a credential may go to are boxes.
  EXPECT_EQ(f.boxes.get(), (std::vector<std::string>{"https://box.example", "http://127.0.0.1:9/"}));
  asked = true;
  (void)draw_org_switcher(f.sw, auth, f.registry, asked, "", false);
  std::this_thread::sleep_for(50ms);  // what is tested is that no second load goes out
  EXPECT_EQ(f.cp.count("GET", "/me/orgs"), 1u);
  // A refresh loads again and forgets the members.
  f.sw.members_loaded = true;
  (void)apply_org_switcher_requests(f.sw, auth, refresh);
  EXPECT_FALSE(f.sw.members_loaded);
  ASSERT_TRUE(poll_until(f.sw, auth, [&] { return !f.sw.loading; }));
  EXPECT_EQ(f.cp.count("GET", "/me/orgs"), 2u);
}

TEST(GuiOrgSwitcher, AFailedLoadIsShownAndNotRepeatedUntilRefresh) {
  Fixture f;
  f.cp.on("GET", "/me/orgs", StubReply{500, ""});
  f.cp.on("GET", "/swarms", StubReply{500, ""});
  Auth auth = signed_in();
  f.sw.orgs = {{"old", "kept", "", false}};
  bool asked = true;
  (void)draw_org_switcher(f.sw, auth, f.registry, asked, "", false);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(poll_until(f.sw, auth, [&] { return f.sw.loaded; }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "[org-switcher] load failed: /me/orgs failed (500 Internal Server Error)"),
            std::string::npos);
  EXPECT_EQ(f.sw.load_error, "/me/orgs failed (500 Internal Server Error)");
  EXPECT_EQ(f.sw.orgs.size(), 1u);  // the lists stay
  f.sw.open = false;
  asked = true;
  (void)draw_org_switcher(f.sw, auth, f.registry, asked, "", false);
  std::this_thread::sleep_for(50ms);  // what is tested is that no second load goes out
  EXPECT_EQ(f.cp.count("GET", "/me/orgs"), 1u);
  EXPECT_TRUE(f.sw.load_error);
}

TEST(GuiOrgSwitcher, SignedOutNothingStartsAndEachIntentSaysWhy) {
  Fixture f;
  Auth auth;
  bool asked = true;
  (void)draw_org_switcher(f.sw, auth, f.registry, asked, "", false);
  EXPECT_EQ(f.sw.load_error, "sign in to see your orgs");
  EXPECT_FALSE(f.sw.loading);
  const std::pair<std::function<void(OrgSwitcherRequests&)>, std::string> intents[] = {
      {[](OrgSwitcherRequests& r) { r.load_members = "o1"; }, "sign in to manage members"},
      {[](OrgSwitcherRequests& r) {
         r.invite = std::pair{"a@x", "member"};
       },
       "sign in to invite members"},
      {[](OrgSwitcherRequests& r) { r.revoke = "i1"; }, "sign in to revoke invites"},
      {[](OrgSwitcherRequests& r) { r.remove = "p1"; }, "sign in to manage members"},
      {[](OrgSwitcherRequests& r) {
         r.change_role = std::pair{"p1", "admin"};
       },
       "sign in to manage members"},
  };
  for (const auto& [set, hint] : intents) {
    OrgSwitcherRequests r;
    r.invite_role = f.sw.invite_role;
    set(r);
    (void)apply_org_switcher_requests(f.sw, auth, r);
    EXPECT_EQ(f.sw.member_status, (MemberStatus{false, hint}));
    EXPECT_FALSE(f.sw.members_busy || f.sw.invite_busy);
  }
  std::this_thread::sleep_for(50ms);  // what is tested is that nothing is sent
  EXPECT_TRUE(f.cp.seen().empty());
}

TEST(GuiOrgSwitcher, AnInviteEmptiesTheEmailOnlyWhenItWasSent) {
  Fixture f;
  f.cp.on("POST", "/invites", StubReply{201, "{}"});
  f.cp.on("GET", "/invites", StubReply{200, R"([{"id":"i1","email":"ann@x"}])"});
  f.cp.on("GET", "/principals", StubReply{200, "[]"});
  f.cp.on("GET", "/memberships", StubReply{200, "[]"});
  Auth auth = signed_in();
  f.sw.members_org = "o1";
  for (bool accepted : {false, true}) {
    if (!accepted)
      f.cp.on("POST", "/invites", StubReply{403, R"({"error":"seats full"})"});
    else
      f.cp.on("POST", "/invites", StubReply{201, "{}"});
    OrgSwitcherRequests r;
    r.invite_email = "ann@x";
    r.invite_role = "admin";
    r.invite = std::pair{"ann@x", "admin"};
    (void)apply_org_switcher_requests(f.sw, auth, r);
    EXPECT_TRUE(f.sw.invite_busy);
    EXPECT_FALSE(f.sw.member_status);
    ASSERT_TRUE(poll_until(f.sw, auth, [&] { return !f.sw.invite_busy; }));
    EXPECT_EQ(f.sw.invite_role, "admin");
    if (!accepted) {
      EXPECT_EQ(f.sw.member_status, (MemberStatus{false, "couldn't send invite: seats full"}));
      EXPECT_EQ(f.sw.invite_email, "ann@x");
    } else {
      EXPECT_EQ(f.sw.member_status, (MemberStatus{true, "invite sent to ann@x"}));
      EXPECT_EQ(f.sw.invite_email, "");
      EXPECT_EQ(f.sw.invites.size(), 1u);
      EXPECT_TRUE(f.sw.members_loaded);
    }
  }
}

TEST(GuiOrgSwitcher, ASignOutForgetsTheListsAndDropsLateEvents) {
  Fixture f;
  f.cp.on("GET", "/swarms", StubReply{200, R"([{"name":"box","url":"https://box.example"}])", 300ms});
  Auth auth = f.operator_auth();
  poll_org_switcher(f.sw, auth);
  load_orgs_on_sign_in(f.sw, auth);  // at sign-in, without the window
  EXPECT_TRUE(f.sw.loading);
  load_orgs_on_sign_in(f.sw, auth);
  sign_out(auth);
  ASSERT_TRUE(poll_until(f.sw, auth, [&] { return f.cp.count("GET", "/swarms") == 1; }));
  // The answer arrives after the sign-out: its worker has sent it and ended.
  ASSERT_TRUE(vumo::testing::wait_threads_named("gui-org", 0, 5s));
  poll_org_switcher(f.sw, auth);
  EXPECT_FALSE(f.sw.loading);
  EXPECT_FALSE(f.sw.loaded);
  EXPECT_TRUE(f.sw.swarms.empty());
  EXPECT_TRUE(f.boxes.get().empty());
  EXPECT_EQ(f.cp.count("GET", "/me/orgs"), 1u);

  // The next operator's load fills the list; signing out empties it at once.
  auth.session = signed_in("tok-2").session;
  load_orgs_on_sign_in(f.sw, auth);
  ASSERT_TRUE(poll_until(f.sw, auth, [&] { return f.sw.loaded; }));
  EXPECT_EQ(f.boxes.get(), std::vector<std::string>{"https://box.example"});
  EXPECT_EQ(f.cp.seen_at("GET", "/swarms").back().headers.at("authorization"), "Bearer tok-2");
  sign_out(auth);
  EXPECT_TRUE(f.boxes.get().empty());
  poll_org_switcher(f.sw, auth);
  EXPECT_TRUE(f.sw.swarms.empty() && f.sw.orgs.empty());
}

TEST(GuiOrgSwitcher, ChoosingASwarmClosesTheWindowAndDialsOnlyWhatMayCarryTheToken) {
  Fixture f;
  Auth auth = signed_in();
  struct Case {
    OrgSwarmChoice choice;
    bool kept;
  } cases[] = {
      {ChooseHostedSwarm{"box", "https://box.example"}, true},
      {ChooseHostedSwarm{"near", "http://127.0.0.1:9"}, true},
      {ChooseHostedSwarm{"plain", "http://box.example"}, false},
      {ChooseHostedSwarm{"odd", "ftp://box.example"}, false},
      {ChooseLocalSwarm{"local"}, true},
  };
  for (const auto& c : cases) {
    f.sw.open = true;
    OrgSwitcherRequests r;
    r.invite_role = f.sw.invite_role;
    r.connect = c.choice;
    auto chosen = apply_org_switcher_requests(f.sw, auth, r);
    EXPECT_FALSE(f.sw.open);
    EXPECT_EQ(chosen.has_value(), c.kept);
  }
}

TEST(GuiOrgSwitcher, TheWindowShowsWhileOpenWithItsRows) {
  Fixture f;
  Auth auth = signed_in();
  ui::HeadlessFrame frame;
  // A body that asks for the members of an expanded section not loaded yet.
  OrgSwitcherBody body = [](const OrgSwitcherSnapshot& snap) {
    OrgSwitcherRequests r;
    r.invite_email = snap.state.invite_email;
    r.invite_role = snap.state.invite_role;
    const auto& sw = snap.state;
    if (sw.members_expanded && !sw.members_loaded && !sw.members_busy && snap.org_id) r.load_members = *snap.org_id;
    return r;
  };
  bool asked = false;
  frame.run(ui::InputFrame{}, [&] { return draw_org_switcher(f.sw, auth, f.registry, asked, "box", true, body); });
  EXPECT_FALSE(frame.window_drawn("org-switcher"));
  f.sw.loaded = true;  // nothing to load: the rows below are drawn as they are
  f.sw.orgs = {{"o1", "Acme", "owner", true}};
  f.sw.swarms = {{"s1", "o1", "box", "running", "https://box.example"},
                 {"s9", "", "lost", std::nullopt, "http://x.example"}};
  f.sw.members_expanded = true;
  f.sw.members_loaded = true;
  f.sw.members = {{"p1", "Ann", "ann@x", "member"}};
  f.sw.invites = {{"i1", "bob@x", "member", ""}};
  f.sw.load_error = "could not load orgs: x";
  asked = true;
  auto chosen =
      frame.run(ui::InputFrame{}, [&] { return draw_org_switcher(f.sw, auth, f.registry, asked, "box", true, body); });
  EXPECT_TRUE(frame.window_drawn("org-switcher"));
  EXPECT_FALSE(chosen);
  EXPECT_TRUE(f.sw.open);
  EXPECT_FALSE(f.sw.loading);
  // An open members section not loaded yet asks for the session's organisation.
  f.sw.members_loaded = false;
  frame.run(ui::InputFrame{}, [&] { return draw_org_switcher(f.sw, auth, f.registry, asked, "box", true, body); });
  EXPECT_TRUE(f.sw.members_busy);
  EXPECT_EQ(f.sw.members_org, "o1");
  ASSERT_TRUE(poll_until(f.sw, auth, [&] { return !f.sw.members_busy; }));
  EXPECT_EQ(f.sw.members_error, "/invites failed (404 Not Found)");
  EXPECT_TRUE(f.sw.members_loaded);  // not asked again every frame
  f.sw.open = false;
  frame.run(ui::InputFrame{}, [&] { return draw_org_switcher(f.sw, auth, f.registry, asked, "box", true, body); });
  EXPECT_FALSE(frame.window_drawn("org-switcher"));
  EXPECT_EQ(f.cp.count("GET", "/invites"), 1u);
}

}  // namespace
}  // namespace vumo::gui::account
