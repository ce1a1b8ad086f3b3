// An engine started on a hand-made board of complete, partial, gated and
// orphan ES placements reports its topology once, exactly as a separate
// reading of the board (es_topology_reference.py) works it out, and its
// /metrics ends with the watch's figures for that board.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixture = fs::path(VUMO_E2E_SCRIPT_DIR) / "fixtures/es-topology/snapshot.toml";
constexpr std::string_view kReportTag = "[engine] ES es.topology: ";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The engine's report lines, without the level and tag in front of them.
std::vector<std::string> report_lines(const std::string& stderr_text) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(stderr_text)) {
    const size_t at = line.find(kReportTag);
    if (at != std::string::npos)
      out.push_back(line.substr(at + kReportTag.size() - std::string("es.topology: ").size()));
  }
  return out;
}

uint64_t sample(const std::string& metrics, const std::string& name) {
  std::smatch m;
  const std::regex line("(^|\n)" + name + R"(\{service="vumo-engine"\} ([0-9]+)\n)");
  return std::regex_search(metrics, m, line) ? std::stoull(m[2].str()) : UINT64_MAX;
}

TEST(EsTopologyE2e, TheBoardIsReportedOnceAsTheReferenceReadsItAndMetricsCountIt) {
  ASSERT_TRUE(fs::exists(kFixture)) << "fixture board missing: " << kFixture;
  auto reference =
      run_program("/usr/bin/python3",
                  {(fs::path(VUMO_E2E_SCRIPT_DIR) / "es_topology_reference.py").string(), kFixture.string()}, {}, 60s);
  ASSERT_EQ(reference.status, 0) << reference.err;
  auto expected = lines_of(reference.out);
  ASSERT_GE(expected.size(), 2u);
  const std::string partials_line = expected.back();
  expected.pop_back();
  const std::string atoms_line = expected.back();
  expected.pop_back();
  // The board's own promise, so a broken reference cannot pass unnoticed.
  ASSERT_EQ(atoms_line, "atoms=5");
  ASSERT_EQ(partials_line, "partials=12");
  ASSERT_EQ(
      expected.front(),
      R"x(es.topology: atom RECOGNIZED loop=A interval_ms=500 belts=["a1", "a2"] hops=["jaxo(aj1,aa,aj2)", "mover(aj3)"] terminus=chest(ac) — COMPLETE LOOP; clean)x");

  TempDir data;
  TempDir logs;
  fs::copy_file(kFixture, data.path() / "snapshot.toml");
  fs::permissions(data.path() / "snapshot.toml", fs::perms::owner_read | fs::perms::owner_write);
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output(std::string(kReportTag) + expected.back().substr(13), 30s))
      << engine.stderr_text();

  const std::map<std::string, std::string> admin = {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  auto first = http_request("GET", base + "/metrics", {}, admin);
  ASSERT_EQ(first.status, 200);
  // Frames have run since: the pulse has moved half a second on.
  const uint64_t ticks_then = sample(first.body, "jaxo_es_watch_ticks_total");
  HttpResponse second;
  ASSERT_TRUE(wait_until(
      [&] {
        second = http_request("GET", base + "/metrics", {}, admin);
        const uint64_t ticks = sample(second.body, "jaxo_es_watch_ticks_total");
        return second.status == 200 && ticks != UINT64_MAX && ticks_then != UINT64_MAX && ticks >= ticks_then + 32;
      },
      20s))
      << first.body << second.body;
  // The board is quiet: one report, in the reference's order, however many
  // frames have run since.
  EXPECT_EQ(report_lines(engine.stderr_text()), expected) << engine.stderr_text();

  auto tail = lines_of(second.body);
  ASSERT_GE(tail.size(), 9u) << second.body;
  tail.erase(tail.begin(), tail.end() - 9);
  const std::vector<std::string> families = {"jaxo_es_watch_ticks_total", "jaxo_es_atoms", "jaxo_es_partials"};
  for (size_t i = 0; i < families.size(); ++i) {
    EXPECT_EQ(tail[3 * i].rfind("# HELP " + families[i] + " ", 0), 0u) << tail[3 * i];
    EXPECT_EQ(tail[3 * i + 2].rfind(families[i] + "{service=\"vumo-engine\"} ", 0), 0u) << tail[3 * i + 2];
  }
  EXPECT_EQ(sample(second.body, "jaxo_es_atoms"), 5u) << second.body;
  EXPECT_EQ(sample(second.body, "jaxo_es_partials"), 12u) << second.body;
  EXPECT_GT(sample(second.body, "jaxo_es_watch_ticks_total"), sample(first.body, "jaxo_es_watch_ticks_total"))
      << first.body << second.body;
  EXPECT_LT(sample(second.body, "jaxo_es_watch_ticks_total"), UINT64_MAX);

  const auto file = logs.path() / "metrics.txt";
  { std::ofstream(file, std::ios::binary) << second.body; }
  auto checked = run_program("/bin/sh", {"-c", "promtool check metrics < " + file.string()}, {}, 30s);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err << second.body;
}

}  // namespace
}  // namespace vumo::e2e
