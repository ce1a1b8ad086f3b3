#include "vumo/core/types.hpp"

#include <array>

#include <fmt/format.h>

#include "vumo/base/random.hpp"
#include "vumo/base/utf8.hpp"

namespace vumo::core {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Length of the UTF-8 sequence starting with `b` (1 for a stray byte), so a
// non-ASCII character counts as one character.
size_t sequence_length(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size() || !base::utf8_valid(s.substr(i, len))) return 1;
  return len;
}

}  // namespace

std::string random_short_id() {
  std::array<uint8_t, 4> b{};
  base::fill_random(b);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3]);
}

std::string sanitize_identifier(std::string_view text) {
  std::string_view t = base::utf8_trim(text);
  std::string out;
  bool in_run = false;
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_') {
      out += c;
      in_run = false;
      ++i;
      continue;
    }
    if (!in_run) out += '_';
    in_run = true;
    i += sequence_length(t, i);
  }
  return out.empty() ? "_" : out;
}

std::string to_capital_snake_case(std::string_view text) {
  const std::string_view trimmed = base::utf8_trim(text);
  std::string out;
  out.reserve(trimmed.size() + 1);
  bool in_run = false;
  for (char c : trimmed) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      // Every byte of a multi-byte character falls here, so the whole
      // character joins the run.
      out.push_back('_');
      in_run = true;
    }
  }
  if (out.empty()) return "_";
  if (out.front() >= '0' && out.front() <= '9') out.insert(out.begin(), '_');
  return out;
}

std::string make_slug(std::string_view text) {
  std::string_view t = base::utf8_trim(text);
  std::string out;
  bool last_alnum = false;
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (is_ascii_alnum(c)) {
      if (out.size() >= 64) break;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      last_alnum = true;
      ++i;
      continue;
    }
    if (!out.empty() && last_alnum) out += '_';
    last_alnum = false;
    i += sequence_length(t, i);
  }
  if (out.size() > 64) out.resize(64);
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty()) return "col";
  if (!(out.front() >= 'a' && out.front() <= 'z')) out.insert(out.begin(), 'c');
  if (out.size() > 64) out.resize(64);
  return out;
}

std::optional<std::string> node_name_fault(std::string_view field, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    const bool c1 = b == 0xc2 && next >= 0x80 && next <= 0x9f;
    if (b < 0x20 || b == 0x7f || c1) return fmt::format("{} must not contain control characters", field);
  }
  if (name.size() > kMaxNodeNameChars) {  // fewer bytes than that are never too many characters
    const size_t chars = base::utf8_count(name);
    if (chars > kMaxNodeNameChars)
      return fmt::format("{} must be at most {} characters long (got {})", field, kMaxNodeNameChars, chars);
  }
  return std::nullopt;
}

}  // namespace vumo::core
