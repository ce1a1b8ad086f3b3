#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "process_threads.hpp"
#include "scoped_env.hpp"
#include "term_test_support.hpp"
#include "vumo/gui/terminals/pty_reader.hpp"
#include "wait_until.hpp"

namespace vumo::gui::terminals {
namespace {

using namespace std::chrono_literals;

// A program under a real PTY with its reader running on a thread of the test.
struct ReaderRun {
  TerminalShared shared;
  std::mutex mu;
  std::vector<std::string> lifecycle;
  std::vector<common::PtyFailure> failures;
  std::jthread thread;

  // `spawned_at`: when the reader takes the program to have started.
  explicit ReaderRun(const std::string& script, bool with_writer = true,
                     Instant spawned_at = std::chrono::steady_clock::now(), uint16_t rows = 24, uint16_t cols = 80) {
    auto parts = spawn_pty(bash_script(script, rows, cols));
    if (!parts) {
      ADD_FAILURE() << parts.error().text;
      return;
    }
    shared.screen = make_shared_locked<TermScreen>(rows, cols);
    if (with_writer) *shared.writer->lock() = std::make_unique<PtyWriter>(std::move(parts->writer));
    *shared.child->lock() = std::move(parts->child);
    shared.alive->store(true);
    ReaderContext ctx{"agent-1", "one", spawned_at, std::move(parts->reader), shared, {}};
    ctx.events.lifecycle = [this](std::string_view, std::string_view word) {
      std::lock_guard l(mu);
      lifecycle.emplace_back(word);
    };
    ctx.events.pty = [this](std::string_view, common::PtyFailure f) {
      std::lock_guard l(mu);
      failures.push_back(std::move(f));
    };
    // The master stays open in the session until the end, as in the client.
    master = std::make_unique<PtyMaster>(std::move(parts->master));
    thread = std::jthread([ctx = std::move(ctx)]() mutable { run_pty_reader(std::move(ctx)); });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  std::string text() { return shared.screen->lock()->terminal_text_snapshot(); }
  pid_t pid() { return (*shared.child->lock())->pid(); }
  // Types `bytes` to the program.
  void type(const std::string& bytes) {
    auto writer = shared.writer->lock();
    ASSERT_TRUE((*writer)->write(bytes));
    ASSERT_TRUE((*writer)->flush());
  }
  std::unique_ptr<PtyMaster> master;
};

TEST(GuiTerminalReader, AProgramThatDiesAtStartLeavesExitedImmediately) {
  ReaderRun run(
      "printf '\\033[31mfailed to start:\\033[0m\\t%s\\r\\n' \"$(head -c 2000 /dev/zero | tr '\\0' x)\"; sleep 1; "
      "exit 3");
  run.join();
  EXPECT_FALSE(run.shared.alive->load());
  EXPECT_TRUE(run.shared.painted->load());
  EXPECT_TRUE(run.lifecycle.empty());
  ASSERT_EQ(run.failures.size(), 1u);
  const auto& f = std::get<common::ExitedImmediately>(run.failures[0]);
  EXPECT_EQ(f.exit_code, 3);
  EXPECT_EQ(f.first_output.rfind("failed to start: xxx", 0), 0u) << f.first_output;
  EXPECT_EQ(f.first_output.size(), 600u);
  EXPECT_EQ(f.first_output.find('\x1b'), std::string::npos);
  auto stored = run.shared.start_failure->lock();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(std::get<common::ExitedImmediately>(**stored).exit_code, 3);
}

TEST(GuiTerminalReader, AnOrderlyExitAfterFourSecondsIsExited) {
  // Started, as the reader knows it, longer ago than an orderly run takes.
  ReaderRun run("echo hello", true, std::chrono::steady_clock::now() - kOrderlyRunTime - 200ms);
  run.join();
  EXPECT_EQ(run.lifecycle, std::vector<std::string>{"exited"});
  EXPECT_TRUE(run.failures.empty());
  EXPECT_FALSE(run.shared.start_failure->lock()->has_value());
  EXPECT_EQ(run.text().rfind("hello\n", 0), 0u);
}

TEST(GuiTerminalReader, ACharacterSplitOverTwoReadsIsPrintedOnce) {
  // The rest follows a key typed once the first part has been read.
  ReaderRun run(
      "stty -icanon -echo; printf 'a\\xe2\\x82'; IFS= read -r -n 1 go; printf '\\xac b\\033[2D\\033[33m|\\033[0m'");
  const Instant words_before = *run.shared.last_words_at->lock();
  const Instant output_before = *run.shared.last_output_at->lock();
  ASSERT_TRUE(vumo::testing::wait_until([&] { return !run.shared.output_chunks->lock()->empty(); }));
  run.type("g");
  run.join();
  // No run of three letters: output time moves, the word time does not.
  EXPECT_GT(*run.shared.last_output_at->lock(), output_before);
  EXPECT_EQ(*run.shared.last_words_at->lock(), words_before);
  EXPECT_GE(run.shared.output_chunks->lock()->size(), 2u);
  EXPECT_EQ(run.text().substr(0, run.text().find('\n')), "a\u20ac|b");
}

TEST(GuiTerminalReader, ACursorQueryIsAnsweredToTheProgram) {
  ReaderRun run(
      "stty -icanon -echo; printf 'ab\\033[6n'; IFS= read -r -d R reply; printf '\\r\\ngot%s' \"${reply#?}\"");
  const Instant before = *run.shared.last_words_at->lock();
  run.join();
  EXPECT_NE(run.text().find("got[1;3\n"), std::string::npos) << run.text();
  EXPECT_GT(*run.shared.last_words_at->lock(), before);
  EXPECT_TRUE(run.shared.screen->lock()->pending_replies.empty());
}

TEST(GuiTerminalReader, WithoutAWriterRepliesAreDroppedAndReadingGoesOn) {
  // The pause only makes the text after the queries a read of its own most
  // of the time; the reading goes on either way.
  ReaderRun run("printf '\\033[6n\\033]11;?\\007'; sleep 0.2; printf after", false);
  run.join();
  EXPECT_EQ(run.text().rfind("after\n", 0), 0u);
}

TEST(GuiTerminalReader, TheReaderRunsOnANamedWorker) {
  // The program ends at the line typed once its reader has been seen at work.
  auto parts = spawn_pty(bash_script("printf started; read -r line", 24, 80));
  ASSERT_TRUE(parts.ok());
  TerminalShared shared;
  *shared.writer->lock() = std::make_unique<PtyWriter>(std::move(parts->writer));
  *shared.child->lock() = std::move(parts->child);
  shared.alive->store(true);
  ReaderContext ctx{"agent-9", "nine", std::chrono::steady_clock::now(), std::move(parts->reader), shared, {}};
  ctx.events.pty = [](std::string_view, common::PtyFailure) {};
  start_pty_reader(std::move(ctx));
  EXPECT_TRUE(vumo::testing::wait_threads_named("gui-pty-1", 1, 10s));
  // Typed after the program's word, so that its echo comes after it too.
  EXPECT_TRUE(vumo::testing::wait_until(
      [&] { return shared.screen->lock()->terminal_text_snapshot().rfind("started", 0) == 0; }, 10s));
  {
    auto writer = shared.writer->lock();
    ASSERT_TRUE((*writer)->write("\n"));
    ASSERT_TRUE((*writer)->flush());
  }
  EXPECT_TRUE(vumo::testing::wait_until([&] { return !shared.alive->load(); }, 10s));
  EXPECT_TRUE(vumo::testing::wait_threads_named("gui-pty-1", 0, 3s));
  EXPECT_EQ(shared.screen->lock()->terminal_text_snapshot().rfind("started\n", 0), 0u);
}

TEST(GuiTerminalReader, OutputChunksKeepTheNewest256) {
  std::deque<std::string> chunks;
  for (int i = 0; i < 300; ++i) push_output_chunk(chunks, std::to_string(i));
  ASSERT_EQ(chunks.size(), 256u);
  EXPECT_EQ(chunks.front(), "44");
  EXPECT_EQ(chunks.back(), "299");
}

TEST(GuiTerminalReader, VisibleWordsNeedThreeLettersInARow) {
  const std::pair<const char*, bool> cases[] = {
      {"\x1b[2K\x1b[1G\x1b[33m\xe2\xa0\x8b\x1b[0m", false},  // cursor, spinner, colours
      {"ab 12 cd", false},
      {"ok.", false},
      {"the", true},
      {"a\x1b[31mb\x1b[0mc", true},  // colour changes do not break a run
      {"\x1b]0;title text\x07", false},
      {"\x1bPdcs text\x1b\\", false},
      {"\xc3\xa9t\xc3\xa9s", false},  // non-ASCII letters break the run
      {"ab\ncd", true},               // controls add nothing to the collected text
      {"x\xffyz", false},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(has_visible_words(bytes), want) << bytes;
}

TEST(GuiTerminalReader, PlainOutputTextDropsSequencesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[1;31merror:\x1b[0m bad\r\n\tnext", "error: bad \n next"},
      {"  \x1b"
       "7saved\x1b"
       "8 \x07\x01",
       "saved"},
      {"\xff ok \x1b", "\xef\xbf\xbd ok"},
      {"\x1b\xc3\xa9x", "x"},
      {std::string(700, 'y'), std::string(600, 'y')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(plain_output_text(in), want);
}

// Whether process `pid` is stopped (by a signal).
bool stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// A program that reads nothing for a while: the write returns at once, and
// what it did not take goes on, in order, once it reads.
TEST(GuiTerminalReader, AWriteIntoAProgramThatIsNotReadingNeverWaits) {
  vumo::testing::TempDir dir;
  const auto out = dir.path() / "got";
  constexpr size_t kBytes = 1u << 20;
  // The program stops itself once in raw mode, and reads only once the test
  // has let it go on.
  ReaderRun run("stty raw -echo; kill -STOP $$; exec head -c " + std::to_string(kBytes) + " > " + out.string());
  std::string bytes;
  for (size_t i = 0; bytes.size() < kBytes; ++i) bytes += fmt::format("{:07d}\n", i);
  bytes.resize(kBytes);
  const bool held = vumo::testing::wait_until([&] { return stopped(run.pid()); });
  const auto t0 = std::chrono::steady_clock::now();
  const bool wrote = static_cast<bool>((*run.shared.writer->lock())->write(bytes));
  const auto took = std::chrono::steady_clock::now() - t0;
  ::kill(run.pid(), SIGCONT);  // on every road: the reader ends only with the program
  ASSERT_TRUE(held);
  ASSERT_TRUE(wrote);
  EXPECT_LT(took, 200ms);
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::string got;
  for (int i = 0; i < 1000 && got.size() < kBytes; ++i) {
    (void)(*run.shared.writer->lock())->flush();
    std::this_thread::sleep_for(10ms);
    std::ifstream in(out, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(got.size(), kBytes);
  EXPECT_TRUE(got == bytes) << "the bytes arrived out of order";
  run.join();
}

TEST(GuiTerminalReader, SpawnReportsAMissingProgram) {
  vumo::testing::TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  PtySpawn spec;
  spec.program = "no-such-program-here";
  spec.env = {"PATH=" + missing};
  auto r = spawn_pty(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PtySpawnError::Kind::NotFound);
  spec.program = "/bin/sh";
  spec.cwd = missing;
  auto bad_cwd = spawn_pty(spec);
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error().kind, PtySpawnError::Kind::NotFound);
  EXPECT_EQ(find_program("sh", {"PATH=" + missing + ":/bin"}), std::optional<std::string>("/bin/sh"));
}

}  // namespace
}  // namespace vumo::gui::terminals
