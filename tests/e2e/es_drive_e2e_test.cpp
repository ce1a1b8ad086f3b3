// The ES drive on a real engine: a board with one complete timer line (L1 ->
// belts b1, b2 -> jaxo j1 -> chest c1), a switched-off loop, a loop fired only
// through the API onto a belt that ends, a loop onto two belts facing each
// other and a loop touching no belt. The engine reports each of them once,
// carries L1's packages into the chest in tick order, answers API fires with
// their outcome, explains an operator's fire of the loop that drives nothing,
// and picks up where it stopped after a restart. A separate reader of the
// chain (es_journal_check.py) folds the journal on its own and must agree.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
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
const fs::path kFixture = kScripts / "fixtures/es-line/snapshot.toml";
constexpr const char* kNetcodeKey = "3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c";

const std::string kPaused =
    "loop L2 is PAUSED; forcing it requires a credential that proves WHO is forcing it — the admin key proves no "
    "principal, and overriding an operator's stop must be attributable (fire a RUNNING loop with it freely)";
const std::string kNoBelt =
    "FIRED but NO BELT TOUCHES IT — a loop with nowhere to put a package produces nothing. Place a belt beside it.";
const std::string kFull =
    "FIRED manually but NOTHING was emitted — the belt is FULL (backpressure); drain or widen the belt and fire again";

// The drive's lines that a quiet board logs once, with their level.
const std::vector<std::string> kOnceLines = {
    "INFO [engine] ES drive: system entered (first tick)",
    "INFO [engine] ES world fold OPEN — one fold over the chain, keyed by node id; tiles act because they are "
    "placed, not because a walk succeeded",
    "INFO [engine] THE V2 CUT: 0 package(s) redistributed onto tiles," + std::string(22, ' ') +
        "0 to the floor — runs are no longer objects",
    "INFO [engine] ES loop L2: PAUSED — no packages will be produced",
    "WARN [engine] ES belt k1: JAM — facing a belt that faces back;" + std::string(26, ' ') +
        "nothing can move until one of them is rotated",
    "INFO [engine] ES belt b3: END OF LINE — holding, awaiting a taker" + std::string(26, ' ') +
        "(healthy terminus, not a jam)",
};

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Engine {
  TempDir data;
  std::vector<std::unique_ptr<TempDir>> logs;  // one folder per run
  std::unique_ptr<Child> child;
  std::string base;
  std::string ws;
  bool running = false;

  Engine() {
    fs::copy_file(kFixture, data.path() / "snapshot.toml");
    fs::permissions(data.path() / "snapshot.toml", fs::perms::owner_read | fs::perms::owner_write);
  }
  ~Engine() {
    if (running) stop();
  }
  void start() {
    auto env = isolated_engine_env(data);
    env["VUMO_NETCODE_KEY"] = kNetcodeKey;
    env["VUMO_LEGACY_NETCODE_KEY"] = "";
    logs.push_back(std::make_unique<TempDir>());
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.back()->path());
    running = true;
    const int api = api_port(*child);
    const int link = link_port(*child);
    ASSERT_NE(api, 0) << child->stderr_text();
    ASSERT_NE(link, 0) << child->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(api);
    ws = "ws://127.0.0.1:" + std::to_string(link);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
    ASSERT_TRUE(child->wait_for_output("[engine] ES world fold OPEN", 30s)) << child->stderr_text();
  }
  // Stops the engine; its log stays readable.
  void stop() {
    running = false;
    child->kill_now(SIGTERM);
    EXPECT_EQ(child->wait_exit(30s), 0) << child->stderr_text();
  }
  std::string log() const { return child->stderr_text() + child->stdout_text(); }

  HttpResponse fire(const std::string& loop) {
    return http_request("POST", base + "/api/v1/loop/" + loop + "/fire", {},
                        {{"Authorization", "Bearer " + std::string(kE2eApiKey)}});
  }

  // The separate reader's fold of the journal written so far.
  json journal() const {
    auto r =
        run_program("/usr/bin/python3",
                    {(kScripts / "es_journal_check.py").string(), (data.path() / "events.jsonl").string()}, {}, 60s);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json::object();
  }
  // Polls the journal until `done` holds of it, or the (generous) deadline passes.
  template <class Pred>
  json journal_until(Pred done) const {
    json j;
    (void)wait_until(
        [&] {
          j = journal();
          return done(j);
        },
        60s, 100ms);
    return j;
  }

  std::string chain_check() const {
    auto r = run_program("/usr/bin/python3",
                         {(kScripts / "chain_check.py").string(), (data.path() / "events.jsonl").string()}, {}, 60s);
    return r.out + r.err;
  }
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> place(const json& j, const std::string& key) {
  if (!j.contains("places") || !j["places"].contains(key)) return {};
  return j["places"][key].get<std::vector<std::string>>();
}

