#include "vumo/engine/startup/ws_url_check.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/channel.hpp"

namespace vumo::engine::startup {
namespace {

TEST(WsUrlCheck, LevelFollowsVerdictCode) {
  const std::vector<std::pair<std::string, LogLevel>> cases = {
      {"ws_url.verified wss://box.example/ws answers as this engine", LogLevel::kInfo},
      {"ws_url.local: no public_ws_url set", LogLevel::kInfo},
      {"ws_url.local", LogLevel::kInfo},
      {"ws_url.empty_hosted: hosted markers but no public_ws_url", LogLevel::kWarning},
      {"ws_url.unresolvable: box.invalid", LogLevel::kWarning},
      {"ws_url.unreachable: connection refused", LogLevel::kWarning},
      {"ws_url.foreign: another box answers", LogLevel::kWarning},
      // A longer code that merely begins like a quiet one is not quiet.
      {"ws_url.localhost_only", LogLevel::kWarning},
      {"ws_url.verified_elsewhere", LogLevel::kWarning},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(ws_url_log_level(text), level) << text;
}

struct Logged {
  LogLevel level;
  std::string line;
};

TEST(WsUrlCheck, LogsOneTaggedLineWithTheCheckInputs) {
  struct Case {
    std::string url;
    bool hosted;
    std::string verdict;
    LogLevel level;
  };
  const std::vector<Case> cases = {
      {"", false, "ws_url.local: no public_ws_url", LogLevel::kInfo},
      {"", true, "ws_url.empty_hosted: set public_ws_url", LogLevel::kWarning},
      {"wss://box.example/ws", true, "ws_url.foreign: boot id differs", LogLevel::kWarning},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> seen;
    std::vector<Logged> logged;
    log_ws_url_check(
        c.url, c.hosted,
        [&](const std::string& url, bool hosted) {
          seen.emplace_back(url, hosted);
          return c.verdict;
        },
        [&](LogLevel l, std::string_view line) {
          logged.push_back({l, std::string(line)});
        });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(c.url, c.hosted));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, c.level);
    EXPECT_EQ(logged[0].line, "[engine] " + c.verdict);
  }
}

TEST(WsUrlCheck, RunsOnceOnItsOwnNamedThread) {
  auto [tx, rx] = base::make_channel<std::string>();
  auto check = [](const std::string&, bool) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string("ws_url.local thread=") + name;
  };
  auto log = [tx = std::move(tx)](LogLevel, std::string_view line) { tx.send(std::string(line)); };
  auto thread = start_ws_url_check("", false, check, std::move(log));
  ASSERT_TRUE(thread.ok()) << thread.error();
  thread->join();  // it ends by itself after the one check
  auto line = rx.try_recv();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "[engine] ws_url.local thread=ws-url-check");
  // The thread dropped the only sender on its way out: one line, no more.
  EXPECT_FALSE(rx.recv().has_value());
}

}  // namespace
}  // namespace vumo::engine::startup
