// An engine started on a chain with an edited line replays up to the break
// and keeps the rest aside; once the line is restored, the next start
// replays every record into the board once.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << "\n";
}

// An applied PlacePipe as the engine records it, linked to `prev_hash`.
nlohmann::ordered_json placed_pipe(uint64_t seq, const std::string& prev_hash) {
  nlohmann::ordered_json cmd;
  cmd["PlacePipe"] = {{"id", fmt::format("p{}", seq)}, {"gx", 3 * seq}, {"gy", 0}, {"dir", "Right"}};
  nlohmann::ordered_json line;
  line["v"] = 1;
  line["id"] = fmt::format("01HZZZZZZZZZZZZZZZZZZZZZ{:02}", seq);
  line["seq"] = seq;
  line["prev_hash"] = prev_hash;
  line["ts"] = 1700000000000 + seq;
  line["class"] = "Control";
  line["actor"] = {{"type", "System"}};
  line["kind"] = "graph.pipe.placed";
  line["correlation_id"] = line["id"];
  line["payload"] = {{"verdict", "applied"}, {"cmd", cmd}};
  return line;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(EngineChainBreak, RecordsPastABreakWaitForTheRepairAndAreThenReplayedOnce) {
  TempDir data;
  const fs::path chain = data.path() / "events.jsonl";
  const fs::path snapshot = data.path() / "snapshot.toml";
  std::vector<std::string> original;
  std::string prev(64, '0');
  for (uint64_t seq = 1; seq <= 4; ++seq) {
    original.push_back(placed_pipe(seq, prev).dump());
    prev = base::sha256_hex(original.back());
  }
  // The second pipe moved by hand: the third line no longer links.
  auto edited = original;
  auto second = nlohmann::ordered_json::parse(original[1]);
  second["payload"]["cmd"]["PlacePipe"]["gy"] = 9;
  edited[1] = second.dump();
  write_lines(chain, edited);

  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_TRUE(engine.wait_for_output("[engine] chain replay: 2 applied", 60s)) << engine.stderr_text();
    EXPECT_NE(engine.stderr_text().find("[engine] chain records 3..4 lie past a break and were NOT applied"),
              std::string::npos)
        << engine.stderr_text();
  }
  const std::string broken_run = read_file(snapshot);
  EXPECT_EQ(count_of(broken_run, "[[pipes]]"), 2u) << broken_run;
  EXPECT_NE(broken_run.find("kept_base = \"snapshot.toml.before-break-0\""), std::string::npos) << broken_run;
  EXPECT_NE(broken_run.find("unapplied_from = 3"), std::string::npos) << broken_run;
  EXPECT_EQ(read_file(data.path() / "events.jsonl.unapplied-3-4"), original[2] + "\n" + original[3] + "\n");

  auto repaired = file_lines(chain);
  repaired[1] = original[1];
  write_lines(chain, repaired);
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_TRUE(engine.wait_for_output("[engine] chain replay: 4 applied", 60s)) << engine.stderr_text();
    EXPECT_NE(engine.stderr_text().find("[engine] chain verifies again after seq 0"), std::string::npos)
        << engine.stderr_text();
  }
  const std::string after_repair = read_file(snapshot);
  EXPECT_EQ(count_of(after_repair, "[[pipes]]"), 4u) << after_repair;
  EXPECT_EQ(after_repair.find("gy = 9"), std::string::npos) << after_repair;
  EXPECT_EQ(after_repair.find("unapplied_from"), std::string::npos) << after_repair;
  EXPECT_FALSE(fs::exists(data.path() / "snapshot.toml.before-break-0"));
}

}  // namespace
}  // namespace vumo::e2e
