// Billing without a window: the balance refresh's pacing on an injected
// clock, the /balance readings, the messages poll_billing applies (the live
// box handed over and recorded in swarms.toml), the three payment requests
// against the stub control plane with a stand-in xdg-open; and the billing
// window's body in a headless frame with synthetic clicks.
#include "vumo/gui/account/billing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "support/fake_opener.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/billing_modal.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/account/publish.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"
#include "wait_until.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace ev = billing_event;

Auth signed_in(const std::string& org = "o1") {
  Auth auth;
  auth.session = AuthSession{"tok-1", "", "op@example.com", org, Clock::now() + 1h};
  return auth;
}

std::vector<std::string> captured;
const base::Log kLog([](const base::LogRecord& r) { captured.push_back(base::log_line(r)); });

// The next message on the channel, waiting for a worker.
std::optional<BillingEvent> next_event(Billing& b, std::chrono::milliseconds bound = 5s) {
  std::optional<BillingEvent> e;
  (void)vumo::testing::wait_until([&] { return (e = b.rx->try_recv()).has_value(); }, bound, 5ms);
  return e;
}

TEST(GuiBillingBalance, RefreshesAtOnceThenEvery45sBackingOffTo360sAndOnlyWhileFocused) {
  StubControlPlane cp;
  cp.on("GET", "/orgs/o1/balance", StubReply{200, R"({"balance_cents":1250})"});
  Billing b;
  const Auth auth = signed_in();
  const auto t0 = Clock::now();
  refresh_balance(b, &auth, false, kLog, t0);
  EXPECT_FALSE(b.refresh_in_flight);  // unfocused: nothing, ever
  EXPECT_EQ(b.org_id, "o1");
  refresh_balance(b, &auth, true, kLog, t0);
  ASSERT_TRUE(b.refresh_in_flight);
  EXPECT_EQ(b.refresh_started_at, t0);
  auto loaded = next_event(b);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::get<ev::BalanceLoaded>(*loaded).balance_cents, 1250);
  b.refresh_in_flight = false;
  struct Step {
    uint32_t failures;
    std::chrono::seconds after;
    bool due;
  };
  for (const Step& s : std::vector<Step>{{0, 44s, false},
                                         {0, 45s, true},
                                         {1, 89s, false},
                                         {1, 90s, true},
                                         {3, 359s, false},
                                         {3, 360s, true},
                                         {40, 360s, true}}) {
    b.refresh_failures = s.failures;
    b.refresh_in_flight = false;
    const auto started = *b.refresh_started_at;
    refresh_balance(b, &auth, true, kLog, started + s.after);
    EXPECT_EQ(b.refresh_in_flight, s.due) << s.failures << " " << s.after.count();
    if (!s.due) continue;
    EXPECT_EQ(b.refresh_started_at, started + s.after);
    (void)next_event(b);
  }
  b.refresh_in_flight = false;
  refresh_balance(b, &auth, false, kLog, *b.refresh_started_at + 1h);
  EXPECT_FALSE(b.refresh_in_flight);
  EXPECT_EQ(balance_refresh_interval(2), 180s);
  EXPECT_EQ(balance_refresh_interval(UINT32_MAX), 360s);
  common::workers().stop_and_join(2s);
}

TEST(GuiBillingBalance, TheBalanceFollowsTheSessionAndItsSignOutLineIsPrintedOnce) {
  Billing b;
  Auth auth = signed_in("");
  // No org field, but the token carries an org claim.
  auth.session->access_jwt = "e30." + std::string("eyJvcmciOiJvOSJ9") + ".sig";  // {"org":"o9"}
  refresh_balance(b, &auth, false, kLog);
  EXPECT_EQ(b.org_id, "o9");
  record_balance(b, 700);
  captured.clear();
  Auth out;
  refresh_balance(b, &out, true, kLog);
  refresh_balance(b, &out, true, kLog);
  EXPECT_FALSE(b.balance_cents);
  EXPECT_FALSE(b.org_id);
  EXPECT_EQ(captured, std::vector<std::string>{"[billing] wallet balance dropped \u2014 signed out"});
  // Signed out again with nothing known: no line.
  refresh_balance(b, &auth, false, kLog);
  refresh_balance(b, &out, true, kLog);
  EXPECT_EQ(captured.size(), 1u);
}

