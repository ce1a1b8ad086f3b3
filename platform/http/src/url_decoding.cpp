#include "vumo/http/url_decoding.hpp"

#include "vumo/base/encoding.hpp"
#include "vumo/base/utf8.hpp"

namespace vumo::http {

base::Result<std::string> percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      bool whole = i + 2 < text.size();
      int hi = whole ? base::hex_digit_value(text[i + 1]) : -1;
      int lo = whole ? base::hex_digit_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return base::Err("bad percent escape at byte {}", i);
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!base::utf8_valid(out)) return base::Err("decoded text is not valid UTF-8");
  return out;
}

base::Result<QueryPairs> parse_query(std::string_view raw) {
  QueryPairs pairs;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq), true);
    if (!name) return base::Err("query name: {}", name.error());
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1), true);
    if (!value) return base::Err("query value of '{}': {}", *name, value.error());
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

}  // namespace vumo::http
