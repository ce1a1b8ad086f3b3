#include "vumo/gui/account/billing.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "billing_workers.hpp"
#include "json_fields.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/money.hpp"
#include "vumo/gui/account/publish.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::account {
namespace {

namespace ev = billing_event;
using Clock = std::chrono::steady_clock;

void reset_balance_state(Billing& b) {
  b.balance_cents.reset();
  b.balance_updated_at.reset();
  b.refresh_started_at.reset();
  b.refresh_failures = 0;
}

// Applies the billing side of one message; true when it asks for the
// publish again.
bool apply_billing_side(Billing& b, const BillingEvent& event, const base::Log& log) {
  if (std::holds_alternative<ev::NeedsFunds>(event)) {
    b.retry_publish = true;
    b.busy = false;
    b.view = BillingView::AddCredits;
    b.error.reset();
    b.amount_text = "20";
    b.notice = "Publish needs a funded balance. Add credits to launch.";
    log.info("[billing] publish blocked: add credits to launch");
  } else if (const auto* box = std::get_if<ev::NeedsBox>(&event)) {
    b.retry_publish = true;
    b.busy = false;
    b.publish_swarm_file = box->swarm_file.empty() ? std::nullopt : std::optional(box->swarm_file);
    b.view = BillingView::ChooseBox;
    b.error.reset();
    b.notice = "Publishing needs a box. Pick a monthly tier to launch one.";
    log.info("[billing] publish blocked: choose a box tier");
  } else if (const auto* sub = std::get_if<ev::SubscriptionCheckoutOpened>(&event)) {
    b.retry_publish = false;
    b.busy = false;
    b.view = BillingView::BillingSummary;
    b.error.reset();
    b.notice = fmt::format(
        "Complete the {} subscription checkout in your browser.\nYour box provisions automatically once payment "
        "completes.",
        sub->tier);
    log.info("[billing] subscription checkout ({}) opened in your browser", sub->tier);
  } else if (const auto* opened = std::get_if<ev::CheckoutOpened>(&event)) {
    b.busy = false;
    b.retry_publish = opened->retry;
    b.view = BillingView::BillingSummary;
    b.error.reset();
    b.notice = opened->retry ? "Complete checkout in your browser, then Retry publish."
                             : "Complete checkout in your browser to add a card.";
    log.info("[billing] checkout opened in your browser");
  } else if (const auto* funded = std::get_if<ev::Funded>(&event)) {
    b.busy = false;
    b.error.reset();
    const std::string summary = fmt::format("Charged {} \u2014 balance {}", money_text(funded->charged_cents),
                                            money_text(funded->balance_cents));
    record_balance(b, funded->balance_cents);
    b.view = BillingView::Closed;
    if (funded->retry) {
      b.notice = summary + ". Retrying publish\u2026";
      log.info("[billing] funded \u2014 retrying publish");
      return true;
    }
    b.notice = summary;
    log.info("[billing] {}", summary);
  } else if (const auto* failed = std::get_if<ev::PaymentFailed>(&event)) {
    b.busy = false;
    b.view = BillingView::AddCredits;
    b.error = "Payment failed: " + failed->message;
    log.error("[billing] payment failed: {}", failed->message);
  } else if (const auto* loaded = std::get_if<ev::BalanceLoaded>(&event)) {
    b.refresh_in_flight = false;
    record_balance(b, loaded->balance_cents);
  } else if (const auto* refresh = std::get_if<ev::BalanceFailed>(&event)) {
    b.refresh_in_flight = false;
    if (b.refresh_failures < std::numeric_limits<uint32_t>::max()) ++b.refresh_failures;
    log.error("[billing] wallet balance refresh failed ({} in a row): {} \u2014 keeping the last known balance",
              b.refresh_failures, refresh->error);
  } else if (const auto* failure = std::get_if<ev::Failure>(&event)) {
    b.busy = false;
    log.error("[billing] {}", failure->error);
    b.error = failure->error;
  }
  return false;
}

}  // namespace

std::optional<std::string> billing_access_token(const Auth* auth) {
  if (auth == nullptr || !auth->session || auth->session->access_jwt.empty()) return std::nullopt;
  return auth->session->access_jwt;
}

std::optional<int64_t> parse_wallet_balance(std::string_view text) {
  auto doc = json_fields::parse_answer(text, "/balance");
  if (!doc) return std::nullopt;
  if (auto v = json_fields::integer(*doc, "balance_cents")) return v;
  if (auto v = json_fields::integer(*doc, "balance")) return v;
  // The bare number: wrapped so the one reader of integers applies.
  return json_fields::integer(nlohmann::json{{"v", *doc}}, "v");
}