TEST(GuiBillingBalance, BalanceAnswersAreReadAsIntegerCentsOnly) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {R"({"balance":1250})", 1250},
      {"1250", 1250},
      {R"({"balance_cents":-5,"balance":9})", -5},
      {R"({"balance_cents":1.5})", std::nullopt},
      {R"({"balance_cents":"12"})", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_wallet_balance(text), want) << text;
  StubControlPlane cp;
  cp.on("GET", "/orgs/x%2F..%2Fy/balance", StubReply{200, R"({"balance_cents":1.5})"});
  auto unreadable = run_balance_fetch_worker(cp.url(), "tok", "x/../y");
  EXPECT_EQ(std::get<ev::BalanceFailed>(unreadable).error, R"(unreadable /balance body: {"balance_cents":1.5})");
  cp.on("GET", "/orgs/o1/balance", StubReply{503, ""});
  EXPECT_EQ(std::get<ev::BalanceFailed>(run_balance_fetch_worker(cp.url(), "tok", "o1")).error,
            "HTTP 503 Service Unavailable");
  EXPECT_EQ(cp.seen_at("GET", "/orgs/o1/balance").at(0).headers.at("authorization"), "Bearer tok");
}

struct PollFixture {
  PollFixture() { conn.name = "demo"; }
  void poll() {
    BillingWorld w{publish, connect, registry, &conn, &auth, WatchPacing{}, &boxes};
    poll_billing(billing, status, w, kLog);
  }
  vumo::testing::TempDir dir;
  files::SwarmRegistryFile registry{dir.path() / "swarms.toml"};
  Billing billing;
  PublishStatus status;
  HostedBoxes boxes;
  common::PublishRequest publish;
  common::ConnectRequest connect;
  common::SwarmConnection conn;
  Auth auth = signed_in();
};

TEST(GuiBillingPoll, MessagesApplyInOrderAndAFundingWithRetryPublishesAgain) {
  PollFixture f;
  f.billing.tx.send(ev::NeedsFunds{});
  f.poll();
  EXPECT_EQ(f.billing.view, BillingView::AddCredits);
  EXPECT_EQ(f.billing.amount_text, "20");
  EXPECT_TRUE(f.billing.retry_publish);
  f.billing.tx.send(ev::Funded{2000, 2050, false});
  f.billing.tx.send(ev::BalanceFailed{"a"});
  f.billing.tx.send(ev::BalanceFailed{"b"});
  f.poll();
  EXPECT_EQ(f.billing.notice, "Charged $20.00 \u2014 balance $20.50");
  EXPECT_EQ(f.billing.view, BillingView::Closed);
  EXPECT_EQ(f.billing.refresh_failures, 2u);
  EXPECT_FALSE(f.publish.pending);
  f.billing.tx.send(ev::BalanceLoaded{1});
  f.billing.tx.send(ev::Funded{500, -500, true});
  f.poll();
  EXPECT_EQ(f.billing.refresh_failures, 0u);
  EXPECT_EQ(f.billing.balance_cents, -500);
  EXPECT_EQ(f.billing.notice, "Charged $5.00 \u2014 balance -$5.00. Retrying publish\u2026");
  EXPECT_TRUE(f.publish.pending);
  f.billing.tx.send(ev::NeedsBox{""});
  f.poll();
  EXPECT_EQ(f.billing.view, BillingView::ChooseBox);
  EXPECT_FALSE(f.billing.publish_swarm_file);
  f.billing.tx.send(ev::Failure{"nope"});
  f.poll();
  EXPECT_EQ(f.billing.error, "nope");
  EXPECT_EQ(f.status.band->state, BandState::Failed);
}

TEST(GuiBillingPoll, ALiveBoxIsRecordedAndConnectedOnlyOverHttps) {
  PollFixture f;
  f.billing.tx.send(ev::LaunchLive{"http://b-1.example.com"});
  f.poll();
  EXPECT_FALSE(f.connect.target);
  EXPECT_EQ(f.status.band->state, BandState::Failed);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "swarms.toml"));

  f.billing.tx.send(ev::LaunchLive{"https://b-42.boxes.example"});
  f.poll();
  ASSERT_TRUE(f.connect.target);
  EXPECT_EQ(std::get<common::RemoteTarget>(*f.connect.target),
            (common::RemoteTarget{"b-42", "https://b-42.boxes.example", false}));
  EXPECT_EQ(f.status.band->text, "Your swarm is live! Connecting to b-42\u2026");
  EXPECT_EQ(f.boxes.get(), std::vector<std::string>{"https://b-42.boxes.example"});
  // Read back from the file.
  auto reg = files::parse_swarm_registry(vumo::testing::read_text_file(f.dir.path() / "swarms.toml").value_or(""));
  ASSERT_TRUE(reg);
  const files::SwarmEntry* demo = nullptr;
  const files::SwarmEntry* box = nullptr;
  for (const auto& e : reg->swarm) {
    if (e.name == "demo") demo = &e;
    if (e.name == "b-42") box = &e;
  }
  ASSERT_TRUE(demo && box);
  EXPECT_EQ(demo->superseded_by, "b-42");
  EXPECT_TRUE(demo->superseded_at_epoch.has_value());
  EXPECT_EQ(box->kind, files::SwarmKind::Remote);
  EXPECT_EQ(box->published_from, "demo");
}

