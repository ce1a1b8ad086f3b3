#include "vumo/protocol/duration.hpp"

#include <array>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"

namespace vumo::protocol {
namespace {

struct Unit {
  std::string_view name;
  uint64_t ms;
};
// Largest first; the index is the unit's rank.
constexpr std::array<Unit, 5> kUnits{{{"d", 86'400'000}, {"h", 3'600'000}, {"m", 60'000}, {"s", 1'000}, {"ms", 1}}};

// Decodes one UTF-8 scalar at `i`; an invalid byte decodes as itself (never white space).
char32_t decode_at(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size() || !base::utf8_valid(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = decode_at(text, i);
    if (!base::is_unicode_white_space(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `pos`; none when there is none or it overflows.
std::optional<uint64_t> read_number(std::string_view s, size_t& pos) {
  size_t start = pos;
  uint64_t v = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    auto d = static_cast<uint64_t>(s[pos] - '0');
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, d, &v)) {
      return std::nullopt;
    }
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return v;
}

// Reads a unit at `pos` and returns its rank.
std::optional<size_t> read_unit(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  switch (s[pos]) {
    case 'd':
      ++pos;
      return 0;
    case 'h':
      ++pos;
      return 1;
    case 's':
      ++pos;
      return 3;
    case 'm':
      ++pos;
      if (pos < s.size() && s[pos] == 's') {
        ++pos;
        return 4;
      }
      return 2;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string format_duration_ms(uint64_t ms) {
  if (ms == 0) return "0ms";
  std::string out;
  for (const Unit& u : kUnits) {
    if (ms >= u.ms) {
      out += fmt::format("{}{}", ms / u.ms, u.name);
      ms %= u.ms;
    }
  }
  return out;
}

std::optional<uint64_t> parse_duration_ms(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string s = without_white_space(text);
  if (s.empty()) return std::nullopt;
  size_t pos = 0;
  auto bare = read_number(s, pos);
  if (pos == s.size()) return bare;  // all digits (none on overflow)
  pos = 0;
  uint64_t total = 0;
  std::optional<size_t> last_rank;
  while (pos < s.size()) {
    auto n = read_number(s, pos);
    if (!n) return std::nullopt;
    auto rank = read_unit(s, pos);
    if (!rank || (last_rank && *rank <= *last_rank)) return std::nullopt;
    last_rank = rank;
    uint64_t part = 0;
    if (__builtin_mul_overflow(*n, kUnits[*rank].ms, &part) || __builtin_add_overflow(total, part, &total)) {
      return std::nullopt;
    }
  }
  return total;
}

}  // namespace vumo::protocol
