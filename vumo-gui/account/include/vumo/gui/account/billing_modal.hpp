#pragma once
// The billing window: adding credits to the organisation's wallet, the card
// checkout, the monthly box subscription and the retry of a refused
// publish. The body draws one page of `Billing` and returns what was asked
// for; draw_billing acts on it by starting a worker, whose one message comes
// back through poll_billing (billing.hpp).
//
//   BillingModalRequests asked;
//   draw_billing_modal_body("ADD CREDITS", billing, asked);
//   apply_billing_requests(billing, auth, publish, asked);
//
// Payment pages from the control plane open in the browser only when they
// are https, and never through a shell.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::account {

// The card checkout that the top bar and the window open adds this much.
inline constexpr int64_t kCardCheckoutCents = 2000;

struct BoxPlan {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  int64_t monthly_cents = 0;
};
inline constexpr std::array<BoxPlan, 2> box_plans{{
    {"4gb", "4GB BOX", "4GB RAM \u00b7 runs bigger swarms", 10000},
    {"2gb", "2GB BOX", "2GB RAM + 2GB swap \u00b7 starter", 5000},
}};

struct BillingModalRequests {
  bool add_credits = false;
  bool reopen_checkout = false;
  bool retry_publish = false;
  bool close = false;
  std::optional<std::string> chosen_tier{};
};

// The amount text in cents: trimmed, leading "$"s dropped, trimmed again, a
// plain decimal number (rounded to the cent, halves away from zero) of at
// least one cent; none otherwise ("0.004", "-5", "inf", "abc", "").
std::optional<int64_t> parse_amount_cents(std::string_view text);

// The window's title for its page ("ADD CREDITS", "BILLING", "CHOOSE YOUR BOX").
std::string_view billing_title(BillingView view);

void draw_billing_modal_body(std::string_view title, Billing& billing, BillingModalRequests& asked);

// ---- the requests ---------------------------------------------------------

namespace fund_outcome {
struct Charged {
  int64_t charged_cents = 0;
  int64_t balance_cents = 0;
};
struct NeedsCard {};
struct Refused {
  std::string message;
};
struct RequestFailed {
  std::string error;
};
}  // namespace fund_outcome
using FundOutcome =
    std::variant<fund_outcome::Charged, fund_outcome::NeedsCard, fund_outcome::Refused, fund_outcome::RequestFailed>;

// POST {base}/orgs/{org}/fund.
FundOutcome fund_wallet(const std::string& base, const std::string& token, const std::string& org_id, int64_t cents);
// POST {base}/billing/checkout, then the page in the browser: CheckoutOpened
// or Failure.
BillingEvent open_card_checkout(const std::string& base, const std::string& token, int64_t cents, bool retry);
std::string subscribe_body(std::string_view tier, const std::optional<std::string>& swarm_file);
// POST {base}/billing/subscribe, then the page: SubscriptionCheckoutOpened or Failure.
BillingEvent run_subscribe_worker(const std::string& base, const std::string& token, const std::string& tier,
                                  const std::optional<std::string>& swarm_file);
// The fund request; a missing card goes on to a card checkout of the same amount.
BillingEvent run_fund_worker(const std::string& base, const std::string& token, const std::string& org_id,
                             int64_t cents, bool retry);

// ---- the window and the top bar's entries --------------------------------

// Acts on the body's requests, in the order close, add credits, checkout,
// retry publish, tier.
void apply_billing_requests(Billing& billing, const Auth& auth, common::PublishRequest& publish,
                            const BillingModalRequests& asked, const base::Log& log);

// One UI pass: closes the window when signed out, else draws the
// "billing-modal" window and applies its requests.
void draw_billing(Billing& billing, const Auth& auth, common::PublishRequest& publish, const base::Log& log);
void draw_billing_system(ecs::World& world);

// The top bar: the add-credits page with a fresh amount and a balance fetch
// at once; the card checkout; the box tiers.
void open_add_credits(Billing& billing, const Auth& auth);
void start_card_checkout(Billing& billing, const Auth& auth);
void open_choose_box(Billing& billing);

}  // namespace vumo::gui::account
