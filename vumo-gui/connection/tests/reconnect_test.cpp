// Reconnect and back-off on a frame clock the test moves: the delays of the
// cold retries, the escalations and the give-up, the mid-session redial,
// the retry that falls due, and the protocol mismatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean_env.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::connection {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  std::string level, component, text;
};

struct Fixture : CleanEnv {
  Fixture() {
    ConnectEnv env;
    env.events = [this](std::string_view level, std::string_view component, std::string_view text) {
      events.push_back({std::string(level), std::string(component), std::string(text)});
    };
    env.sources.store.load = [this] { return records; };
    world.insert_resource(std::move(env));
    world.insert_resource(ecs::Time{});
    files::SwarmEntry alpha;
    alpha.name = "alpha";
    alpha.engine_bind = "127.0.0.1:5004";
    alpha.webhook_bind = "127.0.0.1:7780";
    records = {alpha};
  }
  void at(std::chrono::milliseconds t) { world.get_resource<ecs::Time>()->elapsed = t; }
  std::vector<std::string> texts(const std::string& component) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.component == component) out.push_back(e.text);
    }
    return out;
  }
  ecs::World world;
  std::vector<files::SwarmEntry> records;
  std::vector<Recorded> events;
};

TEST(GuiReconnect, TheDelayDoublesFrom50msUpTo2s) {
  const std::pair<uint32_t, int> cases[] = {{0, 50},  {1, 50},   {2, 100},  {3, 200},  {4, 400},
                                            {5, 800}, {6, 1600}, {7, 2000}, {8, 2000}, {40, 2000}};
  for (auto [a, ms] : cases) EXPECT_EQ(reconnect_delay(a).count(), ms) << a;
}

TEST(GuiReconnect, ColdRetriesThenThreeEscalationsThenTheGiveUp) {
  Fixture f;
  auto& s = f.world.init_resource<common::ReconnectState>();
  for (int dial = 0; dial < 4; ++dial) {
    // A dial (the switch) watches its first attempt.
    s.attempts = 1;
    s.deadline.reset();
    for (int failure = 0; failure < 8; ++failure) {
      f.at(std::chrono::milliseconds(1000 * failure));
      note_cold_failure(f.world, "alpha");
      if (failure < 7) {
        ASSERT_TRUE(s.deadline.has_value());
        EXPECT_EQ(*s.deadline, std::chrono::milliseconds(1000 * failure) + reconnect_delay(s.attempts));
      }
    }
    auto* request = f.world.get_resource<common::ConnectRequest>();
    if (dial < 3) {
      ASSERT_NE(request, nullptr);
      ASSERT_TRUE(request->target.has_value());
      EXPECT_EQ(common::target_name(*request->target), "alpha");
      request->target.reset();
    }
  }
  const auto texts = f.texts("reconnect");
  ASSERT_EQ(texts.size(), 4u * 8u);
  EXPECT_EQ(texts[0], "event=retry-scheduled swarm=alpha attempt=2 delay_ms=100");
  EXPECT_EQ(texts[5], "event=retry-scheduled swarm=alpha attempt=7 delay_ms=2000");
  EXPECT_EQ(texts[6], "event=retry-scheduled swarm=alpha attempt=8 delay_ms=2000");
  EXPECT_EQ(texts[7], "event=escalate swarm=alpha escalation=1 reason=cold-retries-exhausted");
  EXPECT_EQ(texts[15], "event=escalate swarm=alpha escalation=2 reason=cold-retries-exhausted");
  EXPECT_EQ(texts[23], "event=escalate swarm=alpha escalation=3 reason=cold-retries-exhausted");
  EXPECT_EQ(texts[31], "event=gave-up swarm=alpha attempts=8 escalations=3 remedy=reopen-from-jaxo-menu");
  EXPECT_EQ(f.events.back().level, "ERROR");
  EXPECT_TRUE(s.gave_up);
  EXPECT_FALSE(f.world.get_resource<common::ConnectRequest>()->target.has_value());

  // Given up, the client still tries, slowly: every kSteadyRetry, without
  // escalating or saying it gave up again; Retry brings the next try now.
  ASSERT_TRUE(s.deadline.has_value());
  EXPECT_EQ(*s.deadline, 7000ms + kSteadyRetry);
  f.at(20s);
  note_cold_failure(f.world, "alpha");
  EXPECT_EQ(f.texts("reconnect").size(), texts.size());
  EXPECT_EQ(*s.deadline, 20s + kSteadyRetry);
  EXPECT_FALSE(f.world.get_resource<common::ConnectRequest>()->target.has_value());
  EXPECT_TRUE(retry_reconnect_now(f.world));
  EXPECT_EQ(*s.deadline, 20s);

  // A swarm the registry does not know cannot be re-dialled.
  Fixture g;
  auto& t = g.world.init_resource<common::ReconnectState>();
  t.attempts = kColdRetries;
  note_cold_failure(g.world, "ghost");
  EXPECT_EQ(g.texts("reconnect").back(),
            "event=gave-up swarm=ghost attempts=8 escalations=0 remedy=reopen-from-jaxo-menu");
}

