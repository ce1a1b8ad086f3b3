// The billing window's body and the system that shows it and starts the
// request each of its buttons asks for.
#include "vumo/gui/account/billing_modal.hpp"

#include <fmt/format.h>

#include "billing_workers.hpp"
#include "vumo/gui/account/money.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

namespace ev = billing_event;

constexpr float kModalMargin = 14;

// Runs `work` on a worker with the control plane's base; its message goes on the channel.
template <class Work>
void start_billing_worker(const Billing& billing, const char* name, Work work) {
  common::spawn_worker(name, [tx = billing.tx, base = auth_base_url(), work = std::move(work)](std::stop_token) {
    if (!base) return (void)tx.send(ev::Failure{base.error()});
    (void)tx.send(work(*base));
  });
}

void start_checkout(Billing& billing, const std::string& token, bool retry) {
  start_billing_worker(billing, "gui-checkout", [token, retry](const std::string& base) {
    return open_card_checkout(base, token, kCardCheckoutCents, retry);
  });
}

void draw_add_credits(Billing& b, bool idle, BillingModalRequests& asked) {
  if (b.balance_cents) ui::text("current balance: " + money_text(*b.balance_cents), theme::kTextMuted, 11);
  ui::text("$", theme::kTextBright, 13);
  ui::same_line();
  ui::FieldOptions look;
  look.width = 90;
  (void)ui::text_field("##billing-amount", b.amount_text, look);
  ui::same_line();
  ui::text("in credits", theme::kTextMuted, 10);
  const bool amount_ok = parse_amount_cents(b.amount_text).has_value();
  if (ui::sized_button("Add credits", {.points = 13, .enabled = idle && amount_ok})) asked.add_credits = true;
  ui::same_line();
  if (ui::sized_button("Cancel", {.points = 13, .enabled = idle})) asked.close = true;
}

void draw_checkout_opened(const Billing& b, bool idle, BillingModalRequests& asked) {
  ui::text("A Stripe Checkout page was opened in your browser.\nAdd a card and complete payment there.", theme::kText,
           12);
  if (b.retry_publish) {
    if (ui::sized_button("Retry publish", {.points = 13, .enabled = idle})) asked.retry_publish = true;
    ui::same_line();
  }
  if (ui::sized_button("Open checkout again", {.points = 13, .enabled = idle})) asked.reopen_checkout = true;
  ui::same_line();
  if (ui::sized_button("Close", {.points = 13, .enabled = true})) asked.close = true;
}

void draw_choose_box(const Billing& b, bool idle, BillingModalRequests& asked) {
  ui::text("A box is a monthly subscription. Tokens are billed as you use them.", theme::kTextMuted, 11);
  for (const BoxPlan& plan : box_plans) {
    const std::string label = fmt::format("{}  \u2014  {}/mo", plan.name, money_text(plan.monthly_cents));
    if (ui::sized_button(label, {.points = 13, .size = {272, 30}, .enabled = idle}))
      asked.chosen_tier = std::string(plan.id);
    ui::hover_tooltip(plan.description);
    ui::text(plan.description, theme::kTextMuted, 10);
  }
  ui::text(b.publish_swarm_file
               ? "Your CURRENT BOARD boots on the new box\nautomatically once payment completes."
               : "The box starts with the default starter swarm.\n(Publish with a board open to launch "
                 "that board.)",
           theme::kTextMuted, 10);
  if (b.retry_publish) {
    if (ui::sized_button("one-time $20 instead (legacy)", {.points = 11, .enabled = idle}))
      asked.reopen_checkout = true;
    ui::hover_tooltip("Legacy prepaid flow: add a card + $20 credit, then retry publish");
    ui::same_line();
  }
  if (ui::sized_button("Cancel", {.points = 13, .enabled = idle})) asked.close = true;
}

}  // namespace

std::string_view billing_title(BillingView view) {
  switch (view) {
    case BillingView::AddCredits:
      return "ADD CREDITS";
    case BillingView::BillingSummary:
      return "BILLING";
    case BillingView::ChooseBox:
      return "CHOOSE YOUR BOX";
    case BillingView::Closed:
      break;
  }
  return "";
}

