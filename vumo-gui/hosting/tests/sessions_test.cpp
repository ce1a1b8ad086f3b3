#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "scoped_env.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "wait_until.hpp"

namespace vumo::gui::hosting {
namespace {

using namespace std::chrono_literals;

// Neither running nor a zombie waiting for its parent.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventually_gone(pid_t pid) {
  return vumo::testing::wait_until([&] { return gone(pid); }, 1s);
}

pid_t read_pid(const std::filesystem::path& p) {
  pid_t pid = 0;
  (void)vumo::testing::wait_until(
      [&] {
        std::ifstream in(p);
        return in >> pid && pid > 0;
      },
      3s);
  return pid > 0 ? pid : 0;
}

// A program that shrugs off SIGTERM and leaves a grandchild that does too.
AgentSession running(const vumo::testing::TempDir& dir, const std::string& name,
                     std::optional<terminals::PtyReader>* reader = nullptr) {
  const auto script = dir.path() / (name + ".sh");
  std::ofstream(script) << "trap '' TERM\n"
                           "sh -c 'trap \"\" TERM; echo $$ > "
                        << (dir.path() / (name + ".grandchild")).string()
                        << "; while :; do sleep 1; done' &\n"
                           "while :; do sleep 1; done\n";
  terminals::PtySpawn spec{"/bin/sh", {script.string()}, {"PATH=/usr/bin:/bin"}, dir.path().string(), 24, 80};
  auto parts = terminals::spawn_pty(spec);
  EXPECT_TRUE(parts.ok());
  AgentSession s = new_idle_session();
  s.started = true;
  s.shared.alive->store(true);
  *s.shared.writer->lock() = std::make_unique<terminals::PtyWriter>(std::move(parts->writer));
  *s.shared.child->lock() = std::move(parts->child);
  s.master = std::move(parts->master);
  if (reader != nullptr) reader->emplace(std::move(parts->reader));
  *s.shared.start_failure->lock() = common::StartRefused{"old"};
  return s;
}

TEST(GuiHostingSessions, KillEndsTheWholeProcessGroupWithinItsBound) {
  vumo::testing::TempDir dir;
  AgentSession s = running(dir, "one");
  const pid_t child = (*s.shared.child->lock())->pid();
  const pid_t grandchild = read_pid(dir.path() / "one.grandchild");
  ASSERT_GT(grandchild, 0);
  const auto t0 = std::chrono::steady_clock::now();
  kill_agent_session(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(eventually_gone(child));
  EXPECT_TRUE(eventually_gone(grandchild));
  EXPECT_FALSE(s.started);
  EXPECT_FALSE(s.shared.alive->load());
  EXPECT_FALSE(s.shared.start_failure->lock()->has_value());
  EXPECT_FALSE(s.master.has_value());
  EXPECT_FALSE(*s.shared.writer->lock());
}

TEST(GuiHostingSessions, ManySessionsShareOneBound) {
  vumo::testing::TempDir dir;
  AgentSession a = running(dir, "a"), b = running(dir, "b"), idle = new_idle_session();
  const pid_t ga = read_pid(dir.path() / "a.grandchild"), gb = read_pid(dir.path() / "b.grandchild");
  const auto t0 = std::chrono::steady_clock::now();
  kill_agent_sessions({&a, &b, &idle});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(eventually_gone(ga));
  EXPECT_TRUE(eventually_gone(gb));
  EXPECT_FALSE(idle.started);
}

TEST(GuiHostingSessions, StopLetsGoWithoutEndingAndKeepsTheFailure) {
  vumo::testing::TempDir dir;
  std::optional<terminals::PtyReader> reader;  // the reader thread's copy keeps the terminal open
  AgentSession s = running(dir, "s", &reader);
  const pid_t child = (*s.shared.child->lock())->pid();
  s.shared.painted->store(true);
  stop_agent_process(s);
  EXPECT_FALSE(s.shared.child->lock()->has_value());
  EXPECT_FALSE(s.started || s.shared.alive->load() || s.shared.painted->load());
  EXPECT_TRUE(s.shared.start_failure->lock()->has_value());
  EXPECT_FALSE(gone(child));
  ::kill(-child, SIGKILL);
}

// Leaving a board keeps its programs running; entering it again brings back
// those still running, and ends and drops the one that stopped meanwhile.
TEST(GuiHostingSessions, ParkedSessionsComeBackOnlyWhileTheirProgramRuns) {
  vumo::testing::TempDir dir;
  Sessions sessions;
  ParkedBoards parked;
  sessions.by_id.emplace("live", running(dir, "live"));
  sessions.by_id.emplace("ended", running(dir, "ended"));
  const pid_t live = (*sessions.by_id.at("live").shared.child->lock())->pid();
  const pid_t ended_grandchild = read_pid(dir.path() / "ended.grandchild");
  ASSERT_GT(ended_grandchild, 0);
  park_sessions(sessions, parked, "board-a");
  EXPECT_TRUE(sessions.by_id.empty());
  ASSERT_EQ(parked.boards.at("board-a").size(), 2u);
  EXPECT_FALSE(gone(live));

  parked.boards.at("board-a").at("ended").shared.alive->store(false);  // its program ended while parked
  auto taken = std::move(parked.boards.at("board-a"));
  parked.boards.erase("board-a");
  const Reattached back = reattach_parked_sessions(sessions, std::move(taken));
  EXPECT_EQ(back.reattached, 1u);
  EXPECT_EQ(back.exited, 1u);
  ASSERT_NE(sessions.find("live"), nullptr);
  EXPECT_EQ(sessions.find("ended"), nullptr);
  EXPECT_TRUE(eventually_gone(ended_grandchild));  // nothing of it is left behind
  EXPECT_FALSE(gone(live));
  kill_agent_session(sessions.by_id.at("live"));
  EXPECT_TRUE(eventually_gone(live));
}

TEST(GuiHostingSessions, ResizeSkipsTheSameSizeAndZero) {
  AgentSession s = new_idle_session();
  resize_agent_session(s, 0, 100);
  resize_agent_session(s, 24, 80);
  EXPECT_EQ(s.rows, 24u);
  resize_agent_session(s, 40, 100);
  EXPECT_EQ(s.rows, 40u);
  EXPECT_EQ(s.cols, 100u);
  EXPECT_EQ(s.shared.screen->lock()->row_count, 40u);
  // A second failure replaces the first.
  std::vector<std::string> reported;
  auto report = [&](std::string_view id, StartFailure) { reported.emplace_back(id); };
  record_start_failure(s, "a", common::PtyOpenFailed{"one"}, report);
  record_start_failure(s, "a", common::PtyOpenFailed{"two"}, report);
  EXPECT_EQ(std::get<common::PtyOpenFailed>(**s.shared.start_failure->lock()).detail, "two");
  EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
}  // namespace vumo::gui::hosting
