#pragma once
// The colours of the account windows' bodies: accent for titles and
// selected tabs, green for success and healthy states, amber for hosted
// swarms and warnings, light red for inline errors, grey for notes, light
// grey for values, blue for machine sizes.
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels::account_colours {

inline constexpr ui::Rgba8 kAccent{204, 0, 0, 255};
inline constexpr ui::Rgba8 kGreen{0, 229, 143, 255};
inline constexpr ui::Rgba8 kAmber{255, 184, 0, 255};
inline constexpr ui::Rgba8 kErrorText{255, 119, 119, 255};
inline constexpr ui::Rgba8 kGrey{136, 136, 136, 255};
inline constexpr ui::Rgba8 kLightGrey{221, 221, 221, 255};
inline constexpr ui::Rgba8 kBlue{74, 158, 255, 255};

}  // namespace vumo::gui::panels::account_colours
