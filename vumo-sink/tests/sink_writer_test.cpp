#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "process_threads.hpp"
#include "scoped_env.hpp"
#include "vumo/sink/sink.hpp"

namespace fs = std::filesystem;

namespace vumo::sink {
namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Queues the lines, closes the queue and runs the writer to its end.
void run_writer(const fs::path& path, const std::vector<SinkItem>& items, uint64_t rotate = kSinkRotateBytes,
                int generations = kSinkGenerations) {
  auto q = new_sink_queue(items.size() + 1);
  for (const auto& i : items) ASSERT_TRUE(sink_queue_try_push(*q, i));
  sink_queue_close_senders(*q);
  sink_writer_loop(q, path, rotate, generations);
}

TEST(SinkWriter, WritesLinesIntoPrivateFoldersAndFiles) {
  testing::TempDir tmp;
  fs::path path = tmp.path() / "state" / "jaxo" / "logs" / "vumo-engine.jsonl";
  run_writer(path, {{"one", false}, {"two", true}});
  EXPECT_EQ(read_file(path), "one\ntwo\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "state"), 0700u);
  run_writer(path, {{"three", false}});
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
}

TEST(SinkWriter, RotatesKeepingFiveGenerations) {
  testing::TempDir tmp;
  fs::path path = tmp.path() / "x.jsonl";
  std::vector<SinkItem> items;
  for (int i = 0; i < 28; ++i) items.push_back({fmt::format("{:03}", i) + std::string(296, 'x'), false});
  run_writer(path, items, 1000, 5);  // 4 lines of 300 bytes cross 1000
  for (int g = 1; g <= 5; ++g) {
    std::string text = read_file(rotated_log_path(path, g));
    ASSERT_EQ(count_lines(text), 4u) << g;
    int first = 28 - 4 * g;
    EXPECT_EQ(text.substr(0, 3), fmt::format("{:03}", first)) << g;
  }
  EXPECT_FALSE(fs::exists(rotated_log_path(path, 6)));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(rotated_log_path(path, 3).filename(), "x.jsonl.3");
}

TEST(SinkWriter, RotatesOnlyPastTheRealLimit) {
  testing::TempDir tmp;
  fs::path path = tmp.path() / "vumo-engine.jsonl";
  std::ofstream(path, std::ios::binary) << std::string(kSinkRotateBytes - 5, 'p');
  run_writer(path, {{"abcd", false}});  // exactly the limit: not past it
  EXPECT_EQ(fs::file_size(path), kSinkRotateBytes);
  EXPECT_FALSE(fs::exists(rotated_log_path(path, 1)));
  run_writer(path, {{"next", false}, {"fresh", false}});
  EXPECT_EQ(fs::file_size(rotated_log_path(path, 1)), kSinkRotateBytes + 5);
  EXPECT_EQ(read_file(path), "fresh\n");
}

TEST(SinkWriter, UnavailableFolderSendsEverythingToStderr) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  ::testing::internal::CaptureStderr();
  run_writer(tmp.path() / "file" / "logs" / "a.jsonl", {{"l1", false}, {"l2", true}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex("\\[vumo-sink\\] log dir unavailable \\(.+\\) \xe2\x80\x94 stderr-only for this run\nl1\nl2\n")))
      << err;
}

TEST(SinkWriter, NeverFollowsASymlinkAtTheLogPath) {
  testing::TempDir tmp;
  fs::path target = tmp.path() / "elsewhere";
  std::ofstream(target) << "keep\n";
  fs::path path = tmp.path() / "a.jsonl";
  fs::create_symlink(target, path);
  ::testing::internal::CaptureStderr();
  run_writer(path, {{"line", false}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "line\n");
  EXPECT_EQ(read_file(target), "keep\n");
}

TEST(SinkDrops, CountedAndReportedWhenRoomReturns) {
  auto q = new_sink_queue(kSinkQueueCapacity);
  LogSink sink(q, build_sink_resource(SinkService::Engine, "t"));
  for (size_t i = 0; i < kSinkQueueCapacity; ++i) sink.emit(Severity::Info, EventCode::GuiDiag, Fields{});
  EXPECT_EQ(sink.pending_drops(), 0u);
  for (int i = 0; i < 3; ++i) sink.emit(Severity::Info, EventCode::GuiDiag, Fields{});
  EXPECT_EQ(sink.pending_drops(), 3u);
  EXPECT_EQ(sink_queue_drain(*q).size(), kSinkQueueCapacity);

  sink.emit(Severity::Error, EventCode::GuiAgentSpawnFailed, Fields{});
  auto items = sink_queue_drain(*q);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].sync);
  auto report = nlohmann::json::parse(items[1].line);
  EXPECT_FALSE(items[1].sync);
  EXPECT_EQ(report["body"], "sink.self.dropped");
  EXPECT_EQ(report["severity_text"], "WARN");
  EXPECT_EQ(report["attributes"], (nlohmann::json{{"event.code", "sink.self.dropped"}, {"dropped", 3}}));
  EXPECT_EQ(sink.pending_drops(), 0u);
}

