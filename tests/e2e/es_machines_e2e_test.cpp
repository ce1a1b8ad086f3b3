// The ES drive's machines on a real engine: L1 -> b1 -> jaxo j1 -> agent a1,
// L2 -> b2 -> jaxo j2 -> chest c2, L3 -> b3 -> jaxo j3 -> lab x1. The agent is
// registered, pulls the first tick and gets it as a prompt, the lab takes the
// first of its line under glass and waits for a judge, the chest seals what
// reaches it, and every tick is narrated on its tile. One engine run serves
// every check; a separate reader of the chain (es_journal_check.py) folds the
// journal on its own and must agree with it and with the narration.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const fs::path kScripts = fs::path(VUMO_E2E_SCRIPT_DIR);
const fs::path kFixture = kScripts / "fixtures/es-machines/snapshot.toml";

const std::string kAgentWorking =
    "INFO [engine] ES agent a1: working — the package is in the machine and the worker has it";
const std::string kHolding =
    ": HOLDING for the machine ahead — an agent takes its own input when its slot is empty, so this jaxo waits with "
    "the package rather than pushing it (not a fault)";
const std::string kLabTook =
    "INFO [engine] ES lab x1: took an artifact under glass from j3 — CHARGED, awaiting a human verdict";
const std::string kLabCharged =
    "INFO [engine] ES lab x1: CHARGED — an artifact is under glass awaiting a human verdict (this lab runs at human "
    "tempo; waiting is healthy, not stuck)";
const std::string kSealed = "ES chest c2: ARTIFACT SEALED (inventory=";
const std::string kSealedTail = ", seal-record journaled alongside — the two observables of one event)";
const std::string kVisualSeal = "es.visual: chest c2 sealed artifact #1 — slot filled";

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> place(const json& j, const std::string& key) {
  if (!j.contains("places") || !j["places"].contains(key)) return {};
  return j["places"][key].get<std::vector<std::string>>();
}

std::vector<json> records_of(const json& j, const std::string& variant) {
  std::vector<json> out;
  if (!j.contains("records")) return out;
  for (const auto& r : j["records"])
    if (r["record"] == variant) out.push_back(r);
  return out;
}

bool has_record(const json& j, const std::string& variant, const std::string& node) {
  for (const auto& r : records_of(j, variant))
    if (r["node"] == node) return true;
  return false;
}

// One engine on the board, run until the three machines have done their
// first work, then stopped; what it left behind is read once.
struct MachinesRun {
  TempDir data;
  TempDir logs;
  std::string log;
  json journal;
  std::vector<json> events;
  std::string chain_check;
  std::string failure;  // why the run could not be made

  json read_journal() const {
    auto r =
        run_program("/usr/bin/python3",
                    {(kScripts / "es_journal_check.py").string(), (data.path() / "events.jsonl").string()}, {}, 60s);
    return r.status == 0 ? json::parse(r.out, nullptr, false) : json::object();
  }

  void go() {
    if (!fs::exists(kFixture)) {
      failure = "fixture board missing: " + kFixture.string();
      return;
    }
    fs::copy_file(kFixture, data.path() / "snapshot.toml");
    fs::permissions(data.path() / "snapshot.toml", fs::perms::owner_read | fs::perms::owner_write);
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    const int api = api_port(engine);
    if (api == 0 || !wait_for_http("http://127.0.0.1:" + std::to_string(api) + "/healthz", "ok", 60s)) {
      failure = "engine did not start:\n" + engine.stderr_text();
      return;
    }
    // Generous deadlines: these bound a broken engine's run, they time nothing.
    auto ready = [](const json& j) {
      return has_record(j, "AgentInject", "a1") && has_record(j, "LabPull", "x1") && place(j, "chest:c2").size() >= 2 &&
             place(j, "loader:j1").size() == 1 && place(j, "loader:j3").size() == 1;
    };
    json j;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      j = read_journal();
      if (ready(j)) break;
      std::this_thread::sleep_for(100ms);
    }
    // The lines of the frames that follow the journal's moves.
    engine.wait_for_output("INFO [engine] ES jaxo j1" + kHolding, 10s);
    engine.wait_for_output("INFO [engine] ES jaxo j3" + kHolding, 10s);
    engine.wait_for_output(kAgentWorking, 10s);
    engine.wait_for_output(kVisualSeal, 5s);
    engine.kill_now(SIGTERM);
    const int status = engine.wait_exit(30s);
    log = engine.stderr_text() + engine.stdout_text();
    if (status != 0) failure = "engine exit " + std::to_string(status);
    if (!ready(j)) failure += "\nthe machines did not get their first work:\n" + j.dump();
    journal = read_journal();
    std::ifstream in(data.path() / "events.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) events.push_back(json::parse(line, nullptr, false));
    auto checked = run_program(
        "/usr/bin/python3", {(kScripts / "chain_check.py").string(), (data.path() / "events.jsonl").string()}, {}, 60s);
    chain_check = checked.out + checked.err;
  }
};