// The last tick seq of a loop in the reader's fold (0 when none).
uint64_t last_seq(const json& j, const std::string& loop) {
  if (!j.contains("loops") || !j["loops"].contains(loop)) return 0;
  return j["loops"][loop].get<uint64_t>();
}

uint64_t record_count(const json& j, const std::string& variant) {
  if (!j.contains("counts") || !j["counts"].contains(variant)) return 0;
  return j["counts"][variant].get<uint64_t>();
}

std::vector<std::string> l1_ticks(size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t i = from; i <= to; ++i) out.push_back("L1-tick-" + std::to_string(i));
  return out;
}

TEST(EsDriveE2e, TheLineRunsAnswersItsFiresAndPicksUpAfterARestart) {
  ASSERT_TRUE(fs::exists(kFixture)) << kFixture;
  Engine e;
  e.start();

  // L1's packages reach the chest, in tick order, none skipped.
  json j = e.journal_until([](const json& j) { return place(j, "chest:c1").size() >= 5; });
  const auto chest = place(j, "chest:c1");
  ASSERT_GE(chest.size(), 5u) << j.dump();
  EXPECT_EQ(chest, l1_ticks(1, chest.size()));

  // API fires with the admin key, in this order: b3 takes one package and
  // is full for the second.
  struct Fire {
    std::string loop;
    long status;
    json body;
  };
  const std::vector<Fire> fires = {
      {"nope", 404, {{"error", "no such loop"}}}, {"b1", 404, {{"error", "no such loop"}}},
      {"L2", 403, {{"error", kPaused}}},          {"L4", 409, {{"error", kNoBelt}}},
      {"L3", 200, {{"status", "fired"}}},         {"L3", 409, {{"error", kFull}}},
  };
  for (const auto& f : fires) {
    SCOPED_TRACE(f.loop);
    auto r = e.fire(f.loop);
    EXPECT_EQ(r.status, f.status) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false), f.body) << r.body;
  }

  // An operator fires L1 (a complete line) and L4 (which drives nothing)
  // from the board: only L4 is explained.
  auto probe = run_program(program_path("vumo-netprobe"),
                           {"--url", e.ws, "--key", kNetcodeKey, "--client-id", "1", "--seconds", "1", "--cmd",
                            R"({"FireTrigger":{"id":"L1"}})", "--cmd", R"({"FireTrigger":{"id":"L4"}})"},
                           {}, 30s);
  EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
  const std::string explained = "WARN [es] loop L4: FIRED but this Loop is not part of a recognized atom — ";
  EXPECT_TRUE(e.child->wait_for_output(explained, 20s)) << e.log();
  EXPECT_TRUE(e.child->wait_for_output("APPLY FireTrigger L1 (timer, manual)", 5s)) << e.log();

  e.stop();
  const std::string first_log = e.log();
  for (const auto& line : kOnceLines) EXPECT_EQ(count_of(first_log, line), 1u) << line << "\n" << first_log;
  EXPECT_EQ(count_of(first_log, explained), 1u) << first_log;
  EXPECT_EQ(count_of(first_log, "[es] loop L1:"), 0u) << first_log;

  j = e.journal();
  EXPECT_EQ(j["errors"], json::array()) << j["errors"].dump(1);
  EXPECT_EQ(record_count(j, "BeltV2Cut"), 1u);
  EXPECT_EQ(place(j, "belt:b3"), std::vector<std::string>{"L3-tick-1"});
  const auto chest_at_stop = place(j, "chest:c1");
  EXPECT_EQ(chest_at_stop, l1_ticks(1, chest_at_stop.size()));
  const uint64_t last_tick = last_seq(j, "L1");
  ASSERT_GE(last_tick, 5u);
  EXPECT_EQ(e.chain_check().rfind("ok ", 0), 0u) << e.chain_check();

  // The same data directory again: no second cut, L1 goes on from its last
  // tick, b3 is still full.
  e.start();
  j = e.journal_until([&](const json& j) { return last_seq(j, "L1") >= last_tick + 3; });
  EXPECT_GE(last_seq(j, "L1"), last_tick + 3) << j.dump();
  {
    auto r = e.fire("L3");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"error", kFull}})) << r.body;
  }
  e.stop();
  const std::string second_log = e.log();
  EXPECT_EQ(count_of(second_log, "THE V2 CUT"), 0u) << second_log;
  EXPECT_EQ(count_of(second_log, kOnceLines[1]), 1u) << second_log;

  j = e.journal();
  EXPECT_EQ(j["errors"], json::array()) << j["errors"].dump(1);
  EXPECT_EQ(record_count(j, "BeltV2Cut"), 1u);
  EXPECT_EQ(place(j, "belt:b3"), std::vector<std::string>{"L3-tick-1"});
  // Every tick of L1, before and after the restart, numbered without a gap.
  std::vector<uint64_t> want(last_seq(j, "L1"));
  for (size_t i = 0; i < want.size(); ++i) want[i] = i + 1;
  ASSERT_TRUE(j.contains("ticks") && j["ticks"].contains("L1")) << j.dump();
  EXPECT_EQ(j["ticks"]["L1"].get<std::vector<uint64_t>>(), want);
  const auto chest_after = place(j, "chest:c1");
  EXPECT_GT(chest_after.size(), chest_at_stop.size());
  EXPECT_EQ(chest_after, l1_ticks(1, chest_after.size()));
  EXPECT_EQ(e.chain_check().rfind("ok ", 0), 0u) << e.chain_check();
}

