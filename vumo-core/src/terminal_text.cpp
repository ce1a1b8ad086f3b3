#include "vumo/core/terminal_text.hpp"

#include "vumo/base/utf8.hpp"

namespace vumo::core {

std::string terminal_text(std::string_view text, LineBreaks breaks) {
  const std::string clean = base::utf8_lossy(text);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const auto c = static_cast<unsigned char>(clean[i]);
    if (c == '\r' || c == '\n' || c == '\t') {
      if (breaks == LineBreaks::AsSpaces) {
        out += ' ';
      } else if (c == '\r') {
        out += '\n';
        if (i + 1 < clean.size() && clean[i + 1] == '\n') ++i;
      } else {
        out += static_cast<char>(c);
      }
    } else if (c < 0x20 || c == 0x7f) {
      continue;
    } else if (c == 0xc2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) <= 0x9f) {
      ++i;  // U+0080..U+009F: the text is valid UTF-8 here, so 0xC2 leads a pair
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vumo::core
