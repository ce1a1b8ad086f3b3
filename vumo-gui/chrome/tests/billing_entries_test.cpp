// The top bar's billing entries on a world with Billing: the add-credits
// page with a fresh amount and a balance fetch at once, the card checkout
// and the box tiers; signed out they are refused and change nothing.
#include <gtest/gtest.h>

#include <thread>

#include "scoped_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/chrome/chrome.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/common/workers.hpp"
#include "wait_until.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;

TEST(GuiBillingEntries, TheTopBarOpensTheBillingPagesAndStartsTheirRequests) {
  gui::testing::StubHttpServer stub;
  stub.on("GET", "/orgs/o1/balance", {200, R"({"balance_cents":420})"});
  stub.on("POST", "/billing/checkout", {503, ""});
  stub.start();
  vumo::testing::ScopedEnv env;
  env.set("JAXO_AUTH_BASE", stub.url());
  ecs::World world;
  std::vector<std::string> err;
  world.insert_resource(ChromeOut{[&](const std::string& l) { err.push_back(l); }, [](const std::string&) {}});
  world.init_resource<account::Auth>();
  auto& billing = world.init_resource<account::Billing>();
  apply_chrome_action(world, action::AddCredits{});
  EXPECT_EQ(billing.view, account::BillingView::Closed);
  EXPECT_EQ(err, std::vector<std::string>{"[billing] ignored \u2014 not signed in"});

  account::AuthSession s;
  s.access_jwt = "jwt-1";
  s.org = "o1";
  world.get_resource<account::Auth>()->session = s;
  billing.amount_text = "7";
  apply_chrome_action(world, action::AddCredits{});
  EXPECT_EQ(billing.view, account::BillingView::AddCredits);
  EXPECT_EQ(billing.amount_text, "20");
  EXPECT_TRUE(billing.refresh_in_flight);
  auto loaded = [&] {
    std::optional<account::BillingEvent> e;
    (void)vumo::testing::wait_until([&] { return (e = billing.rx->try_recv()).has_value(); }, 3s);
    return e;
  };
  auto balance = loaded();
  ASSERT_TRUE(balance);
  EXPECT_EQ(std::get<account::billing_event::BalanceLoaded>(*balance).balance_cents, 420);

  // The wallet chip reads the balance the billing room keeps.
  EXPECT_FALSE(wallet_reading(world)->balance_cents);
  account::record_balance(billing, 420);
  EXPECT_EQ(wallet_reading(world)->balance_cents, 420);
  EXPECT_TRUE(wallet_reading(world)->refreshed_at);

  apply_chrome_action(world, action::AddCard{});
  EXPECT_TRUE(billing.busy);
  auto failed = loaded();
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<account::billing_event::Failure>(*failed).error, "checkout failed (503 Service Unavailable)");

  billing.publish_swarm_file = "agents = []";
  apply_chrome_action(world, action::BoxPlan{});
  EXPECT_EQ(billing.view, account::BillingView::ChooseBox);
  EXPECT_FALSE(billing.busy);
  EXPECT_FALSE(billing.publish_swarm_file);
  common::workers().stop_and_join(2s);
}

}  // namespace
}  // namespace vumo::gui::chrome
