#include "vumo/protocol/duration.hpp"

#include <gtest/gtest.h>

namespace vumo::protocol {
namespace {

TEST(Duration, Format) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0ms"},         {1500, "1s500ms"}, {60'000, "1m"}, {90'061'001, "1d1h1m1s1ms"},
      {86'400'000, "1d"}, {3'600'000, "1h"}, {1, "1ms"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_duration_ms(ms), text) << ms;
}

TEST(Duration, Parse) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"1500", 1500},
      {"1h 30m", 5'400'000},
      {"2m", 120'000},
      {"5ms", 5},
      {"5m s", 5},
      {"1m5s", 65'000},
      {"\xe3\x80\x80"
       "1d\xc2\xa0"
       "2h\t",
       93'600'000},
      {"18446744073709551615", UINT64_MAX},
      {"1s1d", std::nullopt},
      {"1m1m", std::nullopt},
      {"1h30", std::nullopt},
      {"-5s", std::nullopt},
      {"+5", std::nullopt},
      {"1.5s", std::nullopt},
      {"1H", std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"213503982335d", std::nullopt},
      {"h", std::nullopt},
      {"1x", std::nullopt},
      {"\xff"
       "1s",
       std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_duration_ms(text), want) << text;
}

TEST(Duration, FormatReadsBack) {
  for (uint64_t ms : {uint64_t{0}, uint64_t{1}, uint64_t{999}, uint64_t{86'399'999}, uint64_t{123'456'789'012},
                      UINT64_MAX, UINT64_MAX - 86'400'000}) {
    EXPECT_EQ(parse_duration_ms(format_duration_ms(ms)), ms) << ms;
  }
}

}  // namespace
}  // namespace vumo::protocol