// The seq the fold's saved state beside the snapshot names (0 when none).
uint64_t saved_fold_seq(const Engine& e) {
  std::ifstream in(e.data.path() / "snapshot.es_fold.json");
  std::string head;
  if (!std::getline(in, head)) return 0;
  const json j = json::parse(head, nullptr, false);
  return j.is_object() && j.contains("seq") ? j["seq"].get<uint64_t>() : 0;
}

// The "seq N — M line(s) folded" of the line saying the fold opened from the
// checkpoint, none when no such line was logged.
std::optional<std::pair<uint64_t, uint64_t>> opened_from_checkpoint(const std::string& log) {
  static const std::regex line(R"(ES world fold OPEN from the checkpoint at seq (\d+) — (\d+) line\(s\) folded)");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return std::nullopt;
  return std::make_pair(std::stoull(m[1].str()), std::stoull(m[2].str()));
}

// A restart opens the world fold from the state saved with the last
// checkpoint and folds only what the chain holds after it; the board goes on
// as it would have: L1 ticks on without a gap, b3 is still full. A saved
// state that no longer reads is refused with its reason and the chain is
// folded from the first line, to the same board.
TEST(EsDriveE2e, ARestartOpensTheFoldFromTheCheckpointsSavedState) {
  ASSERT_TRUE(fs::exists(kFixture)) << kFixture;
  Engine e;
  e.start();
  json j = e.journal_until([](const json& j) { return place(j, "chest:c1").size() >= 3; });
  ASSERT_GE(place(j, "chest:c1").size(), 3u) << j.dump();
  ASSERT_EQ(e.fire("L3").status, 200);
  e.stop();
  EXPECT_EQ(opened_from_checkpoint(e.log()), std::nullopt) << "nothing saved before the first run";
  const uint64_t saved_seq = saved_fold_seq(e);
  ASSERT_GT(saved_seq, 0u) << "the SIGTERM checkpoint saves the fold beside the snapshot\n" << e.log();
  j = e.journal();
  const uint64_t last_tick = last_seq(j, "L1");

  e.start();
  const auto from = opened_from_checkpoint(e.log());
  ASSERT_TRUE(from.has_value()) << e.log();
  EXPECT_EQ(from->first, saved_seq);
  EXPECT_EQ(count_of(e.log(), "is NOT used"), 0u) << e.log();
  j = e.journal_until([&](const json& j) { return last_seq(j, "L1") >= last_tick + 2; });
  EXPECT_GE(last_seq(j, "L1"), last_tick + 2) << j.dump();
  {
    auto r = e.fire("L3");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"error", kFull}})) << r.body;
  }
  e.stop();
  EXPECT_EQ(count_of(e.log(), "THE V2 CUT"), 0u) << e.log();
  const uint64_t resaved = saved_fold_seq(e);
  EXPECT_GT(resaved, saved_seq);

  // Damaged: one byte of its body changed.
  {
    const fs::path file = e.data.path() / "snapshot.es_fold.json";
    std::string text = read_all(file);
    text[text.size() - 10] = text[text.size() - 10] == '1' ? '2' : '1';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  j = e.journal();
  const uint64_t tick_before_third = last_seq(j, "L1");
  e.start();
  EXPECT_EQ(count_of(e.log(), "the state saved in " + (e.data.path() / "snapshot.es_fold.json").string() +
                                  " is NOT used (its body does not match its digest) — folding the chain from the "
                                  "first line"),
            1u)
      << e.log();
  EXPECT_EQ(opened_from_checkpoint(e.log()), std::nullopt) << e.log();
  j = e.journal_until([&](const json& j) { return last_seq(j, "L1") >= tick_before_third + 2; });
  EXPECT_GE(last_seq(j, "L1"), tick_before_third + 2) << j.dump();
  EXPECT_EQ(e.fire("L3").status, 409);
  e.stop();

  j = e.journal();
  EXPECT_EQ(j["errors"], json::array()) << j["errors"].dump(1);
  EXPECT_EQ(place(j, "belt:b3"), std::vector<std::string>{"L3-tick-1"});
  std::vector<uint64_t> want(last_seq(j, "L1"));
  for (size_t i = 0; i < want.size(); ++i) want[i] = i + 1;
  ASSERT_TRUE(j.contains("ticks") && j["ticks"].contains("L1")) << j.dump();
  EXPECT_EQ(j["ticks"]["L1"].get<std::vector<uint64_t>>(), want);
  const auto chest = place(j, "chest:c1");
  EXPECT_EQ(chest, l1_ticks(1, chest.size()));
  EXPECT_EQ(e.chain_check().rfind("ok ", 0), 0u) << e.chain_check();
}