TEST(GuiReconnect, ARetryStartsWhenItFallsDueAndOnlyForTheDialItBelongsTo) {
  Fixture f;
  auto& sw = f.world.init_resource<SwarmSwitch>();
  sw.generation = 4;
  sw.phase = SwitchPhase::Failed;
  sw.target = common::LocalTarget{"alpha", std::nullopt, "127.0.0.1:5004", "127.0.0.1:7780", true};
  auto& s = f.world.init_resource<common::ReconnectState>();
  s.attempts = 1;
  f.at(0ms);
  note_cold_failure(f.world, "alpha");  // attempt 2, due at 100 ms
  f.at(99ms);
  drive_reconnect_backoff(f.world);
  EXPECT_EQ(sw.phase, SwitchPhase::Failed);
  EXPECT_TRUE(f.texts("connect").empty());
  f.at(100ms);
  drive_reconnect_backoff(f.world);
  // This world cannot dial: the retry's dial says so.
  EXPECT_EQ(f.texts("connect"), (std::vector<std::string>{"event=connect-failed swarm=alpha detail=the client cannot "
                                                          "connect (no connection environment)"}))
      << "the retry is dialled";
  EXPECT_FALSE(s.deadline.has_value());

  // Due after a later switch took over: the retry is stale.
  sw.phase = SwitchPhase::Failed;
  note_cold_failure(f.world, "alpha");
  sw.generation = 5;
  f.at(10s);
  drive_reconnect_backoff(f.world);
  EXPECT_EQ(f.texts("reconnect").back(), "event=gave-up reason=stale-client-entity remedy=reopen-from-jaxo-menu");
  EXPECT_TRUE(s.gave_up);
  EXPECT_FALSE(s.deadline.has_value()) << "a stale retry schedules nothing";
}

TEST(GuiReconnect, AConnectedLinkThatDropsIsRedialledOnceAndAPendingRequestStands) {
  Fixture f;
  const ecs::Entity link = f.world.spawn(transport::Linked{});
  f.world.insert_resource(common::SwarmConnection{"alpha", std::nullopt, link});
  auto& s = f.world.init_resource<common::ReconnectState>();
  s.client = link;
  s.connected = true;
  reconnect_on_disconnect(f.world);
  EXPECT_TRUE(f.events.empty());
  f.world.insert(link, transport::Disconnected{});
  reconnect_on_disconnect(f.world);
  reconnect_on_disconnect(f.world);
  ASSERT_EQ(f.texts("reconnect"), std::vector<std::string>{"event=mid-session-redial swarm=alpha"});
  auto* request = f.world.get_resource<common::ConnectRequest>();
  ASSERT_TRUE(request->target.has_value());
  EXPECT_EQ(common::target_name(*request->target), "alpha");

  // Another link drops while a request for elsewhere waits: it is left alone.
  request->target = common::RemoteTarget{"beta", "https://beta.example", false};
  const ecs::Entity second = f.world.spawn(transport::Linked{});
  f.world.insert_resource(common::SwarmConnection{"alpha", std::nullopt, second});
  s.client = second;
  f.world.despawn(second);
  reconnect_on_disconnect(f.world);
  EXPECT_EQ(f.texts("reconnect").size(), 1u);
  EXPECT_EQ(common::target_name(*request->target), "beta");

  // A drop of a link that never counted as connected changes nothing.
  const ecs::Entity cold = f.world.spawn(transport::Linked{}, transport::Disconnected{});
  f.world.insert_resource(common::SwarmConnection{"alpha", std::nullopt, cold});
  s.connected = false;
  request->target.reset();
  reconnect_on_disconnect(f.world);
  EXPECT_FALSE(request->target.has_value());
}

