#pragma once
// The organisation view window's contents: the CREDITS section (the org
// wallet's balance, deposits and spending, the auto-refill setting and the
// recent token charges) and the SWARMS section (hosted swarms with their box
// state and address). The window keeps its loads (org_view.hpp); the body
// draws the frame's copy of `OrgView` and hands back `OrgViewRequests`.
// Amounts are integer cents, shown by money_text, or "—" where the control
// plane sent one that cannot be shown.

#include <cstdint>
#include <string>

#include "vumo/gui/account/org_view.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::account {

using account::OrgViewRequests;

// Decimal digits with "," between groups of three from the right, "-" in
// front of a negative count: 1234567 → "1,234,567", -1234 → "-1,234".
std::string format_token_count(int64_t count);

struct ToneText {
  std::string text;
  ui::Rgba8 colour;
  bool operator==(const ToneText&) const = default;
};
// The auto-refill line: green while on, grey while off.
ToneText auto_refill_line(const account::AutoRefillSettings& refill);

struct ChargeRowTexts {
  std::string date, model, tokens, amount;
  bool operator==(const ChargeRowTexts&) const = default;
};
ChargeRowTexts charge_row_texts(const account::ChargeRecord& charge);

// An error row: the text, and a Retry enabled while `busy` does not hold
// that sets `refresh`.
void draw_retryable_error(std::string_view text, bool busy, bool& refresh);

OrgViewRequests draw_org_view_body(const account::OrgView& view);

}  // namespace vumo::gui::account