class EsMachinesE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new MachinesRun();
    run_->go();
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(run_->failure.empty()) << run_->failure << "\n" << run_->log; }
  static const MachinesRun& board() { return *run_; }

 private:
  static inline MachinesRun* run_ = nullptr;
};

TEST_F(EsMachinesE2e, TheJournalFoldsCleanlyAndTheChainVerifies) {
  EXPECT_EQ(board().journal["errors"], json::array()) << board().journal["errors"].dump(1);
  EXPECT_EQ(board().chain_check.rfind("ok ", 0), 0u) << board().chain_check;
}

TEST_F(EsMachinesE2e, TheAgentIsRegisteredPullsTheFirstTickAndGetsItAsAPrompt) {
  const json& j = board().journal;
  const auto registered = records_of(j, "SourceRegistered");
  ASSERT_EQ(registered.size(), 1u) << j.dump();
  EXPECT_EQ(registered[0]["node"], "a1");
  const auto pulled = records_of(j, "AgentPull");
  ASSERT_EQ(pulled.size(), 1u);
  EXPECT_EQ(pulled[0]["node"], "a1");
  EXPECT_EQ(pulled[0]["item"], "L1-tick-1");
  EXPECT_GT(pulled[0]["seq"].get<uint64_t>(), registered[0]["seq"].get<uint64_t>());

  // Injected once, under the agent's id and the clock of its own record.
  const auto injected = records_of(j, "AgentInject");
  ASSERT_EQ(injected.size(), 1u);
  const std::string corr = injected[0]["correlation"];
  EXPECT_EQ(corr, "inject-a1-" + std::to_string(injected[0]["ts_ms"].get<uint64_t>()));
  EXPECT_EQ(place(j, "agent-slot:a1"), std::vector<std::string>{"L1-tick-1"});
  EXPECT_EQ(place(j, "loader:j1"), std::vector<std::string>{"L1-tick-2"});

  // The prompt went out under that correlation: the tick's text, from the
  // agent to itself.
  std::vector<json> routed;
  for (const auto& e : board().events)
    if (e.value("kind", "") == "prompt.routed" && e.value("correlation_id", "") == corr) routed.push_back(e);
  ASSERT_EQ(routed.size(), 1u) << corr;
  EXPECT_EQ(routed[0]["payload"],
            json({{"content_len", 5}, {"from", "a1"}, {"to_agent_id", "a1"}, {"verdict", "applied"}}));
  EXPECT_GT(routed[0]["seq"].get<uint64_t>(), injected[0]["seq"].get<uint64_t>());
  EXPECT_EQ(count_of(board().log, "[engine] ROUTE prompt a1 -> a1 bytes=5"), 1u) << board().log;

  EXPECT_EQ(count_of(board().log, kAgentWorking), 1u) << board().log;
  EXPECT_EQ(count_of(board().log, "INFO [engine] ES jaxo j1" + kHolding), 1u) << board().log;
}

