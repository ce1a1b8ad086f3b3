#include <gtest/gtest.h>

#include <string>

#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/fresh_id.hpp"

namespace vumo::gui::common {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(int64_t secs, int64_t nanos = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(GuiFreshId, SuffixFromTheClockTable) {
  struct Case {
    system_clock::time_point now;
    const char* want;
  };
  const Case cases[] = {
      {at(1), "ef362000"},  {at(1, 1), "ef362001"}, {at(0), "00000000"},
      {at(-5), "00000000"}, {at(0, 5), "00000005"}, {at(0, -1), "00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fresh_id_suffix_at(c.now), c.want);
}

TEST(GuiFreshId, OnlyTheLowThirtyTwoBitsOfTheSecondsCount) {
  const int64_t wrap = int64_t{1} << 32;
  EXPECT_EQ(fresh_id_suffix_at(at(7, 123)), fresh_id_suffix_at(at(7 + wrap, 123)));
  EXPECT_NE(fresh_id_suffix_at(at(7, 123)), fresh_id_suffix_at(at(8, 123)));
  const std::string now = fresh_id_suffix();
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(GuiClientLog, KeepsTheNewestFiveHundredInAppendOrder) {
  ClientLog log;
  for (int i = 1; i <= 500; ++i) push_client_log(log, std::to_string(i));
  ASSERT_EQ(log.entries.size(), 500u);
  EXPECT_EQ(log.entries.front().line, "1");
  push_client_log(log, "501");
  ASSERT_EQ(log.entries.size(), 500u);
  EXPECT_EQ(log.entries.front().line, "2");
  EXPECT_EQ(log.entries.back().line, "501");

  ClientLog thousand;
  for (int i = 1; i <= 1000; ++i) push_client_log(thousand, std::to_string(i));
  ASSERT_EQ(thousand.entries.size(), 500u);
  for (size_t i = 0; i < 500; ++i) ASSERT_EQ(thousand.entries[i].line, std::to_string(501 + i));
}

TEST(GuiClientLog, LinesStayWholeAndOrderFollowsAppendsNotTimes) {
  ClientLog log;
  push_client_log_at(log, at(100), "");
  push_client_log_at(log, at(50), "two\nlines");  // the clock was set back
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].line, "");
  EXPECT_EQ(log.entries[1].line, "two\nlines");
  EXPECT_LT(log.entries[1].at, log.entries[0].at);
}

}  // namespace
}  // namespace vumo::gui::common
