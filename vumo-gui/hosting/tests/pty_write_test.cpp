// write_pty against a real pseudo-terminal whose program has stopped
// reading: the caller never waits, the queue holds at most 1 MiB, an
// overflow is reported once, and what was queued arrives in order once the
// program reads again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/gui/hosting/sessions.hpp"

namespace vumo::gui::hosting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTotal = 10u << 20;

struct Lines {
  std::vector<std::string> lines;
  common::GuiEventFn fn() {
    return [this](std::string_view level, std::string_view tag, std::string_view text) {
      lines.push_back(std::string(level) + " " + std::string(tag) + " " + std::string(text));
    };
  }
  size_t queue_full() const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find("code=pty.queue_full") != std::string::npos ? 1 : 0;
    return n;
  }
};

// A program that copies what it reads into `out` byte for byte.
struct CopyingAgent {
  AgentSession session;
  pid_t pid = -1;
  terminals::PtyWriter* writer = nullptr;

  explicit CopyingAgent(const fs::path& out) {
    terminals::PtySpawn spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "stty raw -echo && printf ready && exec cat > '" + out.string() + "'"};
    spec.env = {"PATH=/usr/bin:/bin"};
    auto parts = terminals::spawn_pty(spec);
    if (!parts) {
      ADD_FAILURE() << parts.error().text;
      return;
    }
    pid = parts->child.pid();
    // Wait for the raw mode before anything is written.
    char buf[16];
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (seen.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until) {
      const size_t n = parts->reader.read(buf, sizeof buf);
      if (n == 0) break;
      seen.append(buf, n);
    }
    EXPECT_NE(seen.find("ready"), std::string::npos);
    auto w = std::make_unique<terminals::PtyWriter>(std::move(parts->writer));
    writer = w.get();
    *session.shared.writer->lock() = std::move(w);
    *session.shared.child->lock() = std::move(parts->child);
    session.master.emplace(std::move(parts->master));
    session.started = true;
    keep_reader_ = std::move(parts->reader);
  }
  ~CopyingAgent() {
    if (pid > 0) ::kill(pid, SIGCONT);
    kill_agent_session(session, 500ms);
  }

 private:
  std::optional<terminals::PtyReader> keep_reader_;
};

std::string chunk_of(size_t i) { return std::string(kChunk, static_cast<char>('a' + i % 26)); }

// Writes 10 MiB in 64 KiB calls; returns what was accepted, in order.
std::string write_all(CopyingAgent& agent, Lines& log, size_t first_index, std::chrono::microseconds& slowest) {
  std::string accepted;
  for (size_t i = 0; i < kTotal / kChunk; ++i) {
    const std::string bytes = chunk_of(first_index + i);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = write_pty(agent.session, "agent-1", bytes, log.fn());
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    slowest = std::max(slowest, took);
    if (ok) accepted += bytes;
  }
  return accepted;
}

bool drained(CopyingAgent& agent, const fs::path& out, size_t size) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    (void)agent.writer->flush();
    std::error_code ec;
    if (agent.writer->pending_bytes() == 0 && fs::file_size(out, ec) == size) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GuiPtyWrite, StoppedReaderNeverBlocksAndQueuedBytesArriveInOrder) {
  testing::TempDir tmp;
  const fs::path out = tmp.path() / "copied";
  CopyingAgent agent(out);
  ASSERT_GT(agent.pid, 0);
  Lines log;

  ASSERT_EQ(::kill(agent.pid, SIGSTOP), 0);
  std::chrono::microseconds slowest{0};
  std::string expected = write_all(agent, log, 0, slowest);
  // The program is stopped, so a write that waited for it would never come
  // back at all; the bound only turns such a wait into a clear failure and
  // leaves room for a loaded machine's scheduling.
  EXPECT_LT(slowest, 2s);
  EXPECT_EQ(log.queue_full(), 1u) << "one line per overflow";
  EXPECT_GE(expected.size(), size_t{1} << 20);
  EXPECT_LT(expected.size(), kTotal);
  EXPECT_LE(agent.writer->pending_bytes(), terminals::PtyWriter::kMaxPending);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], "ERROR pty event=write-failed code=pty.queue_full bytes_intended=65536");

  ASSERT_EQ(::kill(agent.pid, SIGCONT), 0);
  ASSERT_TRUE(drained(agent, out, expected.size()));
  EXPECT_FALSE(agent.writer->overflowing());
  EXPECT_TRUE(read_file(out) == expected) << "the queued bytes arrive whole and in order";

  // A second overflow is a second line.
  ASSERT_EQ(::kill(agent.pid, SIGSTOP), 0);
  expected += write_all(agent, log, 7, slowest);
  EXPECT_LT(slowest, 2s);
  EXPECT_EQ(log.queue_full(), 2u);
  ASSERT_EQ(::kill(agent.pid, SIGCONT), 0);
  ASSERT_TRUE(drained(agent, out, expected.size()));
  EXPECT_TRUE(read_file(out) == expected);
}

TEST(GuiPtyWrite, NoWriterIsOneLineWithNothingIntended) {
  AgentSession session;
  Lines log;
  EXPECT_FALSE(write_pty(session, "agent-1", "hello", log.fn()));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ERROR pty event=write-failed code=pty.no_writer bytes_intended=0"}));
}

}  // namespace
}  // namespace vumo::gui::hosting
