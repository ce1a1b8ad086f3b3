#include "vumo/gui/chrome/swarm_overlays.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::chrome {
namespace {

// A text item centred on the column of width `width` starting at `left`.
ui::Vec2 centred_at(std::string_view text, const ui::TextLook& look, float left, float width) {
  const ui::Vec2 size = ui::text_item_size(text, look);
  return {left + std::max((width - size.x) / 2, 0.0f), ui::cursor_pos().y};
}

void line(std::string_view id, std::string_view text, const ui::TextLook& look, ui::Painter* paint) {
  ui::text_label(id, text, look, "", paint);
}

// The dial's status under a banner's own lines.
void details_lines(std::string_view id, const BannerLines& details, ui::Painter* paint) {
  for (size_t i = 0; i < details.size(); ++i) {
    line(fmt::format("{}-{}", id, i), details[i], ui::TextLook{11, theme::kTextSoft}, paint);
  }
}

}  // namespace

float connect_card_top_space(float available_height) {
  return std::round(std::max((available_height - 360) / 2, 0.0f) * 32) / 32;
}

std::string_view connect_card_hint(std::string_view swarm) {
  if (swarm == kNoSwarm) return "Pick a swarm \u2014 or the JAXO menu (top-left).";
  return "Connecting\u2026 use the JAXO menu (top-left) to switch swarms.";
}

void draw_connect_card(const ConnectCardInputs& in, bool& menu_open, ui::Painter* paint) {
  const ui::Vec2 origin = ui::cursor_pos();
  const float width = in.available.x;
  ui::set_cursor_pos({origin.x, origin.y + connect_card_top_space(in.available.y)});
  if (in.logo && in.logo->texture != nullptr) {
    const float h = 200, w = 200 * (in.logo->ratio > 0 ? in.logo->ratio : 1);
    const ui::Vec2 at{origin.x + std::max((width - w) / 2, 0.0f), ui::cursor_pos().y};
    paint_with(paint, [&](ui::Painter& p) { p.image(in.logo->texture, at, {at.x + w, at.y + h}); });
    ui::set_cursor_pos(at);
    ui::reserve({w, h});
  }
  ui::set_cursor_pos({origin.x, ui::cursor_pos().y + 16});
  const ui::TextLook heading{20, theme::kAccentText, true};
  ui::text_label("card-heading", "JAXO \u2014 pilot your swarm", heading, "", paint,
                 centred_at("JAXO \u2014 pilot your swarm", heading, origin.x, width));
  ui::set_cursor_pos({origin.x, ui::cursor_pos().y + 16});

  const std::string_view button = "\u25BE  CONNECT A SWARM";
  const ui::TextLook button_look{14, theme::kTextWhite};
  const ui::Vec2 size = ui::text_item_size(button, button_look);
  const ui::Vec2 pad{10, 6};
  const ui::Vec2 at = centred_at(button, button_look, origin.x, width);
  const ui::Vec2 min{at.x - pad.x, at.y}, max{at.x + size.x + pad.x, at.y + size.y + 2 * pad.y};
  const ui::RegionInput sensed = ui::interact_region("card-connect", min, max);
  paint_with(paint, [&](ui::Painter& p) {
    p.rect_filled(min, max, theme::kLaunchFill, 3);
    if (sensed.hovered) p.rect_filled(min, max, theme::kHoverWash, 3);
    p.rect(min, max, theme::kAccent, 3, 1);
    p.text_styled({at.x + 3, at.y + pad.y + 2}, button_look.colour, button, ui::FontFace::Sans, button_look.size);
  });
  if (sensed.clicked) menu_open = true;
  ui::set_cursor_pos({origin.x, max.y + 10});
  const ui::TextLook hint{12, theme::kTextMuted};
  const std::string_view hint_text = connect_card_hint(in.swarm);
  ui::text_label("card-hint", hint_text, hint, "", paint, centred_at(hint_text, hint, origin.x, width));
  if (!in.status.empty()) ui::set_cursor_pos({origin.x, ui::cursor_pos().y + 4});
  const ui::TextLook status{11, theme::kTextSecondary};
  for (size_t i = 0; i < in.status.size(); ++i) {
    ui::text_label(fmt::format("card-status-{}", i), in.status[i], status, "", paint,
                   centred_at(in.status[i], status, origin.x, width));
  }
}

BannerLines connecting_banner_lines(std::string_view swarm, const BannerLines& details) {
  BannerLines lines{fmt::format("\u27F3 connecting to {}\u2026", swarm)};
  lines.insert(lines.end(), details.begin(), details.end());
  return lines;
}

BannerLines reconnect_failed_banner_lines(std::string_view swarm, const BannerLines& details) {
  BannerLines lines{fmt::format("\u26A0 couldn't reconnect to {}", swarm),
                    "Reopen it from the JAXO menu (top-left) to reconnect."};
  lines.insert(lines.end(), details.begin(), details.end());
  if (!details.empty()) lines.push_back("Retry");
  return lines;
}

BannerLines superseded_banner_lines(std::string_view swarm, std::string_view superseded_by) {
  return {fmt::format("\u26A0 SUPERSEDED \u2014 '{}' was published", swarm),
          fmt::format("The remote copy at '{}' is now canonical. Edits here won't reach it.", superseded_by)};
}

float banner_width(const BannerLines& lines) {
  float width = 0;
  for (const auto& l : lines)
    width = std::max(width, ui::text_item_size(l, ui::TextLook{13, theme::kAccentText, true}).x);
  return width + 32;
}

void draw_connecting_banner(std::string_view swarm, const BannerLines& details, ui::Painter* paint) {
  line("connecting", connecting_banner_lines(swarm)[0], ui::TextLook{13, theme::kAccentText}, paint);
  details_lines("connecting-detail", details, paint);
}

bool draw_reconnect_failed_banner(std::string_view swarm, const BannerLines& details, ui::Painter* paint) {
  const BannerLines lines = reconnect_failed_banner_lines(swarm);
  line("reconnect-failed", lines[0], ui::TextLook{13, theme::kWarnPale, true}, paint);
  line("reconnect-hint", lines[1], ui::TextLook{11, theme::kText}, paint);
  if (details.empty()) return false;
  details_lines("reconnect-detail", details, paint);
  ui::set_cursor_pos({ui::cursor_pos().x, ui::cursor_pos().y + 4});
  return ui::text_button("reconnect-retry", "\u21BB Retry", ui::TextLook{12, theme::kAccentText, true},
                         "Try to reconnect now", paint)
      .clicked;
}

void draw_superseded_banner(std::string_view swarm, std::string_view superseded_by, ui::Painter* paint) {
  const BannerLines lines = superseded_banner_lines(swarm, superseded_by);
  line("superseded", lines[0], ui::TextLook{13, theme::kWarnSoft, true}, paint);
  line("superseded-hint", lines[1], ui::TextLook{11, theme::kText}, paint);
}

}  // namespace vumo::gui::chrome
