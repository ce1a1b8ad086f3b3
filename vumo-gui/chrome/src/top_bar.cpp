#include "vumo/gui/chrome/top_bar.hpp"

#include <algorithm>

#include "vumo/gui/chrome/metrics.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::chrome {
namespace {

constexpr std::string_view kSwitchSwarm = "Switch swarm";
constexpr float kGap = 6;

// Vertically centred in the bar.
ui::Vec2 centred(float x, float height) { return {x, std::max((kTopBarHeight - height) / 2, 0.0f)}; }

void draw_bar(const TopBarInputs& in, SwarmBrowser& browser, const std::optional<std::string>& status,
              TopBarOutcome& out, ui::Painter* paint) {
  float x = 8;
  bool toggle = false;
  if (in.logo && in.logo->texture != nullptr) {
    const float h = 24, w = 24 * (in.logo->ratio > 0 ? in.logo->ratio : 1);
    const ui::Vec2 min = centred(x, h), max{min.x + w, min.y + h};
    const ui::RegionInput logo = ui::interact_region("logo", min, max);
    paint_with(paint, [&](ui::Painter& p) { p.image(in.logo->texture, min, max); });
    ui::hover_tooltip(kSwitchSwarm);
    toggle |= logo.clicked;
    x = max.x + kGap;
  }
  auto item = [&](std::string_view id, std::string_view text, const ui::TextLook& look, std::string_view hover) {
    const ui::Sensed s = ui::text_button(id, text, look, hover, paint, centred(x, ui::text_item_size(text, look).y));
    x = s.max.x + kGap;
    return s.clicked;
  };
  toggle |= item("wordmark", "JAXO", ui::TextLook{16, theme::kAccentText, true}, kSwitchSwarm);
  if (status)
    toggle |= item("dot", "\u25CF", ui::TextLook{11, theme::kDanger}, *status);
  else if (in.connected)
    toggle |= item("dot", "\u25CF", ui::TextLook{11, theme::kOkBright}, kSwitchSwarm);
  else
    toggle |= item("dot", "\u25CB", ui::TextLook{11, theme::kTextMuted}, kSwitchSwarm);
  toggle |=
      item("swarm-name", in.swarm.empty() ? "no swarm" : in.swarm, ui::TextLook{11, theme::kTextSoft}, kSwitchSwarm);
  if (toggle) browser.open = !browser.open;

  if (in.gauge != nullptr) {
    ui::set_cursor_pos(centred(x, 14));
    x = draw_engine_metrics(*in.gauge, in.connected, in.now, paint) + kGap;
  }
  const ui::TextLook subtitle{10, theme::kTextMuted};
  ui::text_label("subtitle", "VISUAL AGENT ORCHESTRATION ENGINE", subtitle, "", paint,
                 centred(x + 4, ui::text_item_size("x", subtitle).y));

  // The right-hand group, from the right edge leftwards.
  const TopBarStatusOutcome group = draw_top_bar_status(in.status, ui::display_size().x - 8, kTopBarHeight / 2, paint);
  if (group.view_mode != in.status.view_mode) out.view_mode = group.view_mode;
  out.voice = group.voice;
}

}  // namespace

TopBarOutcome draw_top_bar(const TopBarInputs& in, SwarmBrowser& browser, const connection::SwarmMenuState& menu,
                           SwarmProbes& probes, ui::Painter* paint) {
  TopBarOutcome out;
  const std::optional<std::string> status = menu.error.empty() ? std::nullopt : std::optional<std::string>(menu.error);
  {
    ui::AreaStyle style;
    style.fill = in.fill;
    style.padding = 0;
    ui::Area bar("top-bar", {0, 0}, {ui::display_size().x, kTopBarHeight}, style);
    draw_bar(in, browser, status, out, paint);
  }
  if (in.escape) browser.open = false;
  // Just opened: the address book is loaded before the next frame's draw.
  if (!browser.open || !menu.registry) return out;
  const std::vector<files::SwarmEntry> entries = menu.registry->swarm;
  ui::AreaStyle style;
  style.fill = theme::kSurface;
  style.border = theme::kRule;
  ui::AreaFrame frame;
  frame.rounding = 6;
  frame.margin = ui::Vec2{8, 8};
  ui::Area window(kBrowserWindow, {8, kTopBarHeight + 4}, {0, 0}, style, false, frame);
  BrowserInputs bi;
  bi.account = in.account;
  bi.entries = entries;
  bi.connected = in.swarm;
  bi.status = status;
  bi.now = in.now;
  std::optional<ChromeAction> slot;
  draw_swarm_browser(browser, bi, probes, slot, paint);
  if (slot) out.action = std::move(slot);
  return out;
}

}  // namespace vumo::gui::chrome
