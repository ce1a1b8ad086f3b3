#include "vumo/gui/chrome/top_bar_status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/gui/account/money.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::chrome {
namespace {

constexpr float kToggleSize = theme::kMinTextPoints;
constexpr float kTogglePadX = 6, kTogglePadY = 3;

// `n / unit` rounded to one decimal (999999 reads 1000.0 thousands).
std::string one_decimal(uint64_t n, uint64_t unit) {
  return fmt::format("{:.1f}", static_cast<double>(n) / static_cast<double>(unit));
}

}  // namespace

std::string describe_age(uint64_t s) {
  if (s == 0) return "just now";
  if (s < 60) return fmt::format("{}s ago", s);
  if (s < 3600) return fmt::format("{}m ago", s / 60);
  return fmt::format("{}h ago", s / 3600);
}

bool wallet_fresh(std::optional<uint64_t> age) { return age && *age < kWalletFreshSeconds; }

std::string burned_tokens_text(uint64_t tokens) {
  if (tokens < 1000) return std::to_string(tokens);
  if (tokens <= 999999) return one_decimal(tokens, 1000) + "k";
  return one_decimal(tokens, 1000000) + "M";
}

std::string wallet_tooltip_text(std::optional<int64_t> balance_cents, std::optional<uint64_t> age,
                                uint64_t burned_tokens) {
  std::string first;
  if (!balance_cents) {
    first = "Wallet balance not loaded yet \u2014 it refreshes automatically once you're signed in";
  } else if (wallet_fresh(age)) {
    first = fmt::format("{} of token credit in your org's wallet\nupdated {}", account::money_text(*balance_cents),
                        describe_age(*age));
  } else {
    first = fmt::format(
        "{} of token credit in your org's wallet\nlast confirmed {} \u2014 we haven't been able to refresh it since, "
        "so "
        "it may be out of date",
        account::money_text(*balance_cents), age ? describe_age(*age) : "at some point");
  }
  return fmt::format("{}\n{} tokens burned by this swarm", first, burned_tokens_text(burned_tokens));
}

float view_toggle_width(std::string_view label) {
  return ui::text_size(ui::FontFace::Sans, kToggleSize, label).x + 2 * kTogglePadX;
}

bool view_toggle_button(std::string_view label, bool selected, ui::Vec2 at, ui::Painter* paint) {
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, kToggleSize, label);
  const ui::Vec2 max{at.x + extent.x + 2 * kTogglePadX, at.y + extent.y + 2 * kTogglePadY};
  const ui::RegionInput in = ui::interact_region(label, at, max);
  paint_with(paint, [&](ui::Painter& p) {
    if (selected)
      p.rect_filled(at, max, theme::kAccent, 2);
    else if (in.hovered)
      p.rect_filled(at, max, theme::kHoverWash, 2);
    p.text_styled({at.x + kTogglePadX, at.y + kTogglePadY}, selected ? theme::kTextWhite : theme::kTextMuted, label,
                  ui::FontFace::Sans, kToggleSize);
  });
  return in.clicked;
}

TopBarStatusOutcome draw_top_bar_status(const TopBarStatusInputs& in, float right, float middle_y, ui::Painter* paint) {
  TopBarStatusOutcome out;
  out.view_mode = in.view_mode;
  float x = right;
  // Each item is placed left of the last, its middle on the bar's.
  auto place = [&](ui::Vec2 size, float gap) {
    x -= gap + size.x;
    return ui::Vec2{x, middle_y - size.y / 2};
  };
  const ui::TextLook activity =
      in.hosted_active ? ui::TextLook{11, theme::kAccentText} : ui::TextLook{11, theme::kTextMuted};
  const std::string_view activity_text = in.hosted_active ? "ACTIVE" : "STANDBY";
  ui::text_label("activity", activity_text, activity, "", paint, place(ui::text_item_size(activity_text, activity), 0));

  const float toggle_h = ui::text_size(ui::FontFace::Sans, kToggleSize, "X").y + 2 * kTogglePadY;
  // GRAPH first, so CANVAS already shows a click on it.
  if (view_toggle_button("GRAPH", out.view_mode == 1, place({view_toggle_width("GRAPH"), toggle_h}, 8), paint))
    out.view_mode = 1;
  if (view_toggle_button("CANVAS", out.view_mode == 0, place({view_toggle_width("CANVAS"), toggle_h}, 2), paint))
    out.view_mode = 0;

  const bool fresh = wallet_fresh(in.balance_age);
  const std::string amount = in.balance_cents ? account::money_text(*in.balance_cents) : "$--";
  const ui::TextLook amount_look{
      11, !in.balance_cents ? theme::kTextMuted : (fresh ? theme::kOkBright : theme::kWarnSoft), true};
  ui::text_label("wallet-amount", amount, amount_look,
                 wallet_tooltip_text(in.balance_cents, in.balance_age, in.burned_tokens), paint,
                 place(ui::text_item_size(amount, amount_look), 14));
  const std::string_view caption = in.balance_cents && !fresh ? "WALLET \u00b7 STALE" : "WALLET";
  const ui::TextLook caption_look{9, theme::kTextMuted};
  ui::text_label("wallet-caption", caption, caption_look, "", paint,
                 place(ui::text_item_size(caption, caption_look), 4));

  if (in.voice) {
    const float width = voice::voice_controls_width(*in.voice);
    const float h = ui::text_size(ui::FontFace::Sans, 11, "x").y;
    ui::set_cursor_pos(place({width, h}, 14));
    out.voice = voice::voice_controls_view(*in.voice, paint);
  }
  return out;
}

}  // namespace vumo::gui::chrome
