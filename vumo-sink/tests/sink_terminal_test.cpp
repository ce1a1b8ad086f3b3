#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "scoped_env.hpp"
#include "vumo/sink/sink.hpp"
#include "vumo/sink/terminal.hpp"

namespace fs = std::filesystem;

namespace vumo::sink {
namespace {

using std::chrono::system_clock;

SinkResource test_resource() { return SinkResource{"vumo-engine", "1.2.3", "linux", 42, "0123456789abcdef"}; }

// 2026-01-02T03:04:05.678Z
system_clock::time_point test_time() { return system_clock::time_point{} + std::chrono::milliseconds(1767323045678); }

TEST(TerminalText, TimeLevelThenTheLineAsGiven) {
  EXPECT_EQ(terminal_text(Severity::Warn, "[engine] x  y", test_time()), "03:04:05.678Z WARN [engine] x  y");
  EXPECT_EQ(terminal_text(Severity::Info, "x", system_clock::time_point{} - std::chrono::hours(1)),
            "00:00:00.000Z INFO x");
}

// A record holds what the terminal line holds: its level, its time, the tag
// as the component and the text after it; it is the compact, key-sorted
// JSON the sink's other records are, so any JSON writer gives its bytes.
TEST(SinkLineRecord, ComponentAndTextOfEachLine) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/tester");
  struct Case {
    std::string line;
    std::optional<std::string> component;
    std::string body;
  } cases[] = {
      {"[engine] starting headless authoritative server", "engine", "starting headless authoritative server"},
      {"[VUMO] BREAK-GLASS FIRED \u2014 wiped", "VUMO", "BREAK-GLASS FIRED \u2014 wiped"},
      {"[body team alpha] shim: session s1 open", "body team alpha", "shim: session s1 open"},
      {"[engine]  two spaces kept", "engine", " two spaces kept"},
      {"[engine]", "engine", ""},
      {"closed 2 idle connection(s)", std::nullopt, "closed 2 idle connection(s)"},
      {"[engine]glued", std::nullopt, "[engine]glued"},
      {"[] empty tag", std::nullopt, "[] empty tag"},
      {"", std::nullopt, ""},
      {"[data] moved /home/tester/x", "data", "moved ~/x"},
      {"[engine] quote \" backslash \\ tab \t nl \n bell \x07 del \x7f", "engine",
       "quote \" backslash \\ tab \t nl \n bell \x07 del \x7f"},
      {"[engine] bad \xff byte", "engine", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    const std::string record = write_line_record(Severity::Info, c.line, test_time(), test_resource());
    ASSERT_TRUE(nlohmann::json::accept(record)) << record;
    const auto j = nlohmann::json::parse(record);
    EXPECT_EQ(record, j.dump()) << c.line;
    const auto& a = j["attributes"];
    EXPECT_EQ(a["event.code"], "log.line");
    EXPECT_EQ(a.contains("component") ? std::optional<std::string>(a["component"]) : std::nullopt, c.component)
        << c.line;
    EXPECT_EQ(j["body"], c.body) << c.line;
    EXPECT_EQ(j["timestamp"], "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(j["severity_text"], "INFO");
    EXPECT_EQ(j["severity_number"], 9);
    EXPECT_EQ(j["resource"]["session.id"], "0123456789abcdef");
    EXPECT_EQ(j["v"], 1);
  }
  // An ERROR line says what the process used, as every ERROR record does.
  const auto error =
      nlohmann::json::parse(write_line_record(Severity::Error, "[engine] x", test_time(), test_resource()));
  EXPECT_EQ(error["severity_number"], 17);
  EXPECT_TRUE(error["attributes"].contains("process.cpu_ms"));
  EXPECT_TRUE(error["attributes"].contains("process.peak_rss_mb"));
}

// The clock text is written by hand from calendar fields kept for a second:
// it must read as the calendar does, also when the times given jump back and
// forth across seconds, days and years.
TEST(TerminalText, ClockTextsReadAsTheCalendarAcrossSeconds) {
  const int64_t cases[] = {1767323045678, 1767323045999, 1767323046000, 1767323045001, 0,
                           999,           1000,          86399999,      86400000,      951782400000,
                           951868799999,  1767225599999, 1767225600000, 7258118399999, 1767323045678};
  for (const int64_t ms : cases) {
    const auto at = system_clock::time_point{} + std::chrono::milliseconds(ms);
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    const std::string clock = fmt::format("{:02}:{:02}:{:02}.{:03}Z", tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
    EXPECT_EQ(terminal_text(Severity::Info, "[engine] x", at), clock + " INFO [engine] x") << ms;
    const auto record = nlohmann::json::parse(write_line_record(Severity::Info, "[engine] x", at, test_resource()));
    EXPECT_EQ(record["timestamp"],
              fmt::format("{:04}-{:02}-{:02}T{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, clock))
        << ms;
  }
}

// A terminal line's record is made on the writer thread: the bytes it gets
// there are the ones write_line_record gives, in the order logged; an ERROR
// line's record is made at once (it tells the usage of that moment) and
// synced; what does not fit the queue is counted as dropped.
TEST(SinkLineRecord, QueuedLinesBecomeTheirRecordsInOrder) {
  auto queue = new_sink_queue(3);
  LogSink sink(queue, test_resource());
  const auto at = test_time();
  std::vector<TimedLine> lines = {{Severity::Info, at, "[engine] one"},
                                  {Severity::Error, at + std::chrono::seconds(1), "[engine] two"},
                                  {Severity::Warn, at + std::chrono::milliseconds(1), "three \" quoted"},
                                  {Severity::Info, at, "[engine] four, past the queue's room"}};
  sink.record_lines(lines);
  auto items = sink_queue_drain(*queue);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(sink.pending_drops(), 1u);
  EXPECT_EQ(sink_item_record(items[0]), write_line_record(Severity::Info, "[engine] one", at, test_resource()));
  EXPECT_FALSE(items[0].sync);
  EXPECT_FALSE(items[1].pending.has_value());
  EXPECT_TRUE(items[1].sync);
  const auto error = nlohmann::json::parse(sink_item_record(items[1]));
  EXPECT_EQ(error["body"], "two");
  EXPECT_TRUE(error["attributes"].contains("process.cpu_ms"));
  EXPECT_EQ(sink_item_record(items[2]),
            write_line_record(Severity::Warn, "three \" quoted", at + std::chrono::milliseconds(1), test_resource()));
  // Made once: asking again gives the same record.
  EXPECT_EQ(sink_item_record(items[2]),
            write_line_record(Severity::Warn, "three \" quoted", at + std::chrono::milliseconds(1), test_resource()));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// In a child process, so no other test sees its process-wide sink: every
// line shown (alone or in a batch, before the sink existed or after) and
// the records the log holds for them.
TEST(SinkGlobal, EveryTerminalLineOnceTheSinkRunsIsARecord) {
  testing::TempDir tmp;
  const fs::path shown = tmp.path() / "stderr";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::FILE* err = std::freopen(shown.c_str(), "w", stderr);
    if (err == nullptr) ::_exit(20);
    terminal_line(Severity::Info, "[engine] before the sink");
    testing::ScopedEnv env;  // the child ends in _exit: nothing to restore
    env.set("VUMO_LOG_DIR", (tmp.path() / "logs").string());
    init_sink(SinkService::Engine, "1.0");
    terminal_line(Severity::Warn, "[engine] one");
    {
      TerminalLines pass;
      pass.add(Severity::Info, "[es] two");
      pass.add(Severity::Error, "untagged three");
      if (read_file(shown).find("two") != std::string::npos) ::_exit(21);  // held until the pass ends
    }
    shutdown_sink();
    terminal_line(Severity::Info, "[engine] after the sink");
    std::fflush(stderr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> lines;
  std::istringstream terminal(read_file(shown));
  for (std::string l; std::getline(terminal, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u) << read_file(shown);
  std::vector<nlohmann::json> records;
  std::istringstream log(read_file(tmp.path() / "logs" / "vumo-engine.jsonl"));
  for (std::string l; std::getline(log, l);) records.push_back(nlohmann::json::parse(l));
  ASSERT_EQ(records.size(), 3u);
  static const std::regex shape(R"((\d\d:\d\d:\d\d\.\d{3})Z ([A-Z]+) (\[([^\]]+)\] )?(.*))");
  for (size_t i = 0; i < records.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 1], m, shape)) << lines[i + 1];
    const auto& r = records[i];
    EXPECT_EQ(r["timestamp"].get<std::string>().substr(11, 12), m[1].str()) << lines[i + 1];
    EXPECT_EQ(r["severity_text"], m[2].str());
    EXPECT_EQ(r["attributes"].value("component", ""), m[4].str());
    EXPECT_EQ(r["body"], m[5].str());
  }
  EXPECT_EQ(records[2]["body"], "untagged three");
  EXPECT_TRUE(lines[0].ends_with("INFO [engine] before the sink"));
  EXPECT_TRUE(lines[4].ends_with("INFO [engine] after the sink"));
}

}  // namespace
}  // namespace vumo::sink
