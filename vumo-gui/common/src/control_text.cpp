#include "vumo/gui/common/control_text.hpp"

namespace vumo::gui::common {
namespace {

// Length of the UTF-8 sequence starting at `s[i]` when it is a C1 control
// (U+0080..U+009F, encoded C2 80..C2 9F), else 0.
size_t c1_length(std::string_view s, size_t i) {
  if (i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string strip_controls(std::string_view text, bool keep_line_feed) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const size_t n = c1_length(text, i); n > 0) {
      i += n;
      continue;
    }
    const bool kept = c == '\t' || (keep_line_feed && c == '\n');
    if ((c < 0x20 && !kept) || c == 0x7F) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

}  // namespace vumo::gui::common
