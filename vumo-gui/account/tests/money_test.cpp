#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "vumo/gui/account/money.hpp"

namespace vumo::gui::account {
namespace {

TEST(GuiBilling, MoneyTextWritesCentsWithoutWrapping) {
  const struct {
    int64_t cents;
    const char* text;
  } cases[] = {
      {0, "$0.00"},
      {5, "$0.05"},
      {100, "$1.00"},
      {-250, "-$2.50"},
      {123456789, "$1234567.89"},
      {std::numeric_limits<int64_t>::max(), "$92233720368547758.07"},
      {std::numeric_limits<int64_t>::min(), "-$92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(money_text(c.cents), c.text) << c.cents;
}

}  // namespace
}  // namespace vumo::gui::account
