#pragma once
// The right-hand status group of the top bar, laid out right to left from
// the bar's right edge: ACTIVE or STANDBY (whether an agent terminal hosted
// here is live), the GRAPH and CANVAS switch, the wallet amount with its
// caption and hover text, and the voice-room controls at the inner end.
//
// The wallet amount is fresh (green) for 180 s after its last successful
// refresh, then amber with "WALLET · STALE"; a balance never timed is never
// fresh.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/voice/controls.hpp"

namespace vumo::gui::chrome {

inline constexpr uint64_t kWalletFreshSeconds = 180;

struct TopBarStatusInputs {
  bool hosted_active = false;  // a terminal hosted by this client is live
  uint8_t view_mode = 0;       // ViewMode: 0 canvas, 1 graph
  std::optional<int64_t> balance_cents;
  std::optional<uint64_t> balance_age;        // whole seconds since the last refresh
  uint64_t burned_tokens = 0;                 // by the connected swarm's agents
  std::optional<voice::VoiceSnapshot> voice;  // none: the swarm offers no voice room
};

struct TopBarStatusOutcome {
  uint8_t view_mode = 0;  // as the switch left it
  voice::VoiceIntent voice = voice::VoiceIntent::None;
};

// "just now", "{s}s ago", "{m}m ago", "{h}h ago".
std::string describe_age(uint64_t seconds);
bool wallet_fresh(std::optional<uint64_t> age);
// 999, "1.5k", "1000.0k", "1.0M".
std::string burned_tokens_text(uint64_t tokens);
std::string wallet_tooltip_text(std::optional<int64_t> balance_cents, std::optional<uint64_t> age,
                                uint64_t burned_tokens);

// A tab-like button at `at`: white on red while selected, grey without fill
// otherwise; true when clicked.
bool view_toggle_button(std::string_view label, bool selected, ui::Vec2 at, ui::Painter* paint = nullptr);
// The width view_toggle_button takes.
float view_toggle_width(std::string_view label);

// Draws the group, its right end at `right` and its middle at `middle_y`.
TopBarStatusOutcome draw_top_bar_status(const TopBarStatusInputs& in, float right, float middle_y,
                                        ui::Painter* paint = nullptr);

}  // namespace vumo::gui::chrome
