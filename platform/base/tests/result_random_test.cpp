#include <gtest/gtest.h>

#include "vumo/base/clock.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/result.hpp"

namespace vumo::base {
namespace {

Result<int> half(int v) {
  if (v % 2) return Err("{} is odd", v);
  return v / 2;
}

Result<int> quarter(int v) {
  auto h = half(v);
  VUMO_TRY(h);
  return half(*h);
}

TEST(Result, CarriesValueOrErrorAndPropagates) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "3 is odd");
  EXPECT_EQ(quarter(5).value_or(-1), -1);
  Result<void> v = Ok();
  EXPECT_TRUE(v.ok());
  Result<void> e = Err("nope");
  EXPECT_EQ(e.error(), "nope");
}

TEST(Random, BelowStaysInRangeAndBytesDiffer) {
  for (int i = 0; i < 1000; ++i) EXPECT_LT(random_below(7), 7u);
  EXPECT_EQ(random_below(1), 0u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock c(1000);
  auto m0 = c.monotonic();
  EXPECT_EQ(c.now_ms(), 1000);
  c.advance_ms(250);
  EXPECT_EQ(c.now_ms(), 1250);
  EXPECT_EQ(c.monotonic() - m0, std::chrono::milliseconds(250));
  EXPECT_GT(system_clock().now_ms(), 1'600'000'000'000);
}

}  // namespace
}  // namespace vumo::base
