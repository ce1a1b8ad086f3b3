#pragma once
// Private to the ui room: the one painted text item behind text_label and
// text_button.
#include <optional>
#include <string_view>

#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::ui::detail {

// `button` washes the item under the pointer and reports its clicks.
Sensed sensed_text(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   bool button, Painter* paint, std::optional<Vec2> at);

}  // namespace vumo::gui::ui::detail
