// The chrome's engine-facing pieces against real programs: the gauge's
// worker on a real engine's /metrics, the headless client's gauge poll while
// its engine runs and after it stops answering, and a client meeting an
// engine of another protocol revision.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine_env.hpp"
#include "process.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/panels/engine_gauge.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGaugeFailure = "[gui] engine-gauge /metrics poll failed: ";

struct RunningEngine {
  RunningEngine(TempDir& data, const std::string& program) {
    child.emplace(program_path(program), std::vector<std::string>{}, isolated_engine_env(data), data.path());
    api = api_port(*child, 30s);
    EXPECT_NE(api, 0) << child->stderr_text();
    EXPECT_TRUE(child->wait_for_output("first Update tick complete", 30s)) << child->stderr_text();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", api); }
  int api = 0;
  std::optional<Child> child;
};

std::map<std::string, std::string> client_of(const TempDir& dir, const RunningEngine& engine) {
  auto env = isolated_client_env(dir);
  env["VUMO_SKIP_LOGIN"] = "1";
  env["VUMO_CONNECT_URL"] = engine.base();
  env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  return env;
}

size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(gui_chrome_e2e, TheGaugeWorkerReadsTheEnginesMetricsWithItsKey) {
  TempDir data;
  RunningEngine engine(data, "vumo-engine");
  auto http = gui::common::curl_http_client();
  const auto got = gui::panels::run_engine_gauge_worker(*http, engine.base() + "/", std::string(kE2eApiKey));
  ASSERT_TRUE(std::holds_alternative<gui::panels::EngineMetrics>(got)) << std::get<std::string>(got);
  const auto& m = std::get<gui::panels::EngineMetrics>(got);
  ASSERT_TRUE(m.memory_bytes && m.peak_memory_bytes && m.cpu_seconds && m.es_atoms);
  EXPECT_GT(*m.memory_bytes, 1e6);
  EXPECT_GT(*m.peak_memory_bytes, 1e6);
  EXPECT_GT(*m.cpu_seconds, 0);
  EXPECT_EQ(*m.es_atoms, 0);
  const auto refused = gui::panels::run_engine_gauge_worker(*http, engine.base(), "not-the-key");
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "HTTP 401 Unauthorized");
}

TEST(gui_chrome_e2e, TheClientsGaugePollsQuietlyAndReportsALostEngineAtMostOnce) {
  TempDir data;
  RunningEngine engine(data, "vumo-engine");
  TempDir dir;
  // The host mode runs until it is told to stop (the plain check would end
  // on its own watchdog with nothing on the board).
  Child gui(program_path("vumo-gui"), {"--headless-host"}, client_of(dir, engine), dir.path());
  ASSERT_TRUE(gui.wait_for_output("[gui] dialing engine at ws://", 20s)) << gui.stderr_text();
  // What is tested is that nothing happens: three polls go by without a
  // failure line.
  std::this_thread::sleep_for(3 * gui::panels::kGaugeInterval);
  EXPECT_EQ(gui.stderr_text().find(kGaugeFailure), std::string::npos) << gui.stderr_text();
  // The engine goes: a poll that meets the closed port first reports it, the
  // lost link clears the gauge; no report every 2 s. (The stalled engine,
  // stopped with SIGSTOP, is the windowed check's, where it gets a process
  // group of its own.)
  engine.child->kill_now(SIGKILL);
  ASSERT_TRUE(gui.wait_for_output("[swarm] event=mid-session-redial", 20s)) << gui.stderr_text();
  // Again the thing tested is what does not happen: three more polls' time
  // brings no second report.
  std::this_thread::sleep_for(3 * gui::panels::kGaugeInterval);
  const std::string err = gui.stderr_text();
  EXPECT_LE(count_of(err, kGaugeFailure), 1u) << err;
  EXPECT_EQ(gui.wait_exit(std::chrono::milliseconds(100)), INT_MIN) << err;  // still running
  gui.kill_now(SIGTERM);
  EXPECT_EQ(gui.wait_exit(10s), 0) << gui.stderr_text();
}

TEST(gui_chrome_e2e, AnEngineOfAnotherProtocolIsRefusedWithTheMismatchLines) {
  TempDir data;
  RunningEngine engine(data, "vumo-engine-otherproto");
  TempDir dir;
  Child gui(program_path("vumo-gui"), {"--headless"}, client_of(dir, engine), dir.path());
  ASSERT_TRUE(gui.wait_for_output("Version mismatch with '", 30s)) << gui.stdout_text() << gui.stderr_text();
  const std::string err = gui.stderr_text();
  EXPECT_EQ(count_of(err,
                     "[swarm] PROTOCOL MISMATCH: protocol doesn't match \u2014 refusing to sync with this engine "
                     "(it runs a different protocol revision)"),
            1u)
      << err;
  EXPECT_NE(err.find("replicated entities cleared; auto-reconnect stopped)"), std::string::npos) << err;
  EXPECT_NE(err.find("': the remote engine runs a different protocol version. Redeploy the box engine or use a "
                     "matching client."),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[gui] FATAL"), std::string::npos) << err;
  // No crash, no redial: the plain check runs on until its watchdog fails it.
  EXPECT_EQ(gui.wait_exit(30s), 1) << gui.stdout_text() << gui.stderr_text();
  EXPECT_EQ(count_of(gui.stdout_text(), "[gui] connecting to"), 1u) << gui.stdout_text();
  EXPECT_NE((gui.stdout_text() + gui.stderr_text()).find("[NET] FAIL: no replication within timeout"),
            std::string::npos)
      << gui.stdout_text() << gui.stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
