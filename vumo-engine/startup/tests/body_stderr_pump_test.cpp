#include "vumo/engine/startup/body_stderr_pump.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "process_threads.hpp"

namespace vumo::engine::startup {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Bytes whose every 8-byte block names its own offset, so any suffix can be
// located in the whole.
std::string numbered_bytes(size_t size) {
  std::string out;
  out.reserve(size + 8);
  for (size_t off = 0; out.size() < size; off += 8) {
    char block[9];
    std::snprintf(block, sizeof block, "%07zx\n", off / 8 % 0xfffffff);
    out.append(block, 8);
  }
  out.resize(size);
  return out;
}

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pumptest.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    log_dir_ = root_ / "body" / "agents";
    log_path_ = log_dir_ / "a1.stderr.log";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the pump over a pipe fed with `input` by a writer thread; `echoed_`
  // gets each line the engine's terminal would show, and a line feed.
  void pump(const std::string& input) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([fd = fds[1], &input] {
      size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    echoed_.clear();
    BodyStderrOptions opts;
    opts.echo_line = [this](std::string_view line) { echoed_.append(line).append("\n"); };
    pump_body_stderr(log_dir_.string(), log_path_.string(), fds[0], opts);
    writer.join();
    // The pump owns and closes the read end.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  }

  fs::path root_, log_dir_, log_path_;
  std::string echoed_;
};

TEST_F(PumpTest, CapsLogAtFiveMiBButEchoesEverything) {
  const std::string input = numbered_bytes(6 * 1024 * 1024);
  pump(input);
  EXPECT_TRUE(echoed_ == input);
  const std::string log = read_file(log_path_);
  // Truncated once the size passed 5 MiB: what remains is the tail after
  // that chunk, never more than 1 MiB and not much less.
  EXPECT_LT(log.size(), 1024u * 1024u);
  EXPECT_GE(log.size(), 1024u * 1024u - 8192u);
  EXPECT_TRUE(input.compare(input.size() - log.size(), log.size(), log) == 0);
}

// The terminal gets whole lines however the body's writes are cut, and a
// line that never ends arrives in pieces of the longest line's size.
TEST_F(PumpTest, EchoesWholeLinesWhateverTheChunks) {
  struct Case {
    std::string input;
    size_t chunk;
    size_t max_line;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\ntwo\n", 1, 8192, {"one", "two"}},
      {"one\ntwo\n", 8192, 8192, {"one", "two"}},
      {"a\n\nb", 2, 8192, {"a", "", "b"}},
      {"abcdefgh\n", 2, 3, {"abc", "def", "gh"}},
      {"abcdefgh\n", 8192, 3, {"abc", "def", "gh"}},
      {"abcdef", 8192, 3, {"abc", "def"}},
      {"", 8, 8, {}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    std::vector<std::string> lines;
    BodyStderrOptions opts;
    opts.chunk_bytes = c.chunk;
    opts.max_line_bytes = c.max_line;
    opts.echo_line = [&](std::string_view line) { lines.emplace_back(line); };
    pump_body_stderr(log_dir_.string(), log_path_.string(), fds[0], opts);
    EXPECT_EQ(lines, c.lines) << c.input << " / " << c.chunk;
  }
}

TEST_F(PumpTest, SilentBodyLeavesEmptyPrivateLog) {
  mode_t old = ::umask(0);
  pump("");
  ::umask(old);
  ASSERT_TRUE(fs::exists(log_path_));
  EXPECT_EQ(fs::file_size(log_path_), 0u);
  EXPECT_EQ(mode_of(log_path_), 0600u);
  EXPECT_EQ(mode_of(log_dir_), 0700u);
  EXPECT_EQ(mode_of(log_dir_.parent_path()), 0700u);  // missing parents too
}

TEST_F(PumpTest, OversizedOldLogIsAppendedOnceThenRestarted) {
  fs::create_directories(log_dir_);
  {
    std::ofstream f(log_path_, std::ios::binary);
    f << std::string(10 * 1024 * 1024, 'x');
  }
  fs::permissions(log_path_, fs::perms(0644));
  pump("abc");
  EXPECT_EQ(fs::file_size(log_path_), 0u);
  EXPECT_EQ(echoed_, "abc\n");           // the last line, though the body never ended it
  EXPECT_EQ(mode_of(log_path_), 0600u);  // an older, wider mode is narrowed
}

TEST_F(PumpTest, AppendsToExistingLog) {
  fs::create_directories(log_dir_);
  {
    std::ofstream f(log_path_, std::ios::binary);
    f << "earlier\n";
  }
  pump("later\n");
  EXPECT_EQ(read_file(log_path_), "earlier\nlater\n");
}

TEST_F(PumpTest, NeverWritesThroughPlantedFiles) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& log, const fs::path& target);
  };
  const Case cases[] = {
      {"symlink", [](const fs::path& log, const fs::path& target) { fs::create_symlink(target, log); }},
      {"fifo", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(log_dir_);
    fs::create_directories(log_dir_);
    const fs::path target = root_ / "victim";
    {
      std::ofstream f(target);
      f << "keep";
    }
    c.plant(log_path_, target);
    pump("body output\n");
    EXPECT_EQ(read_file(target), "keep") << c.name;
    EXPECT_EQ(echoed_, "body output\n") << c.name;
  }
}

TEST_F(PumpTest, EchoesWithoutLogWhenFolderCannotBeMade) {
  {
    std::ofstream f(root_ / "body");
    f << "a file where the folder should be";
  }
  pump("still seen\n");
  EXPECT_EQ(echoed_, "still seen\n");
}

TEST_F(PumpTest, LogsEvenWhenStderrIsGone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "kept\n", 5), 5);
  ::close(fds[1]);
  BodyStderrOptions opts;
  pump_body_stderr(log_dir_.string(), log_path_.string(), fds[0], opts);
  EXPECT_EQ(read_file(log_path_), "kept\n");
}

