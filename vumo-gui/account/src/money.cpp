#include "vumo/gui/account/money.hpp"

namespace vumo::gui::account {

std::string money_text(int64_t cents) {
  // Work on the magnitude as unsigned so INT64_MIN does not overflow.
  const bool negative = cents < 0;
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const uint64_t part = magnitude % 100;
  std::string out = negative ? "-$" : "$";
  out += std::to_string(magnitude / 100);
  out += '.';
  out += static_cast<char>('0' + part / 10);
  out += static_cast<char>('0' + part % 10);
  return out;
}

}  // namespace vumo::gui::account
