#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo/base/log.hpp"

namespace vumo::base {
namespace {

struct Seen {
  LogLevel level;
  std::string tag;
  std::string text;
  bool operator==(const Seen&) const = default;
};

// Counts how often it is formatted: a disabled level must not format at all.
struct Costly {
  int* formatted;
};

}  // namespace
}  // namespace vumo::base

template <>
struct fmt::formatter<vumo::base::Costly> : fmt::formatter<int> {
  auto format(const vumo::base::Costly& c, format_context& ctx) const {
    return fmt::formatter<int>::format(++*c.formatted, ctx);
  }
};

namespace vumo::base {
namespace {

TEST(Log, TheSinkHearsLevelTagAndTextAtAndAboveItsLevel) {
  std::vector<Seen> seen;
  Log root(
      [&](const LogRecord& r) {
        seen.push_back({r.level, std::string(r.tag), std::string(r.text)});
      },
      LogLevel::Debug);
  Log tagged = root.with_tag("transport");
  int formatted = 0;
  tagged.trace("skipped {}", Costly{&formatted});
  tagged.debug("debug {}", 1);
  tagged.warn("channel {} is full", "C");
  root.error("plain");
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(tagged.enabled(LogLevel::Trace));
  EXPECT_TRUE(tagged.enabled(LogLevel::Info));
  EXPECT_EQ(seen, (std::vector<Seen>{{LogLevel::Debug, "transport", "debug 1"},
                                     {LogLevel::Warn, "transport", "channel C is full"},
                                     {LogLevel::Error, "", "plain"}}));
  EXPECT_EQ(root.tag(), "");  // with_tag leaves the original as it was
}

TEST(Log, DiscardAndAnEmptySinkWriteNothing) {
  int formatted = 0;
  for (const Log& log : {Log::discard(), Log(LogSink{}), Log::discard().with_tag("x")}) {
    for (auto level : {LogLevel::Trace, LogLevel::Info, LogLevel::Error}) EXPECT_FALSE(log.enabled(level));
    log.error("{}", Costly{&formatted});
  }
  EXPECT_EQ(formatted, 0);
}

TEST(Log, LinesAndTheStandardErrorForm) {
  EXPECT_EQ(log_line({LogLevel::Info, "engine", "ready"}), "[engine] ready");
  EXPECT_EQ(log_line({LogLevel::Info, "", "[engine] ready"}), "[engine] ready");
  ::testing::internal::CaptureStderr();
  write_to_stderr({LogLevel::Warn, "transport", "TransportPlugin: ChannelRegistry not found, adding it"});
  write_to_stderr({LogLevel::Error, "", "[engine] no store"});
  Log().debug("below the default level");
  Log().info("shown");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN [transport] TransportPlugin: ChannelRegistry not found, adding it\n"
            "ERROR [engine] no store\n"
            "INFO shown\n");
}

}  // namespace
}  // namespace vumo::base
