// A writer killed with SIGKILL at a random moment never leaves half a
// statement behind: records, their index entries and the statements of one
// call stay consistent after the store is reopened.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "store_fixture.hpp"

extern char** environ;

namespace vumo::db::testing {
namespace {

using nlohmann::json;

constexpr int kRows = 200;
constexpr const char* kChildEnv = "VUMO_DB_CRASH_CHILD";
constexpr int kReadyFd = 100;  // above any descriptor the parent holds

std::unique_ptr<Database> open_store(const std::string& dir) {
  auto db = Database::open(dir);
  if (!db) return nullptr;
  if (!(*db)->use("vumo", "swarm")) return nullptr;
  return std::move(*db);
}

// Runs only as the child of CrashTest.KilledWriterLeavesNoHalfStatement.
TEST(CrashTest, ChildWriter) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "runs only as the crash test's child";
  auto db = open_store(dir);
  ASSERT_TRUE(db);
  auto v = db->query("SELECT VALUE v FROM t:0");
  ASSERT_TRUE(v && check(*v));
  int64_t k = (*v)[0].result[0].get<int64_t>();
  bool told = false;
  // Bounded, so an orphaned child ends on its own if the parent test died.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    ++k;
    auto r = db->query("UPDATE t SET v = $k, u = u + 1000; CREATE log CONTENT {k: $k}", {{"k", k}});
    ASSERT_TRUE(r && check(*r));
    if (!told) {
      told = true;
      (void)!write(kReadyFd, "r", 1);
    }
  }
}

TEST(CrashTest, KilledWriterLeavesNoHalfStatement) {
  const auto dir = temp_store_dir();
  {
    auto db = open_store(dir.string());
    ASSERT_TRUE(db);
    auto r = db->query(
        "DEFINE TABLE t SCHEMAFULL; DEFINE FIELD v ON t TYPE int; DEFINE FIELD u ON t TYPE int;"
        "DEFINE INDEX tu ON t FIELDS u UNIQUE; DEFINE TABLE log");
    ASSERT_TRUE(r && check(*r));
    for (int i = 0; i < kRows; ++i) {
      auto c = db->query("CREATE type::record('t', $i) CONTENT {v: 0, u: $i}", {{"i", i}});
      ASSERT_TRUE(c && check(*c));
    }
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReadyFd);
    const std::string env_entry = std::string(kChildEnv) + "=" + dir.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(env_entry.c_str()));
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=CrashTest.ChildWriter";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1) << "the child writer never started";
    close(fds[0]);
    // Killed at a moment of chance in its writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + static_cast<int>(base::random_below(150))));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto db = open_store(dir.string());
    ASSERT_TRUE(db);
    auto r = db->query(
        "SELECT VALUE v FROM t; SELECT VALUE u FROM t ORDER BY u; SELECT VALUE math::max(k) FROM log GROUP ALL");
    ASSERT_TRUE(r && check(*r));
    const json vs = (*r)[0].result;
    ASSERT_EQ(vs.size(), static_cast<size_t>(kRows));
    const int64_t v = vs[0].get<int64_t>();
    EXPECT_GT(v, 0);
    for (const auto& x : vs) ASSERT_EQ(x.get<int64_t>(), v) << "a statement was applied to only some rows";
    const json us = (*r)[1].result;
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(us[i].get<int64_t>(), v * 1000 + i);
    // The second statement of a call lands after the first or not at all.
    const json logged = (*r)[2].result;
    const int64_t last = logged.empty() ? 0 : logged[0].get<int64_t>();
    EXPECT_TRUE(last == v || last == v - 1) << "v=" << v << " log=" << last;
    // Every index entry points at its record, and the old values are gone.
    for (int i : {0, kRows / 2, kRows - 1}) {
      auto hit = db->query("SELECT VALUE record::id(id) FROM t WHERE u = $u; SELECT VALUE id FROM t WHERE u = $old",
                           {{"u", v * 1000 + i}, {"old", (v - 1) * 1000 + i}});
      ASSERT_TRUE(hit && check(*hit));
      EXPECT_EQ((*hit)[0].result, json::array({i}));
      EXPECT_EQ((*hit)[1].result, json::array());
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vumo::db::testing