TEST(SinkLogDir, Choice) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/u");
  env.unset("XDG_STATE_HOME");
  env.set("VUMO_LOG_DIR", "  \t");
  env.set("JAXO_LOG_DIR", "/j/logs ");
  EXPECT_EQ(resolve_log_dir(), "/j/logs ");  // a blank VUMO_LOG_DIR counts as unset
  env.set("VUMO_LOG_DIR", " /v");
  EXPECT_EQ(resolve_log_dir(), " /v");  // VUMO_LOG_DIR first, untrimmed
  env.unset("VUMO_LOG_DIR");
  EXPECT_EQ(resolve_log_dir(), "/j/logs ");
  env.set("VUMO_LOG_DIR", "");
  env.set("JAXO_LOG_DIR", "");
  EXPECT_EQ(resolve_log_dir(), "/home/u/.local/state/jaxo/logs");
  env.unset("VUMO_LOG_DIR");
  env.set("XDG_STATE_HOME", "/state");
  EXPECT_EQ(resolve_log_dir(), "/state/jaxo/logs");
  env.set("XDG_STATE_HOME", "relative");
  EXPECT_EQ(resolve_log_dir(), "/home/u/.local/state/jaxo/logs");
}

TEST(ProcessMetrics, ValidExpositionText) {
  std::string text = process_metrics_text("vumo-engine");
  EXPECT_EQ(text.rfind("# HELP jaxo_process_memory_bytes Current resident set size of this JAXO process.\n", 0), 0u);
  std::regex sample(R"(([a-z_]+)\{service="vumo-engine"\} ([0-9]+(\.[0-9]+)?(e[+-]?[0-9]+)?))");
  std::regex comment(R"(# (HELP [a-z_]+ .+|TYPE [a-z_]+ (gauge|counter)))");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed";
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 9u);
  std::vector<std::string> names;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (i % 3 == 2) {
      ASSERT_TRUE(std::regex_match(lines[i], m, sample)) << lines[i];
      names.push_back(m[1]);
    } else {
      EXPECT_TRUE(std::regex_match(lines[i], comment)) << lines[i];
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"jaxo_process_memory_bytes", "jaxo_process_peak_memory_bytes",
                                             "jaxo_process_cpu_seconds_total"}));
  EXPECT_EQ(lines[1], "# TYPE jaxo_process_memory_bytes gauge");
  EXPECT_EQ(lines[7], "# TYPE jaxo_process_cpu_seconds_total counter");
  uint64_t peak = std::stoull(lines[5].substr(lines[5].rfind(' ') + 1));
  EXPECT_GT(peak, 0u);
  EXPECT_EQ(peak % (1u << 20), 0u);
  EXPECT_NE(process_metrics_text("a\"b\\c").find(R"({service="a\"b\\c"})"), std::string::npos);
}

// The process-wide sink, in a child process so no other test sees it.
TEST(SinkGlobal, UninitLineThenInitWritesTheFile) {
  testing::TempDir tmp;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    int pipefd[2];
    if (::pipe(pipefd) != 0) ::_exit(20);
    int saved = ::dup(2);
    ::dup2(pipefd[1], 2);
    Fields f;
    f.exit_code = 1;
    sink_emit(Severity::Warn, EventCode::GuiDiag, f);
    ::dup2(saved, 2);
    ::close(pipefd[1]);
    char buf[1024] = {};
    ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
    std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (got.rfind("[vumo-sink:uninit] WARN gui.diag Fields { detail: None, exit_code: Some(1), ", 0) != 0) code = 21;
    if (sink_get() != nullptr) code = 22;

    testing::ScopedEnv env;  // the child ends in _exit: nothing to restore
    env.set("VUMO_LOG_DIR", (tmp.path() / "logs").string());
    LogSink& s = init_sink(SinkService::Engine, "1.0");
    if (&init_sink(SinkService::Gui, "2.0") != &s || sink_get() != &s) code = 23;
    if (s.resource().service_name != "vumo-engine") code = 24;
    sink_emit(Severity::Error, EventCode::EngineBodyExited, Fields{});
    fs::path file = tmp.path() / "logs" / "vumo-engine.jsonl";
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
      seen = read_file(file).find("engine.body.exited") != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (code == 0 && !seen) code = 25;
    // The role name is 16 bytes; the kernel keeps 15.
    if (code == 0 && testing::threads_named("vumo-sink-write") == 0) code = 26;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Shutting the sink down writes every queued record before it returns and
// leaves no writer thread behind; later emits are dropped quietly.
TEST(SinkGlobal, ShutdownWritesWhatIsQueuedAndJoinsTheWriter) {
  testing::TempDir tmp;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    testing::ScopedEnv env;  // the child ends in _exit: nothing to restore
    env.set("VUMO_LOG_DIR", (tmp.path() / "logs").string());
    init_sink(SinkService::Engine, "1.0");
    for (int i = 0; i < 100; ++i) sink_emit(Severity::Info, EventCode::EngineBodyExited, Fields{});
    shutdown_sink();
    std::string text = read_file(tmp.path() / "logs" / "vumo-engine.jsonl");
    size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines += line.find("engine.body.exited") != std::string::npos;
    if (lines != 100) code = 30;
    if (!testing::wait_threads_named("vumo-sink-write", 0)) code = 31;
    sink_emit(Severity::Error, EventCode::EngineBodyExited, Fields{});
    shutdown_sink();
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vumo::sink