// A flood of fires of the loop that drives nothing: each is answered, and
// the terminal gets its warning once, then a count of the rest.
TEST(EsDriveE2e, AFloodOfFiresOfABeltlessLoopIsLoggedOnceAndCounted) {
  constexpr int kFires = 2000;
  Engine e;
  e.start();
  std::atomic<int> next{0}, answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 32; ++t) {
    callers.emplace_back([&] {
      while (next++ < kFires) {
        const auto r = e.fire("L4");
        if (r.status == 409 && json::parse(r.body, nullptr, false) == json{{"error", kNoBelt}}) ++answered;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(answered.load(), kFires);
  e.stop();
  const std::string log = e.log();
  // The warning of every fire: written once, the rest told by count.
  const std::string line = "WARN [engine] ES loop L4: " + kNoBelt;
  EXPECT_EQ(count_of(log, line + "\n"), 1u) << line;
  const std::string told = line + " … repeated ";
  uint64_t repeated = 0;
  for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) {
    std::smatch m;
    const std::string rest = log.substr(at + told.size(), log.find('\n', at) - at - told.size());
    ASSERT_TRUE(std::regex_match(rest, m, std::regex(R"(([\d,]+) times? in the last \d+ s)"))) << rest;
    std::string digits = m[1];
    std::erase(digits, ',');
    repeated += std::stoull(digits);
  }
  EXPECT_EQ(repeated + 1, static_cast<uint64_t>(kFires));
  // Each fire's attribution (who fired it) is an info line and stays.
  EXPECT_EQ(count_of(log, "INFO [engine] ES loop L4: API fire by admin key (no principal) (manual, payload: config)\n"),
            static_cast<size_t>(kFires));
  EXPECT_LT(count_of(log, "ES loop L4:"), static_cast<size_t>(kFires) + 10) << log.substr(0, 20000);
}

}  // namespace
}  // namespace vumo::e2e
