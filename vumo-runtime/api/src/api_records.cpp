#include "vumo/runtime/api/api_records.hpp"

#include "vumo/base/json_text.hpp"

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
  // Bad UTF-8 goes through the writer, which mends it as for every other answer.
  if (!base::append_json_string(out, text)) out += write_json(nlohmann::json(std::string(text)));
}

}  // namespace api_records_detail

std::string write_json(const nlohmann::json& value) {
  // The replace handler keeps a stray non-UTF-8 byte from a stored text from
  // turning a whole answer into an exception.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vumo::runtime::api
