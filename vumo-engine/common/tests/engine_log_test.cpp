#include "vumo/engine/common/engine_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "terminal_text.hpp"

namespace vumo::engine {
namespace {

struct Heard {
  std::vector<std::pair<LogLevel, std::string>> lines;
  EngineLog sink() {
    return EngineLog{[this](LogLevel l, std::string_view s) { lines.emplace_back(l, std::string(s)); }};
  }
};

TEST(EngineLogAsLog, LevelsMapAndLinesCarryTheTag) {
  Heard heard;
  base::Log log = heard.sink().as_log("transport");
  log.error("link {} lost", 3);
  log.warn("slow");
  log.info("up");
  log.debug("dropped");
  log.trace("dropped");
  log.with_tag("").info("untagged");
  const std::vector<std::pair<LogLevel, std::string>> want = {
      {LogLevel::kError, "[transport] link 3 lost"},
      {LogLevel::kWarning, "[transport] slow"},
      {LogLevel::kInfo, "[transport] up"},
      {LogLevel::kInfo, "untagged"},
  };
  EXPECT_EQ(heard.lines, want);
}

TEST(EngineLogAsLog, EmptySinkFallsBackToStandardError) {
  EngineLog none{LogFn{}};
  ::testing::internal::CaptureStderr();
  none.as_log("transport").warn("x");
  EXPECT_EQ(vumo::testing::without_times(::testing::internal::GetCapturedStderr()), "WARN [transport] x\n");
}

// Each line starts with its time (UTC, to the millisecond), then the level,
// then the line as it was given.
TEST(EngineLogStderr, LinesKeepTheirFormAfterTheirTime) {
  ::testing::internal::CaptureStderr();
  log_to_stderr(LogLevel::kError, "[engine] a");
  log_to_stderr(LogLevel::kWarning, "[engine] b");
  log_to_stderr(LogLevel::kInfo, "c");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"((\d\d:[0-5]\d:[0-5]\d\.\d{3}Z [A-Z]+ [^\n]*\n){3})"))) << err;
  EXPECT_EQ(vumo::testing::without_times(err), "ERROR [engine] a\nWARN [engine] b\nINFO c\n");
}

