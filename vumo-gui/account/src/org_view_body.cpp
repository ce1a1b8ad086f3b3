#include "vumo/gui/account/org_view_body.hpp"

#include <fmt/format.h>

#include "vumo/gui/account/money.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

using account::unreadable_amount;
using account::wallet_amount_text;

constexpr float kBodyWidth = 340;
constexpr float kScrollHeight = 430;
constexpr float kRowIndent = 16;

void credits_section(const account::OrgView& v, OrgViewRequests& out) {
  ui::strong_text("CREDITS", theme::kOkBright, 11);
  ui::text("Wallet credits pay for token usage only \u2014 box rent is never taken from this balance.",
           theme::kTextMuted, 9, true);
  if (v.credits_loading && !v.balance) {
    ui::spinner(theme::kTextMuted, 10);
    ui::same_line();
    ui::text("loading your credits\u2026", theme::kTextMuted, 10);
  }
  if (v.balance) {
    const auto& b = *v.balance;
    ui::strong_text(wallet_amount_text(b.balance_cents, unreadable_amount(b.unreadable, "balance_cents"), true),
                    theme::kTextBright, 19);
    ui::same_line();
    ui::text("wallet balance", theme::kTextMuted, 9);
    const bool deposits = b.deposits_cents || unreadable_amount(b.unreadable, "deposits_cents");
    const bool charges = b.charges_cents || unreadable_amount(b.unreadable, "charges_cents");
    if (deposits && charges) {
      ui::text(
          fmt::format("deposited {} \u00b7 spent {} on tokens",
                      wallet_amount_text(b.deposits_cents, unreadable_amount(b.unreadable, "deposits_cents"), false),
                      wallet_amount_text(b.charges_cents, unreadable_amount(b.unreadable, "charges_cents"), false)),
          theme::kTextMuted, 9);
    }
  } else if (v.balance_error) {
    draw_retryable_error("We couldn't load your balance: " + *v.balance_error, v.credits_loading, out.refresh_credits);
  }
  if (v.auto_refill) {
    const ToneText line = auto_refill_line(*v.auto_refill);
    ui::text(line.text, line.colour, 10, true);
  } else if (v.auto_refill_error) {
    draw_retryable_error("We couldn't load your auto-refill setting: " + *v.auto_refill_error, v.credits_loading,
                         out.refresh_credits);
  }
  ui::text("Recent charges (token usage, paid from the wallet)", theme::kTextMuted, 9);
  if (v.charges_error) {
    draw_retryable_error("We couldn't load your charges: " + *v.charges_error, v.credits_loading, out.refresh_credits);
  } else if (!v.charges.empty()) {
    for (size_t i = 0; i < v.charges.size(); ++i) {
      ui::IdScope id(std::to_string(i));
      const ChargeRowTexts row = charge_row_texts(v.charges[i]);
      ui::text(row.date, theme::kTextMuted, 9);
      ui::same_line();
      ui::text(row.model, theme::kTextBright, 9);
      ui::same_line();
      ui::text(row.tokens, theme::kTextMuted, 8);
      ui::text_right(row.amount, theme::kTextBright, 9);
    }
  } else if (!v.credits_loading) {
    ui::text("    (no token charges yet)", theme::kTextMuted, 9);
  }
}

void swarm_row(const account::SwarmBoxRow& row) {
  ui::text("\u25cf", theme::kWarn, 9);
  ui::same_line();
  ui::strong_text(row.name, theme::kTextBright, 11);
  if (row.date) ui::text_right("created " + *row.date, theme::kTextMuted, 8);
  ui::Indent indent(kRowIndent);
  ui::text(row.status ? *row.status : "We're checking on this one", theme::kTextBright, 9, true);
  ui::text(row.url ? *row.url : "(no address yet)", theme::kTextMuted, 8);
}

void swarms_section(const account::OrgView& v, OrgViewRequests& out) {
  ui::separator();
  ui::strong_text("SWARMS", theme::kWarn, 11);
  if (v.swarms_loading) {
    ui::same_line();
    ui::spinner(theme::kWarn, 11);
  }
  ui::text("Each box is paid for by its own monthly rent subscription \u2014 rent is never taken from wallet credits.",
           theme::kTextMuted, 9, true);
  if (v.swarms_error) {
    draw_retryable_error("We couldn't load your swarms: " + *v.swarms_error, v.swarms_loading, out.refresh_swarms);
  } else {
    if (v.box_status_note) ui::text(*v.box_status_note, theme::kWarn, 9, true);
    if (v.swarms.empty() && !v.swarms_loading) ui::text("    (no swarms yet)", theme::kTextMuted, 9);
    for (size_t i = 0; i < v.swarms.size(); ++i) {
      ui::IdScope id("swarm-" + std::to_string(i));
      swarm_row(v.swarms[i]);
    }
  }
  ui::text("Cancellation isn't self-serve yet.", theme::kTextMuted, 9);
}

}  // namespace

std::string format_token_count(int64_t count) {
  // The magnitude as unsigned, so INT64_MIN has one too.
  const uint64_t magnitude = count < 0 ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  const std::string digits = std::to_string(magnitude);
  std::string out = count < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

ToneText auto_refill_line(const account::AutoRefillSettings& r) {
  if (!r.enabled)
    return {"Auto-refill is off \u2014 the wallet only grows when you add credits yourself.", theme::kTextMuted};
  const bool card_missing = r.card_on_file == false;
  const bool amounts = (r.amount_cents || unreadable_amount(r.unreadable, "amount_cents")) &&
                       (r.threshold_cents || unreadable_amount(r.unreadable, "threshold_cents"));
  if (!amounts)
    return {card_missing ? "Auto-refill is on, once a card is on file." : "Auto-refill is on.", theme::kOkBright};
  const std::string a = wallet_amount_text(r.amount_cents, unreadable_amount(r.unreadable, "amount_cents"), false);
  const std::string t =
      wallet_amount_text(r.threshold_cents, unreadable_amount(r.unreadable, "threshold_cents"), false);
  return {fmt::format("Auto-refill is on \u2014 adds {} of wallet credit when the balance drops below {}{}.", a, t,
                      card_missing ? ", once a card is on file" : ""),
          theme::kOkBright};
}

ChargeRowTexts charge_row_texts(const account::ChargeRecord& c) {
  return {account::iso_date_part(c.ts), c.model,
          format_token_count(c.input_tokens) + " in / " + format_token_count(c.output_tokens) + " out",
          wallet_amount_text(c.charge_cents, unreadable_amount(c.unreadable, "charge_cents"), false)};
}

void draw_retryable_error(std::string_view text, bool busy, bool& refresh) {
  ui::IdScope id(text);
  ui::text(text, theme::kErrorSoft, 9, true);
  if (ui::small_button("Retry", {theme::kTextBright, 9, !busy})) refresh = true;
}

OrgViewRequests draw_org_view_body(const account::OrgView& v) {
  OrgViewRequests out;
  ui::FixedWidth width(kBodyWidth);
  ui::strong_text("ORG VIEW", theme::kAccentText, 13);
  ui::same_line_right(ui::small_button_width("\u2715", 11));
  if (ui::small_button("\u2715", {theme::kTextBright, 11})) out.close = true;
  ui::hover_tooltip("Close");
  ui::separator();
  ui::ScrollRegion scroll("org-view-body", kScrollHeight);
  credits_section(v, out);
  swarms_section(v, out);
  return out;
}

}  // namespace vumo::gui::account
