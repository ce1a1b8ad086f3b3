#pragma once
// The overlays the chrome lays over the canvas while no board is in front
// of the operator, or the board's swarm has moved: the connect card, the
// connecting and reconnect-failed banners, and the superseded banner. Each
// draws into the box the chrome opened for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/chrome/top_bar.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::chrome {

inline constexpr const char* kNoSwarm = "no swarm";

// (available height - 360) / 2, not below 0, to the nearest 1/32 point.
float connect_card_top_space(float available_height);
// The hint under the connect button: "Pick a swarm …" for the text "no
// swarm" (whatever its cause), else the connecting hint.
std::string_view connect_card_hint(std::string_view swarm);

struct ConnectCardInputs {
  std::optional<LogoImage> logo;
  ui::Vec2 available;               // the canvas's size
  std::string swarm;                // the swarm in use, "no swarm" for none
  std::vector<std::string> status;  // what the dial does now, why it failed, when it tries again
};

// The column centred in the canvas; its button opens the swarm menu
// (`menu_open`).
void draw_connect_card(const ConnectCardInputs& in, bool& menu_open, ui::Painter* paint = nullptr);

// The banners' lines, first to last; `details` (the dial's status) follow
// the banner's own lines.
using BannerLines = std::vector<std::string>;
BannerLines connecting_banner_lines(std::string_view swarm, const BannerLines& details = {});
BannerLines reconnect_failed_banner_lines(std::string_view swarm, const BannerLines& details = {});
BannerLines superseded_banner_lines(std::string_view swarm, std::string_view superseded_by);
// The width of the banner box that holds `lines`.
float banner_width(const BannerLines& lines);

void draw_connecting_banner(std::string_view swarm, const BannerLines& details = {}, ui::Painter* paint = nullptr);
// With the dial's status under the two lines, and a Retry button that says
// whether it was clicked (the client also retries by itself).
bool draw_reconnect_failed_banner(std::string_view swarm, const BannerLines& details, ui::Painter* paint = nullptr);
void draw_superseded_banner(std::string_view swarm, std::string_view superseded_by, ui::Painter* paint = nullptr);

}  // namespace vumo::gui::chrome
