#include <gtest/gtest.h>

#include "vumo/base/clock.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/result.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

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

enum class Code { Short, Bad };

Result<uint8_t, Code> first_byte(std::string_view s) {
  if (s.empty()) return Code::Short;
  if (s[0] == '!') return Code::Bad;
  return static_cast<uint8_t>(s[0]);
}

Result<int, Code> sum_of_first_two(std::string_view s) {
  auto a = first_byte(s);
  VUMO_TRY(a);
  auto b = first_byte(s.substr(1));
  VUMO_TRY(b);
  return *a + *b;
}

Result<void, Code> check(std::string_view s) {
  VUMO_TRY(first_byte(s));
  return {};
}

TEST(Result, TypedErrorsAreHandedOutAsTheyAre) {
  struct Case {
    std::string_view input;
    std::optional<int> sum;
    Code error;
  };
  for (const Case& c : {Case{"AB", 'A' + 'B', {}}, Case{"", {}, Code::Short}, Case{"A", {}, Code::Short},
                        Case{"!A", {}, Code::Bad}, Case{"A!", {}, Code::Bad}}) {
    auto r = sum_of_first_two(c.input);
    ASSERT_EQ(r.ok(), c.sum.has_value()) << c.input;
    if (c.sum)
      EXPECT_EQ(*r, *c.sum);
    else
      EXPECT_EQ(r.error(), c.error) << c.input;
    EXPECT_EQ(check(c.input).ok(), c.input.empty() ? false : c.input[0] != '!') << c.input;
  }
  static_assert(std::is_same_v<decltype(sum_of_first_two("").error()), const Code&>);
  static_assert(std::is_same_v<decltype(quarter(0).error()), const std::string&>);
}

TEST(Result, MoveOnlyValuesLeaveByMove) {
  Result<std::unique_ptr<int>, Code> r = std::make_unique<int>(7);
  std::unique_ptr<int> p = std::move(r).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 7);
  Result<std::unique_ptr<int>, Code> e = Code::Bad;
  EXPECT_EQ(std::move(e).take_error(), Code::Bad);
}

TEST(Result, ASuccessfulVoidResultHasAnEmptyErrorToTake) {
  EXPECT_EQ(Result<void>().ok(), true);
  EXPECT_EQ(Result<void>().take_error().message, "");
  Result<void, Code> bad = Code::Short;
  EXPECT_EQ(bad.error(), Code::Short);
  EXPECT_EQ(std::move(bad).take_error(), Code::Short);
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
