#pragma once
// UTF-8 helpers over std::string_view. Texts from outside are validated before
// they are counted or cut.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vumo::base {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or > U+10FFFF).
bool utf8_valid(std::string_view s);
// Number of Unicode scalar values; each invalid byte counts as one.
size_t utf8_count(std::string_view s);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_cut_bytes(std::string_view s, size_t max_bytes);
// The prefix holding at most `max_chars` scalar values.
std::string_view utf8_cut_chars(std::string_view s, size_t max_chars);
// Removes leading and trailing Unicode White_Space characters.
std::string_view utf8_trim(std::string_view s);
// True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The non-empty pieces of `s` between the characters for which `cut` holds,
// in order; a byte that starts no valid sequence never cuts.
std::vector<std::string_view> utf8_split(std::string_view s, bool (*cut)(char32_t));
// Replaces each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view s);
// `s` as a double-quoted literal for diagnostics: quote, backslash, \n, \r,
// \t and \0 escaped, other control bytes as \u{1b}; everything else as is.
std::string debug_quoted(std::string_view s);
// Appends the UTF-8 encoding of `c` (a valid scalar value).
void utf8_append(std::string& out, char32_t c);

}  // namespace vumo::base
