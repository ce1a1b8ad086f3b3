#include "vumo/runtime/api/api_records.hpp"

#include <algorithm>

namespace vumo::runtime::api {

namespace api_records_detail {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<core::TextPos> element_after(std::string_view text, core::TextPos last) {
  // Find the byte that `last` names: the parser counts a line feed as the
  // start of a new line and every other byte as one column.
  size_t i = 0;
  for (size_t line = 1; line < last.line; ++line) {
    const size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) return std::nullopt;
    i = lf + 1;
  }
  i += last.column;
  if (i > text.size()) return std::nullopt;
  core::TextPos pos = last;
  auto step = [&] {
    if (text[i++] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  };
  while (i < text.size() && is_json_space(text[i])) step();
  if (i >= text.size() || text[i] != ',') return std::nullopt;
  step();
  while (i < text.size() && is_json_space(text[i])) step();
  if (i >= text.size()) return std::nullopt;
  step();
  return pos;
}

void append_json_string(std::string& out, std::string_view text) {
  // Printable ASCII but the quote and the backslash stands as it is; any
  // other text goes through the writer that escapes it (and mends bad
  // UTF-8) for every other answer.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
  });
  if (!plain) {
    out += write_json(nlohmann::json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace api_records_detail

std::string write_json(const nlohmann::json& value) {
  // The replace handler keeps a stray non-UTF-8 byte from a stored text from
  // turning a whole answer into an exception.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vumo::runtime::api
