// The billing window's three requests (fund the wallet, open a card
// checkout, open a box subscription checkout) and the opening of the pages
// they answer with.
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "billing_workers.hpp"
#include "json_fields.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/billing_modal.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/open_url.hpp"

namespace vumo::gui::account {
namespace {

namespace ev = billing_event;
namespace jf = json_fields;
using nlohmann::json;

bool ok_status(long status) { return status >= 200 && status <= 299; }

json parse_or_null(const std::string& body) {
  json doc = json::parse(body, nullptr, false);
  return doc.is_discarded() ? json() : doc;
}

// A checkout answer's page in the browser: `opened`, or the failure to say.
BillingEvent open_answered_page(const std::string& body, BillingEvent opened, std::string_view no_url) {
  const auto url = jf::text(parse_or_null(body), "url");
  if (!url) return ev::Failure{std::string(no_url)};
  if (auto shown = open_payment_page(*url); !shown) return ev::Failure{shown.error()};
  return opened;
}

}  // namespace

base::Result<void> open_payment_page(std::string_view url) {
  auto parts = common::url_parts(url);
  if (!parts || parts->scheme != "https") {
    return base::Err("could not open the browser: refusing {} URL", parts ? parts->scheme : std::string("unreadable"));
  }
  if (parts->host.empty()) return base::Err("could not open the browser: refusing a URL without a host");
  return common::open_url(url);
}

std::optional<int64_t> parse_amount_cents(std::string_view text) {
  text = base::utf8_trim(text);
  while (text.starts_with('$')) text.remove_prefix(1);
  text = base::utf8_trim(text);
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(whole) || !digits(frac)) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t cents = 0;
  for (char c : whole) {
    if (cents > (kMax - (c - '0')) / 10) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  if (cents > kMax / 100) return std::nullopt;
  cents *= 100;
  if (!frac.empty()) cents += (frac[0] - '0') * 10;
  if (frac.size() > 1) cents += frac[1] - '0';
  // The third decimal alone decides: half a cent or more rounds up.
  if (frac.size() > 2 && frac[2] >= '5') {
    if (cents == kMax) return std::nullopt;
    ++cents;
  }
  if (cents < 1) return std::nullopt;
  return cents;
}

FundOutcome fund_wallet(const std::string& base, const std::string& token, const std::string& org_id, int64_t cents) {
  auto answer = control_request("POST", base + "/orgs/" + path_segment(org_id) + "/fund", token,
                                json{{"amount_cents", cents}}.dump());
  if (!answer) return fund_outcome::RequestFailed{"fund request failed: " + transport_text(answer.error())};
  const json doc = parse_or_null(answer->body);
  if (ok_status(answer->status)) {
    return fund_outcome::Charged{jf::integer(doc, "charged_cents").value_or(cents),
                                 jf::integer(doc, "balance_cents").value_or(0)};
  }
  if (answer->status == 402) {
    const auto code = jf::text(doc, "code");
    if (code == "no_card" || code == "add_card") return fund_outcome::NeedsCard{};
    return fund_outcome::Refused{jf::text_or(doc, "message", "payment could not be completed")};
  }
  return fund_outcome::RequestFailed{fmt::format("fund failed ({})", common::status_with_reason(answer->status))};
}

BillingEvent open_card_checkout(const std::string& base, const std::string& token, int64_t cents, bool retry) {
  auto answer = control_request("POST", base + "/billing/checkout", token, json{{"cents", cents}}.dump());
  if (!answer) return ev::Failure{"checkout request failed: " + transport_text(answer.error())};
  if (!ok_status(answer->status))
    return ev::Failure{fmt::format("checkout failed ({})", common::status_with_reason(answer->status))};
  return open_answered_page(answer->body, ev::CheckoutOpened{retry}, "checkout returned no url");
}

std::string subscribe_body(std::string_view tier, const std::optional<std::string>& swarm_file) {
  json body{{"tier", tier}};
  if (swarm_file && !swarm_file->empty()) {
    body["template_ref"] = kPublishTemplateRef;
    body["swarm_file"] = *swarm_file;
  }
  return body.dump();
}

BillingEvent run_subscribe_worker(const std::string& base, const std::string& token, const std::string& tier,
                                  const std::optional<std::string>& swarm_file) {
  auto answer = control_request("POST", base + "/billing/subscribe", token, subscribe_body(tier, swarm_file));
  if (!answer) return ev::Failure{"subscribe request failed: " + transport_text(answer.error())};
  if (!ok_status(answer->status))
    return ev::Failure{fmt::format("subscribe failed ({})", common::status_with_reason(answer->status))};
  return open_answered_page(answer->body, ev::SubscriptionCheckoutOpened{tier}, "subscribe returned no url");
}

BillingEvent run_fund_worker(const std::string& base, const std::string& token, const std::string& org_id,
                             int64_t cents, bool retry) {
  FundOutcome outcome = fund_wallet(base, token, org_id, cents);
  if (const auto* charged = std::get_if<fund_outcome::Charged>(&outcome)) {
    return ev::Funded{charged->charged_cents, charged->balance_cents, retry};
  }
  if (std::holds_alternative<fund_outcome::NeedsCard>(outcome)) return open_card_checkout(base, token, cents, retry);
  if (const auto* refused = std::get_if<fund_outcome::Refused>(&outcome)) return ev::PaymentFailed{refused->message};
  return ev::Failure{std::get<fund_outcome::RequestFailed>(outcome).error};
}

}  // namespace vumo::gui::account
