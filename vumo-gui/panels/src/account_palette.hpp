#pragma once
// The colours the account views share: the accent of titles, green for
// success, amber for hosted swarms, light red for inline errors, grey for
// notes, light grey for values, blue for the local swarms.
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels::account_palette {

inline constexpr ui::Rgba8 kAccent{204, 0, 0, 255};
inline constexpr ui::Rgba8 kGreen{0, 229, 143, 255};
inline constexpr ui::Rgba8 kAmber{255, 184, 0, 255};
inline constexpr ui::Rgba8 kRed{255, 119, 119, 255};
inline constexpr ui::Rgba8 kGrey{136, 136, 136, 255};
inline constexpr ui::Rgba8 kValue{221, 221, 221, 255};
inline constexpr ui::Rgba8 kBlue{74, 158, 255, 255};
inline constexpr ui::Rgba8 kWhite{255, 255, 255, 255};

}  // namespace vumo::gui::panels::account_palette
