#pragma once
// Money is integer cents everywhere in the client; this is the one place
// that turns cents into the text the views show.
//
//   money_text(-250)  // "-$2.50"
//   money_text(5)     // "$0.05"

#include <cstdint>
#include <string>

namespace vumo::gui::account {

// "-" when negative, "$", the whole dollars of the absolute value, "." and
// two digits of cents; no thousands separators. INT64_MIN is written
// exactly (its absolute value does not fit a signed 64-bit integer).
std::string money_text(int64_t cents);

}  // namespace vumo::gui::account
