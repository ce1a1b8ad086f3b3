#pragma once
// The colours the account room's windows share.
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::account::palette {

inline constexpr ui::Rgba8 kAccent{0xCC, 0x00, 0x00, 255};  // #CC0000
inline constexpr ui::Rgba8 kFill{16, 18, 24, 255};
inline constexpr ui::Rgba8 kOk{119, 221, 136, 255};
inline constexpr ui::Rgba8 kMuted{136, 136, 136, 255};
inline constexpr ui::Rgba8 kError{255, 119, 119, 255};

}  // namespace vumo::gui::account::palette
