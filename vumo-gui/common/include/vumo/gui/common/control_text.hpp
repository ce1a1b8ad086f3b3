#pragma once
// Text from outside (an engine's log lines, a held document, a transcript)
// before it reaches the toolkit or an editor.

#include <string>
#include <string_view>

namespace vumo::gui::common {

// `text` without ESC, the other C0 controls but tab (and line feed when
// `keep_line_feed`), DEL and the C1 controls.
std::string strip_controls(std::string_view text, bool keep_line_feed);

}  // namespace vumo::gui::common