BillingEvent run_balance_fetch_worker(const std::string& base, const std::string& token, const std::string& org_id) {
  auto answer = control_request("GET", base + "/orgs/" + path_segment(org_id) + "/balance", token, std::nullopt);
  if (!answer) return ev::BalanceFailed{transport_text(answer.error())};
  if (answer->status < 200 || answer->status > 299)
    return ev::BalanceFailed{"HTTP " + common::status_with_reason(answer->status)};
  if (auto cents = parse_wallet_balance(answer->body)) return ev::BalanceLoaded{*cents};
  return ev::BalanceFailed{"unreadable /balance body: " + shorten_error_body(answer->body)};
}

void spawn_control_plane_request(Billing& billing, const std::string& token, const std::string& org_id,
                                 Clock::time_point now) {
  billing.refresh_in_flight = true;
  billing.refresh_started_at = now;
  auto base = auth_base_url();
  common::spawn_worker("gui-balance", [tx = billing.tx, base = std::move(base), token, org_id](std::stop_token) {
    if (!base) return (void)tx.send(ev::BalanceFailed{base.error()});
    (void)tx.send(run_balance_fetch_worker(*base, token, org_id));
  });
}

std::chrono::seconds balance_refresh_interval(uint32_t failures) {
  const uint64_t doubled = uint64_t{45} << std::min<uint32_t>(failures, 16);
  return std::chrono::seconds(std::min<uint64_t>(doubled, 360));
}

void refresh_balance(Billing& b, const Auth* auth, bool focused, const base::Log& log, Clock::time_point now) {
  if (auth == nullptr) return;
  if (!auth->session) {
    if (!b.org_id) return;
    b.org_id.reset();
    const bool known = b.balance_cents.has_value();
    reset_balance_state(b);
    if (known) log.info("[billing] wallet balance dropped \u2014 signed out");
    return;
  }
  if (b.org_id != auth->session->org) {
    auto org = resolve_org_id(*auth->session);
    if (org != b.org_id) {
      b.org_id = std::move(org);
      const bool known = b.balance_cents.has_value();
      reset_balance_state(b);
      if (known) log.info("[billing] wallet balance dropped \u2014 the session's org changed");
    }
  }
  if (!b.org_id || !focused || b.refresh_in_flight) return;
  if (b.refresh_started_at) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *b.refresh_started_at);
    if (elapsed < balance_refresh_interval(b.refresh_failures)) return;
  }
  spawn_control_plane_request(b, auth->session->access_jwt, *b.org_id, now);
}

void record_balance(Billing& billing, int64_t cents, Clock::time_point now) {
  billing.balance_cents = cents;
  billing.balance_updated_at = now;
  billing.refresh_failures = 0;
}

void poll_billing(Billing& billing, PublishStatus& status, BillingWorld& world, const base::Log& log) {
  for (auto& event : billing.rx->drain()) {
    const bool retry = apply_billing_side(billing, event, log);
    const std::optional<std::string> live = apply_band_side(billing, status, event, log);
    if (retry) world.publish.pending = true;
    if (live) hand_over_live_box(*live, world, status, log);
    if (std::holds_alternative<ev::SubscriptionCheckoutOpened>(event)) {
      auto token = billing_access_token(world.auth);
      auto base = auth_base_url();
      if (token && base) start_box_watch(billing.tx, *base, *token, world.pacing.box_poll);
    }
  }
}

void poll_billing_system(ecs::World& world) {
  auto* billing = world.get_resource<Billing>();
  auto* status = world.get_resource<PublishStatus>();
  if (billing == nullptr || status == nullptr) return;
  const auto* pacing = world.get_resource<WatchPacing>();
  BillingWorld w{world.init_resource<common::PublishRequest>(),
                 world.init_resource<common::ConnectRequest>(),
                 *files::swarm_registry_of(world),
                 world.get_resource<common::SwarmConnection>(),
                 world.get_resource<Auth>(),
                 pacing != nullptr ? *pacing : WatchPacing{},
                 world.get_resource<HostedBoxes>()};
  poll_billing(*billing, *status, w, billing_log(world));
}

void refresh_balance_system(ecs::World& world) {
  auto* billing = world.get_resource<Billing>();
  if (billing == nullptr) return;
  const auto* focus = world.get_resource<WindowFocus>();
  refresh_balance(*billing, world.get_resource<Auth>(), focus == nullptr || focus->focused, billing_log(world));
}

void add_billing(ecs::App& app) {
  app.init_resource<Billing>();
  app.init_resource<PublishStatus>();
  app.init_resource<WatchPacing>();
  app.init_resource<WindowFocus>();
  app.add_system(ecs::Update, "process_publish_requests", process_publish_requests_system);
  // One order every frame: the balance is asked for on this frame's session
  // before the answers that came in are applied.
  app.add_systems(ecs::Update, ecs::group(ecs::make_system("refresh_balance", refresh_balance_system),
                                          ecs::make_system("poll_billing", poll_billing_system))
                                   .chain());
}

}  // namespace vumo::gui::account
