#pragma once
// World resource: when the picture next changes by itself. An animation that
// moves in steps (a countdown border that grows a pixel at a time) asks for
// the frame of its next step, and the window lays the interface out then
// rather than every frame in between. The earliest ask since the last laid
// out frame holds; each laid-out frame asks again for what it still shows.

#include <algorithm>
#include <chrono>
#include <optional>

namespace vumo::gui::ui {

struct RedrawAsk {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> at;
  void by(Clock::time_point when) { at = at ? std::min(*at, when) : when; }
};

}  // namespace vumo::gui::ui
