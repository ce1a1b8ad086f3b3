// The organisation view's systems without a window: which openings load
// which part, the 15-second swarms refresh, the per-part failures, the
// wallet balance handed on, a sign-out in between; and the window headless.
#include "vumo/gui/account/org_view.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "process_threads.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "wait_until.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using Clock = std::chrono::steady_clock;

Auth signed_in(const std::string& org = "o1") {
  Auth auth;
  auth.session = AuthSession{"tok-1", "", "op@example.com", org, Clock::now() + 1h};
  return auth;
}

struct Fixture {
  Fixture() {
    cp.on("GET", "/orgs/o1/balance", StubReply{200, R"({"balance_cents":1250})"});
    cp.on("GET", "/orgs/o1/auto-refill", StubReply{200, R"({"enabled":true})"});
    cp.on("GET", "/orgs/o1/charges", StubReply{200, R"([{"charge_cents":3}])"});
    cp.on("GET", "/swarms", StubReply{200, R"([{"id":"s1","org_id":"o1","name":"alpha"}])"});
    cp.on("GET", "/me/provisions", StubReply{200, "[]"});
  }
  ~Fixture() { common::workers().stop_and_join(2s); }
  bool poll_until(const Auth& auth, const std::function<bool()>& done) {
    return vumo::testing::wait_until(
        [&] {
          poll_org_view(view, auth, [this](int64_t cents) { recorded.push_back(cents); });
          return done();
        },
        5s);
  }
  StubControlPlane cp;
  OrgView view;
  std::vector<int64_t> recorded;
};

TEST(GuiOrgView, TheFirstOpeningLoadsBothPartsAndLaterOnesOnlyAnUnloadedPart) {
  Fixture f;
  f.cp.on("GET", "/orgs/o1/balance", StubReply{500, ""});
  Auth auth = signed_in();
  const auto t0 = Clock::now();
  bool asked = true;
  draw_org_view(f.view, auth, asked, false, t0);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(f.view.open && f.view.credits_loading && f.view.swarms_loading);
  ASSERT_TRUE(f.poll_until(auth, [&] { return f.view.credits_loaded && f.view.swarms_loaded; }));
  // A balance failure beside loaded charges; the wallet is not told.
  EXPECT_EQ(f.view.balance_error, "/orgs/o1/balance failed (500 Internal Server Error)");
  EXPECT_FALSE(f.view.balance);
  EXPECT_EQ(f.view.charges.size(), 1u);
  EXPECT_TRUE(f.view.auto_refill && f.view.auto_refill->enabled);
  EXPECT_TRUE(f.recorded.empty());
  ASSERT_EQ(f.view.swarms.size(), 1u);
  EXPECT_EQ(f.view.swarms[0].name, "alpha");

  // Reopened within 15 s: nothing loads (a failed part counts as loaded).
  f.view.open = false;
  asked = true;
  draw_org_view(f.view, auth, asked, false, t0 + 5s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.cp.count("GET", "/orgs/o1/balance"), 1u);
  EXPECT_EQ(f.cp.count("GET", "/swarms"), 1u);
  // The refresh intent loads the credits again; the balance now reaches the wallet.
  f.cp.on("GET", "/orgs/o1/balance", StubReply{200, R"({"balance_cents":99})"});
  apply_org_view_report(f.view, auth, OrgViewReport{false, true, false});
  apply_org_view_report(f.view, auth, OrgViewReport{false, true, false});  // ignored while loading
  ASSERT_TRUE(f.poll_until(auth, [&] { return !f.view.credits_loading; }));
  EXPECT_EQ(f.cp.count("GET", "/orgs/o1/balance"), 2u);
  EXPECT_EQ(f.view.balance, (BalanceRecord{99, std::nullopt, std::nullopt, {}}));
  EXPECT_FALSE(f.view.balance_error);
  EXPECT_EQ(f.recorded, std::vector<int64_t>{99});

  // Open and signed in: the swarms reload 15 s after the last load began.
  draw_org_view(f.view, auth, asked, false, t0 + 14s);
  EXPECT_FALSE(f.view.swarms_loading);
  f.cp.on("GET", "/swarms", StubReply{503, ""});
  f.cp.on("GET", "/me/provisions", StubReply{503, ""});
  draw_org_view(f.view, auth, asked, false, t0 + 15s);
  EXPECT_TRUE(f.view.swarms_loading);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(f.poll_until(auth, [&] { return !f.view.swarms_loading; }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "[org-view] swarms load failed: /swarms failed (503 Service Unavailable)"),
            std::string::npos);
  EXPECT_EQ(f.view.swarms.size(), 1u);  // the old rows stay beside the error
  EXPECT_TRUE(f.view.swarms_error);
  draw_org_view(f.view, auth, asked, false, t0 + 29s);
  EXPECT_FALSE(f.view.swarms_loading);
  draw_org_view(f.view, auth, asked, false, t0 + 30s);
  EXPECT_TRUE(f.view.swarms_loading);
}