TEST_F(EsMachinesE2e, TheLabTakesTheFirstTickUnderGlassAndWaitsForAJudge) {
  const json& j = board().journal;
  const auto pulled = records_of(j, "LabPull");
  ASSERT_EQ(pulled.size(), 1u) << j.dump();
  EXPECT_EQ(pulled[0]["node"], "x1");
  EXPECT_EQ(pulled[0]["item"], "L3-tick-1");
  EXPECT_EQ(place(j, "lab-glass:x1"), std::vector<std::string>{"L3-tick-1"});
  EXPECT_EQ(place(j, "loader:j3"), std::vector<std::string>{"L3-tick-2"});
  EXPECT_TRUE(records_of(j, "LabVerdict").empty());
  EXPECT_EQ(count_of(board().log, kLabTook), 1u) << board().log;
  EXPECT_EQ(count_of(board().log, kLabCharged), 1u) << board().log;
  EXPECT_EQ(count_of(board().log, "INFO [engine] ES jaxo j3" + kHolding), 1u) << board().log;
}

TEST_F(EsMachinesE2e, TheChestSealsEveryPackageOnceInTheLogAndForClients) {
  const json& j = board().journal;
  const auto chest = place(j, "chest:c2");
  ASSERT_GE(chest.size(), 2u) << j.dump();
  for (size_t i = 0; i < chest.size(); ++i) EXPECT_EQ(chest[i], "L2-tick-" + std::to_string(i + 1));
  // A seal is announced when the inventory passes its largest size so far:
  // never twice for one size, and the first one always.
  EXPECT_EQ(count_of(board().log, "INFO [engine] " + kSealed + "1" + kSealedTail), 1u) << board().log;
  for (size_t n = 2; n <= chest.size() + 1; ++n)
    EXPECT_LE(count_of(board().log, kSealed + std::to_string(n) + kSealedTail), 1u) << n;
  EXPECT_EQ(count_of(board().log, kVisualSeal), 1u) << board().log;
}

// Each tick is narrated on its belt once, and each frame's summary counts the
// journal records the separate reader finds in that frame's window.
TEST_F(EsMachinesE2e, EveryTickIsNarratedOnItsTileAndEveryWindowSummarized) {
  const json& j = board().journal;
  const auto ticks = records_of(j, "TickEmit");
  ASSERT_GE(ticks.size(), 3u);
  for (const auto& t : ticks) {
    const std::string line = "INFO [engine] ES " + t["narration"].get<std::string>();
    EXPECT_EQ(count_of(board().log, line + "\n"), 1u) << line;
  }
  EXPECT_EQ(count_of(board().log, "INFO [engine] ES belt b1: PACKAGE #0 placed from loop L1\n"), 1u) << board().log;

  const std::regex summary(
      R"(\[engine\] ES ([0-9]+) chain event\(s\) appended \(seq ([0-9]+) -> ([0-9]+)\); ([0-9]+) were ES hops named per-tile above(.*))");
  const std::string quiet = " — no ES hop in this window (the other records are not ours)";
  std::istringstream in(board().log);
  uint64_t last_after = 0;
  size_t windows = 0, narrated_ticks = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, summary)) continue;
    ++windows;
    const uint64_t events = std::stoull(m[1]), before = std::stoull(m[2]), after = std::stoull(m[3]),
                   hops = std::stoull(m[4]);
    EXPECT_EQ(events, after - before) << line;
    EXPECT_GE(before, last_after) << line;
    last_after = after;
    uint64_t in_window = 0;
    for (const auto& r : j["records"]) {
      const uint64_t seq = r["seq"];
      if (seq > before && seq <= after) {
        ++in_window;
        if (r["record"] == "TickEmit") ++narrated_ticks;
      }
    }
    EXPECT_EQ(hops, in_window) << line;
    EXPECT_EQ(m[5].str(), hops == 0 ? quiet : "") << line;
  }
  EXPECT_GE(windows, 1u) << board().log;
  // Ticks are journaled by the frames' fires, which lie inside the windows.
  EXPECT_EQ(narrated_ticks, ticks.size());
}

}  // namespace
}  // namespace vumo::e2e
