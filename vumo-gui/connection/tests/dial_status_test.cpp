// What the operator reads about a dial, from its first frame: what the
// client does and for how long, the last failure while it tries again, when
// the next try comes, and the slow retry once it gave up.
#include <gtest/gtest.h>

#include <functional>

#include "vumo/ecs/time.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/dial_status.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"

namespace vumo::gui::connection {
namespace {

using namespace std::chrono_literals;

TEST(GuiDialStatus, EachStateSaysWhatHappensAndForHowLong) {
  const auto now = std::chrono::steady_clock::now();
  auto switching = [now](SwitchPhase phase, std::chrono::seconds ago) {
    return [=](ecs::World& w) {
      auto& sw = w.init_resource<SwarmSwitch>();
      sw.target = common::LocalTarget{"alpha", std::nullopt, "127.0.0.1:5000", std::nullopt, false};
      sw.phase = phase;
      sw.since = now - ago;
    };
  };
  // The switch failed ("gone") and its next try is due at `at` on the frame
  // clock, which reads 200 ms.
  auto failed_retry_due = [](std::chrono::milliseconds at, bool gave_up) {
    return [=](ecs::World& w) {
      w.get_resource<SwarmSwitch>()->error = "gone";
      w.insert_resource(ecs::Time{});
      w.get_resource<ecs::Time>()->elapsed = 200ms;
      auto& s = w.init_resource<common::ReconnectState>();
      s.deadline = at;
      s.gave_up = gave_up;
    };
  };
  const struct Case {
    const char* name;
    std::vector<std::function<void(ecs::World&)>> setup;
    std::vector<std::string> lines;
    bool gave_up, signing_in;
  } cases[] = {
      {"nothing", {}, {}, false, false},
      {"engine sign-in of a swarm being added",
       {[now](ecs::World& w) {
          w.init_resource<SwarmMenuState>().logins.push_back({"box", "http://127.0.0.1:9", now - 3s});
        },
        switching(SwitchPhase::Connected, 0s)},
       {"signing in to 'box' at http://127.0.0.1:9\u2026 3 s"},
       false,
       true},
      {"looking",
       {switching(SwitchPhase::ProbingEngine, 1s)},
       {"looking for the engine of 'alpha'\u2026 1 s"},
       false,
       false},
      {"starting",
       {switching(SwitchPhase::WaitingForHttp, 4s)},
       {"starting the local engine of 'alpha'\u2026 4 s"},
       false,
       false},
      {"connecting", {switching(SwitchPhase::Connecting, 2s)}, {"connecting to 'alpha'\u2026 2 s"}, false, false},
      {"connecting after its engine sign-in failed",
       {switching(SwitchPhase::Connecting, 1s),
        [](ecs::World& w) {
          w.init_resource<SwarmMenuState>().login_failures["alpha"] = "login request failed: timed out after 10 s";
        }},
       {"connecting to 'alpha'\u2026 1 s",
        "the sign-in to its engine failed: login request failed: timed out after 10 s"},
       false,
       false},
      {"reconnecting after a failure",
       {switching(SwitchPhase::Connecting, 2s),
        [now](ecs::World& w) {
          auto& sw = *w.get_resource<SwarmSwitch>();
          sw.redial = true;
          sw.error = "GET http://127.0.0.1:7777/api/v1/connect-info failed: timed out after 10 s";
          w.init_resource<RedialWatch>().lost_at = now - 7s;
        }},
       {"reconnecting to 'alpha'\u2026 2 s",
        "last try: GET http://127.0.0.1:7777/api/v1/connect-info failed: timed out "
        "after 10 s",
        "the link was lost 7 s ago"},
       false,
       false},
      {"failed, retrying",
       {switching(SwitchPhase::Failed, 0s), failed_retry_due(1500ms, false)},
       {"'alpha': gone", "retrying in 2 s"},
       false,
       false},
      {"gave up, retrying slowly",
       {switching(SwitchPhase::Failed, 0s), failed_retry_due(5200ms, true)},
       {"'alpha': gone", "retrying every 5 s \u2014 next try in 5 s"},
       true,
       false},
      {"the first connection to an environment target",
       {[now](ecs::World& w) {
         auto& worker = w.init_resource<ConnectWorker>();
         worker.in_flight = "remote";
         worker.since = now;
       }},
       {"connecting to 'remote'\u2026 0 s"},
       false,
       false},
  };
  for (const auto& c : cases) {
    ecs::World world;
    for (const auto& step : c.setup) step(world);
    const DialStatus status = dial_status(world, now);
    EXPECT_EQ(status.lines, c.lines) << c.name;
    EXPECT_EQ(status.gave_up, c.gave_up) << c.name;
    EXPECT_EQ(status.signing_in, c.signing_in) << c.name;
  }
}

}  // namespace
}  // namespace vumo::gui::connection
