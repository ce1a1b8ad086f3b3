#include "vumo/base/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vumo::base {
namespace {

struct Decoded {
  char32_t cp;
  size_t len;  // 0 when the sequence at this position is invalid
};

// Decodes one scalar value at s[i], refusing overlongs, surrogates and
// values above U+10FFFF.
Decoded decode(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  uint8_t c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else
    return {0, 0};
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

}  // namespace

bool utf8_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, most text, need no decoding: eight bytes at a time.
    if (uint64_t w; i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode(s, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

size_t utf8_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    Decoded d = decode(s, i);
    i += d.len ? d.len : 1;
  }
  return n;
}

std::string_view utf8_cut_bytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    size_t step = d.len ? d.len : 1;
    if (i + step > max_bytes) break;
    i += step;
    end = i;
  }
  return s.substr(0, end);
}

std::string_view utf8_cut_chars(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < max_chars; ++n) {
    Decoded d = decode(s, i);
    i += d.len ? d.len : 1;
  }
  return s.substr(0, i);
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view utf8_trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Decoded d = decode(s, begin);
    if (d.len == 0 || !is_unicode_white_space(d.cp)) break;
    begin += d.len;
  }
  // Scan forward once, remembering where the last non-space character ended.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    Decoded d = decode(s, i);
    size_t step = d.len ? d.len : 1;
    if (d.len == 0 || !is_unicode_white_space(d.cp)) end = i + step;
    i += step;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> utf8_split(std::string_view s, bool (*cut)(char32_t)) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len != 0 && cut(d.cp)) {
      if (i > start) pieces.push_back(s.substr(start, i - start));
      i += d.len;
      start = i;
    } else {
      i += d.len ? d.len : 1;
    }
  }
  if (s.size() > start) pieces.push_back(s.substr(start));
  return pieces;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len == 0) {
      utf8_append(out, 0xFFFD);
      ++i;
    } else {
      out.append(s.substr(i, d.len));
      i += d.len;
    }
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace vumo::base