TEST(SafeFileStem, KeepsPlainIdsAndConfinesTheRest) {
  EXPECT_EQ(safe_file_stem("agent-01_x"), "agent-01_x");
  EXPECT_EQ(safe_file_stem("worker.v2"), "worker.v2");

  const std::string inputs[] = {"",
                                ".",
                                "..",
                                "../../etc/passwd",
                                "a/b",
                                "a_b",
                                "a\\b",
                                ".hidden",
                                "a..b",
                                "x.",
                                "tab\there",
                                std::string("nul\0x", 5),
                                "caf\xc3\xa9",
                                std::string(300, 'z'),
                                std::string(301, 'z')};
  std::set<std::string> stems;
  for (const auto& in : inputs) {
    const std::string s = safe_file_stem(in);
    SCOPED_TRACE(in);
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
              std::string::npos);
    EXPECT_EQ(s.find(".."), std::string::npos);
    EXPECT_NE(s.front(), '.');
    EXPECT_NE(s.back(), '.');
    EXPECT_LE(s.size(), 141u);
    stems.insert(s);
  }
  EXPECT_EQ(stems.size(), std::size(inputs));  // different ids, different files
}

TEST(SafeFileStem, LogPathStaysInAgentsFolder) {
  const auto p = body_stderr_log_path("/data/bodies", "../../../etc/cron.d/x");
  EXPECT_EQ(p.parent_path(), fs::path("/data/bodies/agents"));
  EXPECT_EQ(body_stderr_log_path("/b", "a1"), fs::path("/b/agents/a1.stderr.log"));
}

// A pump ends when its body closes the pipe, or when the engine stops every
// pump, in which case what the live body wrote so far is still copied; after
// stopping, no pump thread is left and no new one starts.
TEST(BodyStderrPumps, PumpUntilTheBodyClosesOrTheEngineStops) {
  char tmpl[] = "/tmp/pumpspawn.XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  struct Case {
    const char* agent;
    bool body_closes;
  } cases[] = {{"closed", true}, {"alive", false}};
  int write_ends[2] = {-1, -1};
  {
    BodyStderrPumps pumps;
    for (size_t i = 0; i < std::size(cases); ++i) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      ASSERT_TRUE(pumps.spawn(cases[i].agent, root, fds[0]).ok());
      const std::string text = std::string("from ") + cases[i].agent + "\n";
      ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
      if (cases[i].body_closes) {
        ::close(fds[1]);
      } else {
        write_ends[i] = fds[1];
      }
    }
    pumps.stop_all();  // returns although one body still holds its pipe open
    EXPECT_TRUE(testing::wait_threads_named("body-stderr-ali", 0));
    EXPECT_TRUE(testing::wait_threads_named("body-stderr-clo", 0));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto late = pumps.spawn("late", root, fds[0]);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "spawn body-stderr thread: the engine is shutting down");
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), -1);  // the refused pipe was closed, not leaked
    ::close(fds[1]);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(read_file(root / "agents" / (std::string(c.agent) + ".stderr.log")),
              std::string("from ") + c.agent + "\n")
        << c.agent;
  }
  for (int fd : write_ends) {
    if (fd >= 0) ::close(fd);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vumo::engine::startup
