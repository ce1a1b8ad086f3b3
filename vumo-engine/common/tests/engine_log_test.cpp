#include "vumo/engine/common/engine_log.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vumo::engine
