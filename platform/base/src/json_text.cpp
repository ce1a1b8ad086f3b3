#include "vumo/base/json_text.hpp"

#include "vumo/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vumo::base {

namespace {

// True when no byte of `s` is below 0x20, a quote, a backslash or above
// 0x7f: the literal is then the text between quotes. Eight bytes a step,
// as most texts written (ids, hashes, kinds, paths) are such.
bool plain_ascii(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto any_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // High bytes first: the other tests hold only for bytes below 0x80.
    if ((w & kHigh) != 0) return false;
    if ((((w - 0x20 * kOnes) & ~w & kHigh) | any_zero(w ^ ('"' * kOnes)) | any_zero(w ^ ('\\' * kOnes))) != 0)
      return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view utf8) {
  if (plain_ascii(utf8)) {
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    out.append(utf8);
    out += '"';
    return true;
  }
  if (!utf8_valid(utf8)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + utf8.size() + 2);
  out += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
  out += '"';
  return true;
}

bool JsonObjectText::member(std::string_view key) {
  if (!ok_) return false;
  if (out_.size() > 1) {
    if (key <= std::string_view(last_key_)) {
      ok_ = false;
      return false;
    }
    out_ += ',';
  }
  if (!append_json_string(out_, key)) {
    ok_ = false;
    return false;
  }
  out_ += ':';
  last_key_.assign(key);
  return true;
}

JsonObjectText& JsonObjectText::text(std::string_view key, std::string_view value) {
  if (member(key) && !append_json_string(out_, value)) ok_ = false;
  return *this;
}

std::optional<std::string> JsonObjectText::take() && {
  if (!ok_) return std::nullopt;
  out_ += '}';
  return std::move(out_);
}

}  // namespace vumo::base
