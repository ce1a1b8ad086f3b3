// The bug-wave game on a real engine: two embodied probes wake the horde,
// see the scoreboard, the bugs and both healths, one shoots (the engine
// relays at most one shot per 0.4 s and kills bugs), and the horde falls
// dormant once when both have left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kKey = "6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b";

size_t count_of_text(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

json summary_of(const Child& probe) {
  std::istringstream in(probe.stdout_text());
  json summary;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    json j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "summary") summary = j;
  }
  return summary;
}

int count_of(const json& summary, const char* group, const char* name) {
  if (!summary.contains(group) || !summary[group].contains(name)) return 0;
  return summary[group][name].get<int>();
}

TEST(BugWavesE2e, TwoPilotsWakeTheHordeShootAndLeave) {
  TempDir data;
  auto env = isolated_engine_env(data);
  env["VUMO_NETCODE_KEY"] = kKey;
  Child engine(program_path("vumo-engine"), {}, env, data.path());
  const int port = link_port(engine, 20s);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string url = "ws://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 20s));

  auto args = [&](uint64_t id, std::vector<std::string> more) {
    std::vector<std::string> a = {"--url", url, "--key", kKey, "--client-id", std::to_string(id), "--embody"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::map<std::string, std::string> no_env;
  Child watcher(program_path("vumo-netprobe"), args(21, {"--seconds", "7"}), no_env, data.path());
  Child shooter(program_path("vumo-netprobe"), args(22, {"--seconds", "6", "--move", "1,0", "--shoot", "100"}), no_env,
                data.path());
  EXPECT_EQ(shooter.wait_exit(30s), 0) << shooter.stderr_text();
  EXPECT_EQ(watcher.wait_exit(30s), 0) << watcher.stderr_text();

  const std::string log = engine.stderr_text() + engine.stdout_text();
  const bool ten = log.find("[engine] bug-waves: wave 1 — spawned 10 bugs") != std::string::npos;
  const bool six = log.find("[engine] bug-waves: wave 1 — spawned 6 bugs") != std::string::npos;
  EXPECT_TRUE(ten || six) << log;

  for (const Child* probe : {&watcher, &shooter}) {
    const json s = summary_of(*probe);
    EXPECT_EQ(count_of(s, "components", "WaveState"), 1) << s.dump();
    EXPECT_GE(count_of(s, "components", "BugState"), 6) << s.dump();
    EXPECT_EQ(count_of(s, "components", "Health"), 2) << s.dump();
  }
  const json seen = summary_of(watcher);
  const int relayed = count_of(seen, "messages", "ShotFired");
  EXPECT_GE(relayed, 1) << seen.dump();
  EXPECT_LE(relayed, 16) << seen.dump();
  EXPECT_GE(count_of(seen, "messages", "BugDied"), 1) << seen.dump();
  EXPECT_EQ(count_of(summary_of(shooter), "messages", "ShotFired"), 0) << "the sender gets no copy";

  const std::string dormant = "[engine] bug-waves: horde dormant — no embodied pilot";
  EXPECT_TRUE(engine.wait_for_output(dormant, 10s));
  // What is tested is that nothing happens: a second of frames says it no
  // second time.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count_of_text(engine.stderr_text() + engine.stdout_text(), dormant), 1u);

  engine.kill_now(SIGTERM);
  EXPECT_EQ(engine.wait_exit(20s), 0);
}

// Clients that tell the engine their camera are sent the bugs near it only:
// a spectator looking far off gets the scoreboard and no bug, one looking
// at the pilot gets the wave.
TEST(BugWavesE2e, ACameraFarFromTheBugsIsSentNone) {
  TempDir data;
  auto env = isolated_engine_env(data);
  env["VUMO_NETCODE_KEY"] = kKey;
  Child engine(program_path("vumo-engine"), {}, env, data.path());
  const int port = link_port(engine, 20s);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string url = "ws://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 20s));

  auto args = [&](uint64_t id, std::vector<std::string> more) {
    std::vector<std::string> a = {"--url", url, "--key", kKey, "--client-id", std::to_string(id)};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::map<std::string, std::string> no_env;
  Child pilot(program_path("vumo-netprobe"), args(31, {"--seconds", "6", "--embody"}), no_env, data.path());
  Child far_off(program_path("vumo-netprobe"), args(32, {"--seconds", "6", "--view", "1000,1000,1030,1017"}), no_env,
                data.path());
  Child near(program_path("vumo-netprobe"), args(33, {"--seconds", "6", "--view", "-40,-40,40,40"}), no_env,
             data.path());
  for (Child* probe : {&pilot, &far_off, &near}) EXPECT_EQ(probe->wait_exit(30s), 0) << probe->stderr_text();
  ASSERT_NE(engine.stderr_text().find("[engine] bug-waves: wave 1 — spawned"), std::string::npos)
      << engine.stderr_text();

  const json far_seen = summary_of(far_off), near_seen = summary_of(near), pilot_seen = summary_of(pilot);
  EXPECT_EQ(count_of(far_seen, "components", "WaveState"), 1) << far_seen.dump();
  EXPECT_EQ(count_of(far_seen, "components", "BugState"), 0) << far_seen.dump();
  EXPECT_GE(count_of(near_seen, "components", "BugState"), 6) << near_seen.dump();
  EXPECT_GE(count_of(pilot_seen, "components", "BugState"), 6) << "no camera told: every bug";

  engine.kill_now(SIGTERM);
  EXPECT_EQ(engine.wait_exit(20s), 0);
}

}  // namespace
}  // namespace vumo::e2e
