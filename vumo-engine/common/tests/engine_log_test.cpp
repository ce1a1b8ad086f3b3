#include "vumo/engine/common/engine_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
  testing::internal::CaptureStderr();
  none.as_log("transport").warn("x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARN [transport] x\n");
}

TEST(EngineLogStderr, LinesKeepTheirForm) {
  testing::internal::CaptureStderr();
  log_to_stderr(LogLevel::kError, "[engine] a");
  log_to_stderr(LogLevel::kWarning, "[engine] b");
  log_to_stderr(LogLevel::kInfo, "c");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR [engine] a\nWARN [engine] b\nINFO c\n");
}

}  // namespace
}  // namespace vumo::engine