// The road a lost link came by is the road it is redialled by: an
// environment target stays one (never probed or started), not the
// registry's entry of the same name; the switch knows it is a redial until
// someone else's request replaces it.
TEST(GuiReconnect, ALostLinkIsRedialledAsItWasAskedForAndAnotherRequestIsNoRedial) {
  Fixture f;
  files::SwarmEntry remote;
  remote.name = "remote";
  remote.kind = files::SwarmKind::Remote;
  remote.url = "http://127.0.0.1:9";
  f.records.push_back(remote);
  const common::ConnectTarget attached = common::RemoteTarget{"remote", "http://127.0.0.1:9", true};
  f.world.init_resource<RedialWatch>().target = attached;
  const ecs::Entity link = f.world.spawn(transport::Linked{}, transport::Disconnected{});
  f.world.insert_resource(common::SwarmConnection{"remote", std::nullopt, link});
  auto& s = f.world.init_resource<common::ReconnectState>();
  s.client = link;
  s.connected = true;
  reconnect_on_disconnect(f.world);
  auto& request = f.world.init_resource<common::ConnectRequest>();
  ASSERT_TRUE(request.target.has_value());
  EXPECT_EQ(*request.target, attached);

  ::testing::internal::CaptureStdout();
  process_connect_requests(f.world);
  const auto* sw = f.world.get_resource<SwarmSwitch>();
  const bool redial = sw->redial;
  const auto requested = sw->requested;
  // The operator asks for the registry's entry: a switch of their own.
  request.replace(common::RemoteTarget{"remote", "http://127.0.0.1:9", false});
  process_connect_requests(f.world);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(redial);
  EXPECT_EQ(requested, attached);
  EXPECT_FALSE(sw->redial);
}

TEST(GuiReconnect, AProtocolMismatchTearsDownAndDropsOnlyThatSwarmsRequest) {
  Fixture f;
  f.world.init_resource<SwarmMenuState>();
  const ecs::Entity link = f.world.spawn(transport::Linked{});
  f.world.insert_resource(common::SwarmConnection{"alpha", std::nullopt, link});
  auto& s = f.world.init_resource<common::ReconnectState>();
  s.client = link;
  s.connected = true;
  s.attempts = 3;
  s.escalations = 1;
  auto& request = f.world.init_resource<common::ConnectRequest>();
  request.target = common::RemoteTarget{"alpha", "https://alpha.example", false};
  common::note_protocol_mismatch(f.world, "protocol doesn't match");
  ::testing::internal::CaptureStderr();
  handle_protocol_mismatch(f.world);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message =
      "Version mismatch with 'alpha': the remote engine runs a different protocol version. Redeploy the box engine or "
      "use a matching client.";
  EXPECT_NE(err.find("[swarm] " + message +
                     " (protocol doesn't match; tore down the connection, 0 replicated "
                     "entities cleared; auto-reconnect stopped)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(request.target.has_value());
  EXPECT_FALSE(f.world.alive(link));
  EXPECT_FALSE(s.client.has_value());
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.attempts, 0u);
  EXPECT_EQ(s.escalations, 1u);
  EXPECT_EQ(f.world.get_resource<SwarmMenuState>()->error, message);

  request.target = common::RemoteTarget{"beta", "https://beta.example", false};
  f.world.insert_resource(common::SwarmConnection{});
  common::note_protocol_mismatch(f.world, "again");
  ::testing::internal::CaptureStderr();
  handle_protocol_mismatch(f.world);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Version mismatch with 'remote engine'"), std::string::npos);
  EXPECT_TRUE(request.target.has_value()) << "another swarm's request survives";
}

}  // namespace
}  // namespace vumo::gui::connection
