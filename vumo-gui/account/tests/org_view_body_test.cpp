// The org view's body: the auto-refill line for every row of its table,
// charge rows from time stamps with and without "T", token counts grouped by
// thousands while money is not, amounts that cannot be shown as a dash, and
// in a headless frame the close control and the Retry that a running load
// switches off.
#include <gtest/gtest.h>

#include <limits>

#include "vumo/gui/account/org_wallet.hpp"
#include "vumo/gui/account/org_view_body.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::account {
namespace {

using ui::at;

using account::AutoRefillSettings;
using account::ChargeRecord;

constexpr ui::Rgba8 kGreen{0, 229, 143, 255}, kGrey{136, 136, 136, 255};

TEST(GuiBilling, TheAutoRefillLineFollowsEveryRowOfItsTable) {
  const std::string off = "Auto-refill is off \u2014 the wallet only grows when you add credits yourself.";
  const std::string both = "Auto-refill is on \u2014 adds $20.00 of wallet credit when the balance drops below $5.00";
  const struct {
    AutoRefillSettings refill;
    ToneText want;
  } rows[] = {
      {{false, 500, 2000, true, {}}, {off, kGrey}},
      {{false, std::nullopt, std::nullopt, false, {}}, {off, kGrey}},
      {{true, 500, 2000, true, {}}, {both + ".", kGreen}},
      {{true, 500, 2000, std::nullopt, {}}, {both + ".", kGreen}},
      {{true, 500, std::nullopt, true, {}}, {"Auto-refill is on.", kGreen}},
      {{true, std::nullopt, std::nullopt, std::nullopt, {}}, {"Auto-refill is on.", kGreen}},
      {{true, 500, 2000, false, {}}, {both + ", once a card is on file.", kGreen}},
      {{true, std::nullopt, 2000, false, {}}, {"Auto-refill is on, once a card is on file.", kGreen}},
  };
  for (const auto& r : rows) EXPECT_EQ(auto_refill_line(r.refill), r.want) << r.want.text;
}

TEST(GuiBilling, ChargeRowsShowTheDateBeforeTAndGroupTokenCounts) {
  const struct {
    ChargeRecord charge;
    ChargeRowTexts want;
  } rows[] = {
      {{1234, "claude-opus", 1234567, 999, "2025-03-01T10:00:00Z", {}},
       {"2025-03-01", "claude-opus", "1,234,567 in / 999 out", "$12.34"}},
      {{5, "m", 0, 1000, "2025-03-01", {}}, {"2025-03-01", "m", "0 in / 1,000 out", "$0.05"}},
      {{0, "", -1234, 12, "", {}}, {"", "", "-1,234 in / 12 out", "$0.00"}},
  };
  for (const auto& r : rows) EXPECT_EQ(charge_row_texts(r.charge), r.want) << r.charge.ts;
  EXPECT_EQ(format_token_count(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808");
  EXPECT_EQ(format_token_count(100), "100");
}

TEST(GuiBilling, AmountsPastSixtyFourBitsOrNegativeWhereOnlyABalanceMayBeShowADashAndALine) {
  auto balance = account::parse_balance_record(
      R"({"balance_cents":18446744073709551615,"deposits_cents":-100,"charges_cents":1e30})");
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->unreadable, (std::vector<std::string>{"balance_cents", "charges_cents"}));
  EXPECT_EQ(account::wallet_amount_text(balance->balance_cents, true, true), "\u2014");
  EXPECT_EQ(account::wallet_amount_text(-5, false, true), "-$0.05");  // a balance may be negative
  EXPECT_EQ(account::wallet_amount_text(-5, false, false), "\u2014");

  auto charges = account::parse_charge_list(
      R"([{"charge_cents":9223372036854775808,"model":"big","ts":"t1"},{"charge_cents":-3,"model":"neg","ts":"t2"}])");
  ASSERT_TRUE(charges);
  ASSERT_EQ(charges->size(), 2u);
  EXPECT_EQ(charge_row_texts((*charges)[0]).amount, "\u2014");
  EXPECT_EQ(charge_row_texts((*charges)[1]).amount, "\u2014");
  auto refill = account::parse_auto_refill(R"({"enabled":true,"threshold_cents":-1,"amount_cents":2000})");
  ASSERT_TRUE(refill);
  EXPECT_EQ(auto_refill_line(*refill).text,
            "Auto-refill is on \u2014 adds $20.00 of wallet credit when the balance drops below \u2014.");

  account::CreditsLoaded loaded;
  loaded.balance = *balance;
  loaded.auto_refill = *refill;
  loaded.charges = *charges;
  const auto lines = account::unshown_amount_lines(loaded);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "balance `balance_cents` does not fit in 64 bits; shown as \u2014");
  EXPECT_EQ(lines[2], "balance `deposits_cents` is negative (-100); shown as \u2014");
  EXPECT_EQ(lines[3], "auto-refill `threshold_cents` is negative (-1); shown as \u2014");
  EXPECT_EQ(lines[5], "charge of neg at t2 `charge_cents` is negative (-3); shown as \u2014");
}

// What clicks anywhere over the body report, the body drawn in the org
// view's own window.
OrgViewRequests clicks_over(const account::OrgView& view) {
  ui::HeadlessFrame frame;
  auto draw = [&] { return account::draw_org_view_window(view); };
  OrgViewRequests seen;
  for (float y = 32; y < 470; y += 4) {
    for (float x = 340; x < 700; x += 6) {
      frame.run(at(x, y, true), draw);
      const OrgViewRequests r = frame.run(at(x, y), draw);
      frame.run(ui::InputFrame{}, draw);
      seen.close |= r.close;
      seen.refresh_credits |= r.refresh_credits;
      seen.refresh_swarms |= r.refresh_swarms;
    }
  }
  return seen;
}

TEST(GuiOrgViewBody, RetryAsksForItsOwnSectionAndIsSwitchedOffWhileThatSectionLoads) {
  account::OrgView view;
  view.charges_error = "/orgs/o1/charges failed (500 Internal Server Error)";
  view.swarms_error = "sign in to see your swarms";
  OrgViewRequests idle = clicks_over(view);
  EXPECT_TRUE(idle.close);
  EXPECT_TRUE(idle.refresh_credits);
  EXPECT_TRUE(idle.refresh_swarms);

  view.swarms_loading = true;
  OrgViewRequests loading = clicks_over(view);
  EXPECT_TRUE(loading.refresh_credits);
  EXPECT_FALSE(loading.refresh_swarms);

  // With rows held and no error there is nothing to retry.
  view = account::OrgView{};
  view.balance = account::BalanceRecord{-5, 100, 20, {}};
  view.charges = {{12, "m", 1, 2, "2025-03-01T00:00:00Z", {}}};
  view.swarms = {{"alpha", std::nullopt, std::nullopt, std::nullopt}};
  OrgViewRequests calm = clicks_over(view);
  EXPECT_TRUE(calm.close);
  EXPECT_FALSE(calm.refresh_credits || calm.refresh_swarms);
}

}  // namespace
}  // namespace vumo::gui::account
