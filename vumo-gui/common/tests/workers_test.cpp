#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "process_threads.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::common {
namespace {

using namespace std::chrono_literals;

TEST(GuiWorkers, StopTokensEndCooperativeWorkersAndEndedOnesAreReaped) {
  Workers w;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i) {
    w.spawn("gui-test", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      ++stopped;
    });
  }
  EXPECT_EQ(w.count(), 3u);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.stop_and_join(2s).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(stopped.load(), 3);

  std::atomic<bool> ran{false};
  w.spawn("gui-once", [&](std::stop_token) { ran = true; });
  while (!ran) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(vumo::testing::wait_threads_named("gui-once", 0));  // it has ended
  w.spawn("gui-next", [](std::stop_token) {});                    // the ended one goes here
  EXPECT_LE(w.count(), 2u);
  EXPECT_TRUE(w.stop_and_join(2s).empty());
}

TEST(GuiWorkers, TheJoinIsBoundedAndNamesWhatIsLeft) {
  Workers w;
  auto release = std::make_shared<std::atomic<bool>>(false);
  w.spawn("gui-stuck", [release](std::stop_token) {
    while (!*release) std::this_thread::sleep_for(1ms);  // ignores its token
  });
  w.spawn("gui-polite", [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto left = w.stop_and_join(300ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(left, std::vector<std::string>{"gui-stuck"});
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(w.count(), 0u);
  *release = true;  // the detached thread ends on its own, after its registry
}

TEST(GuiWorkers, ExitLineNamesTheWorkersLeft) {
  std::vector<std::string> lines;
  base::Log log([&](const base::LogRecord& r) { lines.emplace_back(r.text); });
  auto release = std::make_shared<std::atomic<bool>>(false);
  spawn_worker("gui-hang", [release](std::stop_token) {
    while (!*release) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(join_workers_at_exit(log, 100ms), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[gui] 1 workers still running at exit: gui-hang");
  *release = true;
  EXPECT_EQ(join_workers_at_exit(log, 100ms), 0u);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace vumo::gui::common