// A batch reaches standard error as the same bytes its lines would one by
// one, and any other sink line by line.
TEST(EngineLogLines, EachSinkGetsWhatLineByLineWouldGive) {
  const std::vector<std::string> lines = {"WEBHOOK deploy POST 38B (200)", "", "caf\u00e9\ttab"};
  for (const LogLevel level : {LogLevel::kError, LogLevel::kWarning, LogLevel::kInfo}) {
    ::testing::internal::CaptureStderr();
    for (const auto& l : lines) log_to_stderr(level, "[engine] " + l);
    const std::string one_by_one = vumo::testing::without_times(::testing::internal::GetCapturedStderr());
    for (const LogFn& sink : {LogFn(log_to_stderr), LogFn{}}) {
      ::testing::internal::CaptureStderr();
      log_lines(sink, level, "[engine] ", lines);
      EXPECT_EQ(vumo::testing::without_times(::testing::internal::GetCapturedStderr()), one_by_one);
    }
    Heard heard;
    log_lines(heard.sink().log, level, "[engine] ", lines);
    const std::vector<std::pair<LogLevel, std::string>> want = {
        {level, "[engine] " + lines[0]}, {level, "[engine] "}, {level, "[engine] " + lines[2]}};
    EXPECT_EQ(heard.lines, want);
  }
  ::testing::internal::CaptureStderr();
  log_lines(log_to_stderr, LogLevel::kInfo, "[engine] ", {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A pass's lines of mixed levels: nothing before the pass ends, then the
// bytes they would give one by one (standard error) or each in order.
TEST(EngineLogBatch, LinesOfMixedLevelsLeaveTogetherWhenThePassEnds) {
  const std::vector<std::pair<LogLevel, std::string>> lines = {
      {LogLevel::kWarning, "[engine] ES loop a: FIRED but NO BELT TOUCHES IT"},
      {LogLevel::kInfo, "[engine] ES loop b -> belt c: placed"},
      {LogLevel::kError, "[engine] ES loop d: FIRED but the engine REFUSED it"}};
  ::testing::internal::CaptureStderr();
  for (const auto& [level, line] : lines) log_to_stderr(level, line);
  const std::string one_by_one = vumo::testing::without_times(::testing::internal::GetCapturedStderr());

  ::testing::internal::CaptureStderr();
  {
    LogBatch batch(log_to_stderr);
    for (const auto& [level, line] : lines) batch(level, line);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
  }
  EXPECT_EQ(vumo::testing::without_times(::testing::internal::GetCapturedStderr()), one_by_one);

  Heard heard;
  {
    LogBatch batch(heard.sink().log);
    for (const auto& [level, line] : lines) batch(level, line);
    EXPECT_TRUE(heard.lines.empty());
    batch.flush();
    EXPECT_EQ(heard.lines, lines);
  }
  EXPECT_EQ(heard.lines, lines);  // a flushed batch gives nothing again
}

TEST(GroupedDigits, ThousandsAreSetApartByCommas) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {{0, "0"},
                                                               {999, "999"},
                                                               {1000, "1,000"},
                                                               {1312, "1,312"},
                                                               {658199, "658,199"},
                                                               {12345678, "12,345,678"},
                                                               {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(grouped_digits(n), text) << n;
}

// A clock the test moves by hand.
struct HandClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now = std::make_shared<std::chrono::steady_clock::time_point>(
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
  RepeatedLines::Clock fn() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration d) const { *now += d; }
};

using Line = RepeatedLines::Line;
const std::string kNoBelt = "[engine] ES loop L4: FIRED but NO BELT TOUCHES IT";

// What admit lets through, summaries first, for each line offered.
std::vector<Line> offer(RepeatedLines& lines, LogLevel level, const std::string& text, int times = 1) {
  std::vector<Line> out;
  for (int i = 0; i < times; ++i) {
    std::vector<Line> due;
    const bool write = lines.admit(level, text, due);
    out.insert(out.end(), due.begin(), due.end());
    if (write) out.push_back({level, text});
  }
  return out;
}

TEST(RepeatedLines, TheFirstIsWrittenThenOneSummaryPerInterval) {
  HandClock clock;
  RepeatedLines lines(std::chrono::seconds(10), clock.fn());
  EXPECT_EQ(offer(lines, LogLevel::kWarning, kNoBelt), std::vector<Line>({{LogLevel::kWarning, kNoBelt}}));
  EXPECT_TRUE(offer(lines, LogLevel::kWarning, kNoBelt, 1312).empty());
  clock.advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(lines.due().empty());
  clock.advance(std::chrono::milliseconds(1));
  const std::vector<Line> told = {{LogLevel::kWarning, kNoBelt + " … repeated 1,312 times in the last 10 s"}};
  EXPECT_EQ(lines.due(), told);
  EXPECT_TRUE(lines.due().empty());  // told once
  // Still coming: counted again and told at the next interval's end, by the
  // line that comes after it.
  EXPECT_TRUE(offer(lines, LogLevel::kWarning, kNoBelt, 1).empty());
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(offer(lines, LogLevel::kWarning, kNoBelt),
            std::vector<Line>({{LogLevel::kWarning, kNoBelt + " … repeated 1 time in the last 10 s"}}));
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(lines.due(), std::vector<Line>({{LogLevel::kWarning, kNoBelt + " … repeated 1 time in the last 10 s"}}));
  // An interval with none: forgotten, so the next one is written again.
  clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(lines.due().empty());
  EXPECT_EQ(offer(lines, LogLevel::kWarning, kNoBelt), std::vector<Line>({{LogLevel::kWarning, kNoBelt}}));
}

TEST(RepeatedLines, LinesThatDifferAreEachWrittenAndCountedApart) {
  HandClock clock;
  RepeatedLines lines(std::chrono::seconds(10), clock.fn());
  const std::vector<std::pair<LogLevel, std::string>> kinds = {
      {LogLevel::kWarning, kNoBelt},
      {LogLevel::kWarning, "[engine] ES loop L5: FIRED but NO BELT TOUCHES IT"},
      {LogLevel::kWarning, kNoBelt + " "},
      {LogLevel::kError, kNoBelt}};
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      const auto& [level, text] = kinds[k];
      const auto out = offer(lines, level, text, static_cast<int>(k) + 1);
      if (round == 0) {
        EXPECT_EQ(out, std::vector<Line>({{level, text}})) << text;
      } else {
        EXPECT_TRUE(out.empty()) << text;
      }
    }
  }
  // Info lines are each written.
  const std::string webhook = "[engine] WEBHOOK deploy POST 38B (200)";
  EXPECT_EQ(offer(lines, LogLevel::kInfo, webhook, 3), std::vector<Line>(3, Line{LogLevel::kInfo, webhook}));
  clock.advance(std::chrono::seconds(10));
  const auto told = lines.due();
  ASSERT_EQ(told.size(), kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    const auto& [level, text] = kinds[k];
    const int repeats = 3 * (static_cast<int>(k) + 1) - 1;
    const Line want{level, text + " … repeated " + std::to_string(repeats) + " times in the last 10 s"};
    EXPECT_EQ(std::count(told.begin(), told.end(), want), 1) << want.text;
  }
}

// A long line is told by its start; the cut never splits a character. The
// end of the run tells what is still counted, over the time it covers.
TEST(RepeatedLines, ALongLineIsToldByItsStartAndTheRunsEndTellsTheRest) {
  HandClock clock;
  RepeatedLines lines(std::chrono::seconds(10), clock.fn());
  const std::string head = "[engine] " + std::string(RepeatedLines::kSummaryHeadBytes - 10, 'x');
  const std::string long_line = head + "\u00e9 and more after it";
  offer(lines, LogLevel::kWarning, long_line, 4);
  offer(lines, LogLevel::kWarning, kNoBelt);
  clock.advance(std::chrono::milliseconds(3400));
  EXPECT_EQ(lines.drain(), std::vector<Line>({{LogLevel::kWarning, head + "… repeated 3 times in the last 3 s"}}));
  EXPECT_TRUE(lines.drain().empty());
  // Drained kinds are forgotten.
  EXPECT_EQ(offer(lines, LogLevel::kWarning, long_line), std::vector<Line>({{LogLevel::kWarning, long_line}}));
  EXPECT_EQ(offer(lines, LogLevel::kWarning, kNoBelt), std::vector<Line>({{LogLevel::kWarning, kNoBelt}}));
}

// A full table makes room by the kinds seen once; repeating ones keep
// their count, and a line beyond a table of repeating kinds is written.
TEST(RepeatedLines, AFullTableKeepsTheKindsThatRepeat) {
  HandClock clock;
  RepeatedLines lines(std::chrono::seconds(10), clock.fn());
  offer(lines, LogLevel::kWarning, kNoBelt, 5);
  for (size_t i = 0; i < 3 * RepeatedLines::kMaxKinds; ++i) {
    const std::string once = "[engine] replay seq " + std::to_string(i) + " SKIPPED: no such node";
    ASSERT_EQ(offer(lines, LogLevel::kWarning, once).size(), 1u) << once;
  }
  EXPECT_TRUE(offer(lines, LogLevel::kWarning, kNoBelt).empty());
  for (size_t i = 0; i + 1 < RepeatedLines::kMaxKinds; ++i)
    offer(lines, LogLevel::kWarning, "r" + std::to_string(i), 2);
  EXPECT_EQ(offer(lines, LogLevel::kWarning, "beyond", 2).size(), 2u);
  clock.advance(std::chrono::seconds(10));
  const auto told = lines.due();
  EXPECT_EQ(told.size(), RepeatedLines::kMaxKinds);
  EXPECT_EQ(
      std::count(told.begin(), told.end(), Line{LogLevel::kWarning, kNoBelt + " … repeated 5 times in the last 10 s"}),
      1);
}

// Once installed, the terminal (line by line and in a batch) collapses
// warnings; the summaries come out when due and when the run ends.
TEST(RepeatedLines, TheTerminalCollapsesOnceInstalled) {
  HandClock clock;
  collapse_repeated_lines(std::make_shared<RepeatedLines>(std::chrono::seconds(10), clock.fn()));
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) log_to_stderr(LogLevel::kWarning, kNoBelt);
  {
    LogBatch batch(log_to_stderr);
    for (int i = 0; i < 100; ++i) batch(LogLevel::kWarning, kNoBelt);
    batch(LogLevel::kInfo, "[engine] other");
    batch(LogLevel::kInfo, "[engine] other");  // info lines are each written
  }
  tell_repeated_lines();
  clock.advance(std::chrono::seconds(10));
  tell_repeated_lines();
  log_to_stderr(LogLevel::kWarning, kNoBelt);
  clock.advance(std::chrono::seconds(2));
  log_to_stderr(LogLevel::kInfo, "[engine] other");
  tell_repeated_lines(true);
  collapse_repeated_lines(nullptr);
  log_to_stderr(LogLevel::kWarning, kNoBelt);
  EXPECT_EQ(vumo::testing::without_times(::testing::internal::GetCapturedStderr()),
            "WARN " + kNoBelt + "\nINFO [engine] other\nINFO [engine] other\n" + "WARN " + kNoBelt +
                " … repeated 199 times in the last 10 s\n" + "INFO [engine] other\n" + "WARN " + kNoBelt +
                " … repeated 1 time in the last 2 s\n" + "WARN " + kNoBelt + "\n");
}

}  // namespace
}  // namespace vumo::engine
