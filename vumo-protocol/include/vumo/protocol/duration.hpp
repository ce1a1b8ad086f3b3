#pragma once
// Duration texts for loader schedules: groups of digits with a unit, largest
// unit first ("1d1h1m1s1ms", "1h30m", "1500ms"), or a bare number of
// milliseconds ("1500"). Units: d, h, m, s, ms (lower case only). White space
// anywhere is ignored on reading. parse_duration_ms(format_duration_ms(n)) == n.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::protocol {

// "0ms" for zero; otherwise only the units whose quotient is not zero.
std::string format_duration_ms(uint64_t ms);

// None for anything unreadable: signs, fractions, unknown or repeated or
// out-of-order units, trailing digits without a unit, or a 64-bit overflow.
std::optional<uint64_t> parse_duration_ms(std::string_view text);

}  // namespace vumo::protocol