void draw_billing_modal_body(std::string_view title, Billing& billing, BillingModalRequests& asked) {
  ui::text(title, theme::kAccentText, 14);
  ui::separator();
  const bool idle = !billing.busy;
  switch (billing.view) {
    case BillingView::AddCredits:
      draw_add_credits(billing, idle, asked);
      break;
    case BillingView::BillingSummary:
      draw_checkout_opened(billing, idle, asked);
      break;
    case BillingView::ChooseBox:
      draw_choose_box(billing, idle, asked);
      break;
    case BillingView::Closed:
      break;
  }
  if (billing.busy) {
    ui::spinner(theme::kTextMuted, 11);
    ui::same_line();
    ui::text("working\u2026", theme::kTextMuted, 11);
  }
  if (billing.notice) ui::text(*billing.notice, theme::kOkBright, 11);
  if (billing.error) ui::text(*billing.error, theme::kError, 11);
}

void apply_billing_requests(Billing& b, const Auth& auth, common::PublishRequest& publish,
                            const BillingModalRequests& asked, const base::Log& log) {
  const std::string token = auth.session ? auth.session->access_jwt : std::string();
  if (asked.close) {
    b.view = BillingView::Closed;
    b.error.reset();
  }
  if (asked.add_credits) {
    const auto org = auth.session ? resolve_org_id(*auth.session) : std::nullopt;
    const auto cents = parse_amount_cents(b.amount_text);
    if (org && cents) {
      b.busy = true;
      b.error.reset();
      b.notice = fmt::format("charging {}\u2026", money_text(*cents));
      start_billing_worker(b, "gui-fund",
                           [token, org = *org, cents = *cents, retry = b.retry_publish](const std::string& base) {
                             return run_fund_worker(base, token, org, cents, retry);
                           });
    } else {
      b.error = "could not resolve your org \u2014 try signing in again";
    }
  }
  if (asked.reopen_checkout) {
    b.busy = true;
    b.error.reset();
    b.notice = "opening checkout\u2026";
    start_checkout(b, token, b.retry_publish);
  }
  if (asked.retry_publish) {
    publish.pending = true;
    b.view = BillingView::Closed;
    b.notice = "retrying publish\u2026";
    log.info("[billing] retrying publish");
  }
  if (asked.chosen_tier && !auth.session) {
    b.error = "sign in to subscribe";
  } else if (asked.chosen_tier) {
    b.busy = true;
    b.error.reset();
    b.notice = fmt::format("opening {} subscription checkout\u2026", *asked.chosen_tier);
    start_billing_worker(b, "gui-subscribe",
                         [token, tier = *asked.chosen_tier, file = b.publish_swarm_file](const std::string& base) {
                           return run_subscribe_worker(base, token, tier, file);
                         });
  }
}

void draw_billing(Billing& billing, const Auth& auth, common::PublishRequest& publish, const base::Log& log) {
  if (billing.view == BillingView::Closed) return;
  if (!auth.session) {
    billing.view = BillingView::Closed;
    return;
  }
  if (!ui::frame_in_progress()) return;
  BillingModalRequests asked;
  {
    const ui::Vec2 display = ui::display_size();
    ui::AreaStyle style{theme::kSurface, theme::kAccent, kModalMargin};
    ui::Area area("billing-modal", {display.x / 2 - 170, display.y / 4}, {0, 0}, style, false,
                  ui::AreaFrame{1, ui::Vec2{kModalMargin, kModalMargin}, std::nullopt, 1});
    draw_billing_modal_body(billing_title(billing.view), billing, asked);
  }
  apply_billing_requests(billing, auth, publish, asked, log);
}

void draw_billing_system(ecs::World& world) {
  auto* billing = world.get_resource<Billing>();
  const auto* auth = world.get_resource<Auth>();
  if (billing == nullptr || auth == nullptr) return;
  draw_billing(*billing, *auth, world.init_resource<common::PublishRequest>(), billing_log(world));
}

void open_add_credits(Billing& billing, const Auth& auth) {
  billing.view = BillingView::AddCredits;
  billing.amount_text = "20";
  billing.retry_publish = false;
  billing.error.reset();
  billing.notice.reset();
  if (!auth.session) return;
  if (auto org = resolve_org_id(*auth.session)) spawn_control_plane_request(billing, auth.session->access_jwt, *org);
}

void start_card_checkout(Billing& billing, const Auth& auth) {
  if (!auth.session) return;
  billing.busy = true;
  billing.error.reset();
  billing.notice = "opening checkout in your browser\u2026";
  start_checkout(billing, auth.session->access_jwt, false);
}

void open_choose_box(Billing& billing) {
  billing.view = BillingView::ChooseBox;
  billing.retry_publish = false;
  billing.busy = false;
  billing.publish_swarm_file.reset();
  billing.notice.reset();
  billing.error.reset();
}

}  // namespace vumo::gui::account