// Whether the stand-in opener ran exactly once, with `url` its one argument.
::testing::AssertionResult opened_once(const gui::testing::FakeOpener& opener, const std::string& url) {
  const size_t runs = opener.runs(1);
  if (runs == 1 && opener.text().find("argc=1\narg=" + url + "\n") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << runs << " run(s): " << opener.text();
}

TEST(GuiBillingWorkers, FundCheckoutAndSubscribeAnswersBecomeTheirMessages) {
  StubControlPlane cp;
  gui::testing::FakeOpener opener;
  const std::string base = cp.url();
  cp.on("POST", "/orgs/o1/fund", StubReply{200, R"({"charged_cents":2000})"});
  auto charged = std::get<fund_outcome::Charged>(fund_wallet(base, "tok", "o1", 2000));
  EXPECT_EQ(charged.balance_cents, 0);
  EXPECT_EQ(json::parse(cp.seen_at("POST", "/orgs/o1/fund")[0].body), (json{{"amount_cents", 2000}}));
  cp.on("POST", "/orgs/o1/fund", StubReply{402, R"({"code":"payment_failed","message":"card declined"})"});
  EXPECT_EQ(std::get<ev::PaymentFailed>(run_fund_worker(base, "tok", "o1", 2000, false)).message, "card declined");
  cp.on("POST", "/orgs/o1/fund", StubReply{402, ""});
  EXPECT_EQ(std::get<ev::PaymentFailed>(run_fund_worker(base, "tok", "o1", 2000, false)).message,
            "payment could not be completed");
  cp.on("POST", "/orgs/o1/fund", StubReply{500, ""});
  EXPECT_EQ(std::get<ev::Failure>(run_fund_worker(base, "tok", "o1", 1, false)).error,
            "fund failed (500 Internal Server Error)");
  // No card: the same worker opens a card checkout of the same amount; the page is https.
  cp.on("POST", "/orgs/o1/fund", StubReply{402, R"({"code":"no_card"})"});
  cp.on("POST", "/billing/checkout", StubReply{200, R"({"url":"https://pay.example/c/1?a=b;c"})"});
  EXPECT_TRUE(std::get<ev::CheckoutOpened>(run_fund_worker(base, "tok", "o1", 2500, true)).retry);
  EXPECT_EQ(json::parse(cp.seen_at("POST", "/billing/checkout")[0].body), (json{{"cents", 2500}}));
  EXPECT_TRUE(opened_once(opener, "https://pay.example/c/1?a=b;c"));
  // An http page from the control plane (even on loopback) or one without a
  // host is refused; a number is no url.
  for (const std::string url :
       {"http://127.0.0.1:9/pay", "http://pay.example/c", "file:///etc/passwd", "https:/no-host"}) {
    cp.on("POST", "/billing/checkout", StubReply{200, json{{"url", url}}.dump()});
    const auto refused = std::get<ev::Failure>(open_card_checkout(base, "tok", 2000, false));
    EXPECT_EQ(refused.error.rfind("could not open the browser: refusing ", 0), 0u) << refused.error;
  }
  cp.on("POST", "/billing/checkout", StubReply{200, R"({"url":5})"});
  EXPECT_EQ(std::get<ev::Failure>(open_card_checkout(base, "tok", 2000, false)).error, "checkout returned no url");
  // Subscribe: the board goes along when one was refused.
  EXPECT_EQ(json::parse(subscribe_body("2gb", std::string("agents = []"))),
            (json{{"tier", "2gb"}, {"template_ref", "desktop-publish"}, {"swarm_file", "agents = []"}}));
  EXPECT_EQ(json::parse(subscribe_body("2gb", std::string())), (json{{"tier", "2gb"}}));
  cp.on("POST", "/billing/subscribe", StubReply{503, ""});
  EXPECT_EQ(std::get<ev::Failure>(run_subscribe_worker(base, "tok", "4gb", std::nullopt)).error,
            "subscribe failed (503 Service Unavailable)");
  // Every open asked for has returned: once no opener runs, the refused
  // ones have left nothing.
  EXPECT_TRUE(opened_once(opener, "https://pay.example/c/1?a=b;c"));
  common::workers().stop_and_join(2s);
}

TEST(GuiBillingWorkers, AmountTextsBecomeCentsOrAreRefused) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {"20", 2000},
      {"  $20  ", 2000},
      {"$$20.5", 2050},
      {"20.005", 2001},
      {"$25", 2500},
      {" $$ 25 ", 2500},
      {"0.005", 1},
      {"0", std::nullopt},
      {"0.004", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"inf", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e3", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_amount_cents(text), want) << text;
  // The window refuses them with the org line and sends nothing.
  Billing b;
  b.amount_text = "abc";
  common::PublishRequest publish;
  apply_billing_requests(b, signed_in(), publish, BillingModalRequests{.add_credits = true}, kLog);
  EXPECT_EQ(b.error, "could not resolve your org \u2014 try signing in again");
  EXPECT_FALSE(b.busy);
}

// The body in a window of its own, for one frame.
BillingModalRequests body_frame(ui::HeadlessFrame& frame, const ui::InputFrame& in, Billing& b) {
  BillingModalRequests asked;
  frame.run(in, [&] {
    ui::in_window("modal", {20, 30}, {620, 420}, [&] { draw_billing_modal_body(billing_title(b.view), b, asked); });
  });
  return asked;
}

// Clicks across the window until `wanted` holds of a frame's requests;
// whether some click made it hold.
template <class Wanted>
bool click_until(Billing& b, Wanted wanted, BillingModalRequests* got = nullptr) {
  ui::HeadlessFrame frame;
  (void)body_frame(frame, {}, b);
  for (float y = 34; y < 440; y += 5) {
    for (float x = 24; x < 620; x += 9) {
      ui::InputFrame in;
      in.mouse_x = x;
      in.mouse_y = y;
      in.mouse_down[0] = true;
      (void)body_frame(frame, in, b);
      in.mouse_down[0] = false;
      auto asked = body_frame(frame, in, b);
      if (wanted(asked)) {
        if (got != nullptr) *got = asked;
        return true;
      }
    }
  }
  return false;
}

TEST(GuiBillingModal, AddCreditsFundsTheWalletAndIsOffWhileBusyOrInvalid) {
  StubControlPlane cp;
  cp.on("POST", "/orgs/o1/fund", StubReply{200, R"({"charged_cents":2500,"balance_cents":3000})"});
  PollFixture f;
  f.billing.view = BillingView::AddCredits;
  f.billing.amount_text = "$25";
  f.billing.busy = true;
  EXPECT_FALSE(click_until(f.billing, [](const auto& a) { return a.add_credits || a.close; }));
  f.billing.busy = false;
  f.billing.amount_text = "0.004";
  EXPECT_FALSE(click_until(f.billing, [](const auto& a) { return a.add_credits; }));
  f.billing.amount_text = "$25";
  ASSERT_TRUE(click_until(f.billing, [](const auto& a) { return a.add_credits; }));
  apply_billing_requests(f.billing, f.auth, f.publish, BillingModalRequests{.add_credits = true}, kLog);
  EXPECT_EQ(f.billing.notice, "charging $25.00\u2026");
  EXPECT_TRUE(f.billing.busy);
  for (int i = 0; i < 300 && f.billing.busy; ++i) {
    f.poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(json::parse(cp.seen_at("POST", "/orgs/o1/fund").at(0).body), (json{{"amount_cents", 2500}}));
  EXPECT_EQ(f.billing.balance_cents, 3000);
  EXPECT_EQ(f.billing.view, BillingView::Closed);
}

TEST(GuiBillingModal, ChoosingABoxSubscribesWithTheRefusedBoardAndStartsTheBoxWatch) {
  StubControlPlane cp;
  gui::testing::FakeOpener opener;
  cp.on("POST", "/billing/subscribe", StubReply{200, R"({"url":"https://pay.example/sub/4gb"})"});
  cp.on("GET", "/me/provisions", StubReply{200, "[]"});
  PollFixture f;
  f.billing.tx.send(ev::NeedsBox{"agents = []"});
  f.poll();
  BillingModalRequests asked;
  ASSERT_TRUE(click_until(
      f.billing, [](const auto& a) { return a.chosen_tier.has_value(); }, &asked));
  EXPECT_EQ(asked.chosen_tier, "4gb");  // the first plan lies above the second
  apply_billing_requests(f.billing, f.auth, f.publish, asked, kLog);
  EXPECT_EQ(f.billing.notice, "opening 4gb subscription checkout\u2026");
  for (int i = 0; i < 300 && f.billing.busy; ++i) {
    f.poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(json::parse(cp.seen_at("POST", "/billing/subscribe").at(0).body),
            (json{{"tier", "4gb"}, {"template_ref", "desktop-publish"}, {"swarm_file", "agents = []"}}));
  EXPECT_TRUE(opened_once(opener, "https://pay.example/sub/4gb"));
  EXPECT_EQ(f.billing.view, BillingView::BillingSummary);
  // The box watch asks for the baseline of the operator's provisions.
  for (int i = 0; i < 300 && cp.count("GET", "/me/provisions") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(cp.count("GET", "/me/provisions"), 1u);
  f.poll();
  EXPECT_EQ(f.status.band->text.rfind("Waiting for checkout", 0), 0u);
  common::workers().stop_and_join(2s);
}

TEST(GuiBillingModal, ARefusedPublishGoesThroughTheCardCheckoutToRetryPublish) {
  StubControlPlane cp;
  gui::testing::FakeOpener opener;
  cp.on("POST", "/orgs/o1/fund", StubReply{402, R"({"code":"add_card"})"});
  cp.on("POST", "/billing/checkout", StubReply{200, R"({"url":"https://pay.example/card"})"});
  PollFixture f;
  f.billing.tx.send(ev::NeedsFunds{});
  f.poll();
  ASSERT_TRUE(click_until(f.billing, [](const auto& a) { return a.add_credits; }));
  apply_billing_requests(f.billing, f.auth, f.publish, BillingModalRequests{.add_credits = true}, kLog);
  for (int i = 0; i < 300 && f.billing.busy; ++i) {
    f.poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(json::parse(cp.seen_at("POST", "/billing/checkout").at(0).body), (json{{"cents", 2000}}));
  EXPECT_TRUE(opened_once(opener, "https://pay.example/card"));
  ASSERT_EQ(f.billing.view, BillingView::BillingSummary);
  EXPECT_EQ(f.billing.notice, "Complete checkout in your browser, then Retry publish.");
  BillingModalRequests asked;
  ASSERT_TRUE(click_until(
      f.billing, [](const auto& a) { return a.retry_publish; }, &asked));
  apply_billing_requests(f.billing, f.auth, f.publish, asked, kLog);
  EXPECT_TRUE(f.publish.pending);
  EXPECT_EQ(f.billing.view, BillingView::Closed);
  // Without a refused publish there is no retry to offer, and "Close" stays on while busy.
  f.billing.view = BillingView::BillingSummary;
  f.billing.retry_publish = false;
  f.billing.busy = true;
  EXPECT_FALSE(click_until(f.billing, [](const auto& a) { return a.retry_publish || a.reopen_checkout; }));
  EXPECT_TRUE(click_until(f.billing, [](const auto& a) { return a.close; }));
  common::workers().stop_and_join(2s);
}

TEST(GuiBillingModal, TheLegacyCheckoutIsOfferedOnlyForARefusedPublishAndTheWindowClosesSignedOut) {
  Billing b;
  b.view = BillingView::ChooseBox;
  EXPECT_FALSE(click_until(b, [](const auto& a) { return a.reopen_checkout; }));
  BillingModalRequests asked;
  ASSERT_TRUE(click_until(
      b, [](const auto& a) { return a.chosen_tier == "2gb"; }, &asked));
  b.retry_publish = true;
  EXPECT_TRUE(click_until(b, [](const auto& a) { return a.reopen_checkout; }));
  b.busy = true;
  EXPECT_FALSE(click_until(b, [](const auto& a) { return a.reopen_checkout || a.chosen_tier || a.close; }));
  common::PublishRequest publish;
  draw_billing(b, Auth{}, publish, kLog);
  EXPECT_EQ(b.view, BillingView::Closed);
  b.busy = false;
  apply_billing_requests(b, Auth{}, publish, BillingModalRequests{.chosen_tier = "4gb"}, kLog);
  EXPECT_EQ(b.error, "sign in to subscribe");
  EXPECT_FALSE(b.busy);
}

}  // namespace
}  // namespace vumo::gui::account