TEST(GuiOrgView, SignedOutOrWithoutAnOrgTheViewSaysWhy) {
  Fixture f;
  Auth out;
  bool asked = true;
  draw_org_view(f.view, out, asked, false);
  EXPECT_FALSE(f.view.open);  // closed again in the same frame
  for (const auto* e : {&f.view.balance_error, &f.view.auto_refill_error, &f.view.charges_error}) {
    EXPECT_EQ(*e, "sign in to see your credits");
  }
  EXPECT_EQ(f.view.swarms_error, "sign in to see your swarms");
  EXPECT_FALSE(f.view.credits_loading || f.view.credits_loaded || f.view.swarms_loading);

  // A token without an organisation: the credits cannot load, the swarms do, unfiltered.
  OrgView view;
  Auth no_org = signed_in("");
  asked = true;
  draw_org_view(view, no_org, asked, false);
  EXPECT_TRUE(view.open);
  for (const auto* e : {&view.balance_error, &view.auto_refill_error, &view.charges_error}) {
    EXPECT_EQ(*e, "couldn't work out your org from this session \u2014 sign in again");
  }
  EXPECT_FALSE(view.credits_loading);
  EXPECT_TRUE(view.swarms_loading);
  for (int i = 0; i < 500 && view.swarms_loading; ++i) {
    std::this_thread::sleep_for(10ms);
    poll_org_view(view, no_org);
  }
  EXPECT_EQ(view.swarms.size(), 1u);
  EXPECT_TRUE(f.cp.seen_at("GET", "/orgs/o1/balance").empty());
}

TEST(GuiOrgView, EventsOfASignedOutOperatorAreDropped) {
  Fixture f;
  f.cp.on("GET", "/swarms", StubReply{200, R"([{"name":"theirs"}])", 300ms});
  Auth auth = signed_in();
  bool asked = true;
  draw_org_view(f.view, auth, asked, false);
  sign_out(auth);
  draw_org_view(f.view, auth, asked, false);
  EXPECT_FALSE(f.view.open);
  // The answers arrive after the sign-out: the workers have sent them and ended.
  for (int i = 0; i < 500 && f.cp.count("GET", "/swarms") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.cp.count("GET", "/swarms"), 1u);
  ASSERT_TRUE(vumo::testing::wait_threads_named("gui-org", 0, 5s));
  poll_org_view(f.view, auth);
  EXPECT_TRUE(f.view.swarms.empty());
  EXPECT_FALSE(f.view.balance);
  EXPECT_FALSE(f.view.swarms_loading || f.view.credits_loading);
  EXPECT_FALSE(f.view.swarms_loaded || f.view.credits_loaded);
}

TEST(GuiOrgView, TheWindowShowsWhileOpenAndSignedIn) {
  Fixture f;
  Auth auth = signed_in();
  ui::HeadlessFrame frame;
  f.view.credits_loaded = f.view.swarms_loaded = true;
  f.view.swarms_requested_at = Clock::now();
  f.view.balance = BalanceRecord{-150, 1000, 1150, {}};
  f.view.auto_refill = AutoRefillSettings{true, 500, 2000, true, {}};
  f.view.charges = {{12, "m", 1, 2, "t", {}}};
  f.view.swarms = {{"alpha", "running", "https://a.example", "2025-03-04"}};
  f.view.box_status_note = "couldn't load live box status (x)";
  bool asked = true;
  frame.run(ui::InputFrame{}, [&] { draw_org_view(f.view, auth, asked); });
  EXPECT_TRUE(frame.window_drawn("org-view"));
  EXPECT_FALSE(f.view.swarms_loading);
  f.view.open = false;
  frame.run(ui::InputFrame{}, [&] { draw_org_view(f.view, auth, asked); });
  EXPECT_FALSE(frame.window_drawn("org-view"));
}

TEST(GuiBilling, AnAmountTheViewShowsAsADashIsLoggedOnceWhenItArrives) {
  Auth auth = signed_in();
  OrgView view;
  poll_org_view(view, auth);  // takes the sign-in's epoch
  CreditsLoaded loaded;
  loaded.balance = *parse_balance_record(R"({"balance_cents":9223372036854775808,"deposits_cents":-1})");
  loaded.auto_refill = base::Err("x");
  loaded.charges = std::vector<ChargeRecord>{};
  ASSERT_TRUE(view.tx.send(OrgViewEvent{view.epoch, std::move(loaded)}));
  ::testing::internal::CaptureStderr();
  std::vector<int64_t> recorded;
  for (int i = 0; i < 2; ++i) poll_org_view(view, auth, [&](int64_t cents) { recorded.push_back(cents); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[org-view] balance `balance_cents` does not fit in 64 bits; shown as \u2014\n"
            "[org-view] balance `deposits_cents` is negative (-1); shown as \u2014\n");
  ASSERT_TRUE(view.balance);
  EXPECT_EQ(view.balance->unreadable, std::vector<std::string>{"balance_cents"});
  EXPECT_TRUE(recorded.empty());  // the wallet is not told a balance it cannot show
}

}  // namespace
}  // namespace vumo::gui::account
