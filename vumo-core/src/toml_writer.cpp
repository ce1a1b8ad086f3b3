#include "vumo/core/toml_writer.hpp"

#include <charconv>
#include <cmath>

namespace vumo::core {
namespace {

// Per byte: may stand in a bare key; must be escaped in a basic string.
struct ByteClasses {
  bool bare[256] = {};
  bool escape[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      bare[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      escape[c] = c < 0x20 || c == 0x7f || c == '"' || c == '\\';
    }
  }
};
constexpr ByteClasses kBytes;

// The escape of a character a basic string cannot hold as it stands, or
// nothing.
std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

}  // namespace

void append_toml_string(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;  // start of the characters not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (!kBytes.escape[u]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (std::string_view e = short_escape(text[i]); !e.empty()) {
      out += e;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const char u4[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xf]};
      out.append(u4, sizeof u4);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_toml_key(std::string& out, std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) {
    if (!kBytes.bare[static_cast<unsigned char>(c)]) {
      bare = false;
      break;
    }
  }
  if (bare) {
    out += key;
  } else {
    append_toml_string(out, key);
  }
}

std::string toml_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_toml_string(out, text);
  return out;
}

std::string toml_key(std::string_view key) {
  std::string out;
  append_toml_key(out, key);
  return out;
}

std::string toml_float_text(double value) {
  std::string out;
  TomlWriter(out).floating(value);
  return out;
}

void TomlWriter::string(std::string_view s) { append_toml_string(out_, s); }

void TomlWriter::integer(int64_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void TomlWriter::floating(double d) {
  if (std::isnan(d)) {
    out_ += std::signbit(d) ? "-nan" : "nan";
    return;
  }
  if (std::isinf(d)) {
    out_ += d < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out_ += text;
  if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
}

size_t TomlWriter::push_path(std::string_view key) {
  const size_t mark = path_.size();
  if (!path_.empty()) path_ += '.';
  append_toml_key(path_, key);
  return mark;
}

void TomlWriter::header(bool array) {
  if (!out_.empty()) out_ += '\n';
  out_.append(array ? "[[" : "[", array ? 2 : 1);
  out_ += path_;
  out_.append(array ? "]]\n" : "]\n", array ? 3 : 2);
}

}  // namespace vumo::core
