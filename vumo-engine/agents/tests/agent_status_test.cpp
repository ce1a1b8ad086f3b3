// Autostart of placed terminal agents, the refused client status reports and
// the started-but-not-streaming watch, over the client-links seam.

#include "vumo/engine/agents/agent_status.hpp"

#include <gtest/gtest.h>

#include "drain_fixture.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {
namespace {

using testing::DrainWorld;
namespace pc = protocol;

constexpr uint64_t kT0 = 1'700'000'000'000;

class AgentStatusTest : public ::testing::Test {
 protected:
  void connect(uint64_t client_id, std::optional<std::string> principal) {
    w_.links().links.emplace_back(PeerId{client_id});
    auto& b = *w_.world.get_resource<commands::PrincipalBindings>();
    if (principal) {
      b.by_peer[PeerId{client_id}.text()] = commands::PeerBinding{*principal};
      b.by_link[PeerId{client_id}] = PeerId{client_id}.text();
    }
  }
  ClientLink* link(uint64_t client_id) { return w_.links().find(PeerId{client_id}); }
  size_t starts(uint64_t client_id) {
    size_t n = 0;
    for (const auto& m : link(client_id)->messages) {
      if (const auto* c = std::get_if<net::AgentControl>(&m)) n += c->action == net::AgentActionKind::Start;
    }
    return n;
  }
  AgentOwners& owners() { return *w_.world.get_resource<AgentOwners>(); }

  DrainWorld w_;
};

TEST_F(AgentStatusTest, AutostartPicksTheOwnersLowestClientAndSkipsWhatItMust) {
  w_.world.init_resource<commands::PrincipalBindings>();
  connect(9, "user-1");
  connect(4, "user-1");
  connect(2, "user-2");
  owners().by_agent["a1"] = "user-1";
  owners().by_agent["a2"] = "user-3";  // owner not connected: tried again later
  owners().by_agent["k1"] = "user-1";  // Cloud: never
  autostart_placed_tui_agents(w_.world);
  EXPECT_EQ(starts(4), 1u);
  EXPECT_EQ(starts(9), 0u);
  EXPECT_EQ(w_.hosts().host_of("a1"), PeerId{4});
  EXPECT_TRUE(w_.logged("[engine] AUTOSTART agent a1 (host Netcode(4))"));

  // Running on a connected host: not started again, whoever owns it now.
  owners().by_agent["a1"] = "user-2";
  autostart_placed_tui_agents(w_.world);
  EXPECT_EQ(starts(4) + starts(2), 1u);

  // The owner arrives: a2 starts; an agent in NoAutostart never does.
  w_.world.init_resource<NoAutostart>().ids.insert("a2");
  connect(7, "user-3");
  autostart_placed_tui_agents(w_.world);
  EXPECT_EQ(starts(7), 0u);
  w_.world.get_resource<NoAutostart>()->ids.clear();
  autostart_placed_tui_agents(w_.world);
  EXPECT_EQ(starts(7), 1u);
}

TEST_F(AgentStatusTest, StatusReportsAreRefusedOncePerAgentAndOnlyFromTheHost) {
  w_.world.init_resource<commands::PrincipalBindings>();
  connect(1, std::nullopt);
  connect(2, std::nullopt);
  w_.hosts().by_agent["a2"] = PeerId{1};
  w_.hosts().by_agent["gone"] = PeerId{1};
  for (int i = 0; i < 3; ++i) {
    link(2)->received.push_back(net::AgentStatusReport{"a2", net::AgentStatus::Active});  // not the host
    link(2)->received.push_back(net::AgentStatusReport{"made-up", net::AgentStatus::Idle});
    link(1)->received.push_back(net::AgentStatusReport{"a2", net::AgentStatus::Dead});
    link(1)->received.push_back(net::AgentStatusReport{"gone", net::AgentStatus::Idle});
    apply_agent_status_reports(w_.world);
  }
  EXPECT_EQ(link(2)->outbox, (std::vector<std::string>{
                                 "REJECT AgentStatusReport a2 (Some(Tui)): engine-authoritative stream-derived status",
                                 "REJECT AgentStatusReport gone: unknown agent"}));
  EXPECT_TRUE(link(1)->received.empty());
  EXPECT_EQ(w_.world.get_resource<AgentStatusWatch>()->reported, (std::set<std::string>{"a2", "gone"}));
  EXPECT_EQ(*w_.world.get<pc::AgentStatus>(*board::find_node_entity(w_.world, "a2")), pc::AgentStatus::Idle);
}

TEST_F(AgentStatusTest, AHostedSilentIdleAgentIsReportedOncePerSpell) {
  w_.hosts().by_agent["a2"] = PeerId{1};
  auto reports = [&] {
    size_t n = 0;
    for (const auto& l : w_.log) n += l.rfind("[engine] started-not-streaming agent a2", 0) == 0;
    return n;
  };
  detect_started_not_streaming_at(w_.world, kT0);
  detect_started_not_streaming_at(w_.world, kT0 + 14'999);
  EXPECT_EQ(reports(), 0u);
  detect_started_not_streaming_at(w_.world, kT0 + 15'000);
  detect_started_not_streaming_at(w_.world, kT0 + 40'000);
  EXPECT_EQ(reports(), 1u);
  EXPECT_TRUE(w_.logged("[engine] started-not-streaming agent a2 (hosted, no stream, Idle ~15s)"));

  // Progress clears it; the next silent spell is reported again.
  record_agent_progress(*w_.world.get_resource<AgentProgress>(), "a2", 1, "s", kT0 + 41'000);
  detect_started_not_streaming_at(w_.world, kT0 + 50'000);
  detect_started_not_streaming_at(w_.world, kT0 + 56'001);
  detect_started_not_streaming_at(w_.world, kT0 + 71'001);
  EXPECT_EQ(reports(), 2u);

  // Active (or unhosted) agents are never reported.
  *w_.world.get_mut<pc::AgentStatus>(*board::find_node_entity(w_.world, "a2")) = pc::AgentStatus::Active;
  for (uint64_t t = 100'000; t <= 200'000; t += 20'000) detect_started_not_streaming_at(w_.world, kT0 + t);
  EXPECT_EQ(reports(), 2u);
}

}  // namespace
}  // namespace vumo::engine::agents
