// Starting and stopping terminal agents: the StartAgent/StopAgent commands'
// refusals and takeovers, the launch sent to the host, and the agent
// principal that every start and stop revokes.

#include "vumo/engine/agents/agent_hosting.hpp"

#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"
#include "vumo/engine/board/swarm_preamble.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/agents/hosting.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {
namespace {

using testing::RuntimeWorld;

const PeerId kFirst{1};
const PeerId kSecond{2};

struct HostingWorld : RuntimeWorld {
  HostingWorld() {
    runtime::principals::PrincipalRegistryHooks hooks;
    hooks.on_reject = [](const runtime::principals::AuthReject&) {};
    world.insert_resource(runtime::principals::PrincipalRegistry("swarm-test", hooks));
    world.insert_resource(commands::PeerBindings{});
    links().links = {ClientLink{kFirst}, ClientLink{kSecond}};
  }
  runtime::principals::PrincipalRegistry& principals() {
    return *world.get_resource<runtime::principals::PrincipalRegistry>();
  }
  commands::PeerBindings& bindings() { return *world.get_resource<commands::PeerBindings>(); }
  std::set<PeerId> connected() const {
    std::set<PeerId> out;
    for (const auto& l : world.get_resource<ClientLinks>()->links) out.insert(l.peer);
    return out;
  }
  void bind(const PeerId& peer, std::string principal) {
    bindings().by_peer[peer.text()] = {std::move(principal), runtime::principals::Role::kOwner};
  }
  // Runs one command from `peer` with its binding; the frame's lines.
  std::vector<std::string> command(const PeerId& peer, const std::string& id, bool start) {
    std::vector<std::string> out;
    agent_control_command(world, peer, commands::binding_of_peer(bindings(), peer.text()), id, start, connected(), out);
    return out;
  }
  // The AgentControl messages sent to the peer's link, in order.
  std::vector<net::AgentControl> controls(const PeerId& peer) {
    std::vector<net::AgentControl> out;
    for (const auto& m : links().find(peer)->messages)
      if (const auto* c = std::get_if<net::AgentControl>(&m)) out.push_back(*c);
    return out;
  }
  bool token_valid(const std::string& token) {
    return principals().validate(token, wall_now_ms()).has_value() &&
           runtime::principals::agent_for_token(caps(), &principals(), token);
  }
};

TEST(AgentControlCommand, RefusesWhatNoClientMayHostOrStop) {
  const struct {
    const char* id;
    bool start;
    const char* line;
  } cases[] = {
      {"nope", true, "REJECT StartAgent nope: unknown or non-agent node"},
      {"c1", true, "REJECT StartAgent c1: unknown or non-agent node"},
      {"k1", true, "REJECT StartAgent k1: Cloud agent is body-owned (never host-pinned)"},
      {"c1", false, "REJECT StopAgent c1: unknown or non-agent node"},
      {"a1", false, "REJECT StopAgent a1: not hosted"},
  };
  for (const auto& c : cases) {
    HostingWorld w;
    EXPECT_EQ(w.command(kFirst, c.id, c.start), std::vector<std::string>{c.line}) << c.id;
    EXPECT_TRUE(w.logged(std::string("[engine] ") + c.line));
    EXPECT_TRUE(w.controls(kFirst).empty());
    EXPECT_TRUE(w.hosts().by_agent.empty());
  }
}

TEST(AgentControlCommand, StartSendsTheLaunchAndRecordsTheHosting) {
  HostingWorld w;
  w.snap().board.agents[0].system_prompt = "plan well";
  w.snap().board.agents[0].projects = {"/src/app"};
  w.snap().board.wires.push_back(core::WireSnapshot{"c1", "a1", std::string("Data"), std::nullopt});
  auto doc = w.world.spawn();
  w.world.insert(doc, protocol::NodeId{"c1"});
  w.world.insert(doc, protocol::DocText{"the notes"});
  w.world.init_resource<NoAutostart>().ids.insert("a1");
  w.bind(kFirst, "user-1");

  EXPECT_EQ(w.command(kFirst, "a1", true), std::vector<std::string>{"APPLY StartAgent a1 (host Netcode(1))"});
  auto sent = w.controls(kFirst);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].action, net::AgentActionKind::Start);
  ASSERT_TRUE(sent[0].launch);
  const auto& launch = *sent[0].launch;
  EXPECT_EQ(launch.system_prompt, board::compose_swarm_preamble("plan well", "Planner", {"Coder"}));
  EXPECT_EQ(launch.comms_peers, std::vector<std::string>{"Coder"});
  EXPECT_EQ(launch.projects, std::vector<std::string>{"/src/app"});
  EXPECT_EQ(launch.injected_context, (std::vector<protocol::InjectedContextEntry>{{"Notes", "the notes"}}));
  ASSERT_TRUE(launch.jaxo_token);
  EXPECT_TRUE(w.token_valid(*launch.jaxo_token));
  EXPECT_EQ(w.hosts().host_of("a1"), kFirst);
  EXPECT_EQ(host_of_agent(*w.world.get_resource<AgentOwners>(), "a1"), "user-1");
  EXPECT_FALSE(w.world.get_resource<NoAutostart>()->ids.contains("a1"));
}

TEST(AgentControlCommand, AnotherPrincipalTakesOverOnlyOnceTheHostIsGone) {
  HostingWorld w;
  w.bind(kFirst, "user-1");
  w.bind(kSecond, "user-2");
  ASSERT_EQ(w.command(kFirst, "a1", true).size(), 1u);
  EXPECT_EQ(w.command(kSecond, "a1", true),
            std::vector<std::string>{"REJECT StartAgent a1: already hosted by principal user-1"});

  // An anonymous host counts as present while its own link is connected.
  w.bindings().by_peer.erase(kFirst.text());
  ASSERT_EQ(w.command(kFirst, "a2", true).size(), 1u);
  EXPECT_EQ(w.command(kSecond, "a2", true),
            std::vector<std::string>{"REJECT StartAgent a2: already hosted by principal peer:Netcode(1)"});

  // user-1 has no binding left: a1 is taken over.
  EXPECT_EQ(w.command(kSecond, "a1", true), std::vector<std::string>{"APPLY StartAgent a1 (host Netcode(2))"});
  EXPECT_EQ(w.hosts().host_of("a1"), kSecond);
  EXPECT_EQ(host_of_agent(*w.world.get_resource<AgentOwners>(), "a1"), "user-2");
}

TEST(AgentControlCommand, RestartByTheSameHostRevokesTheReplacedToken) {
  HostingWorld w;
  w.bind(kFirst, "user-1");
  ASSERT_EQ(w.command(kFirst, "a1", true).size(), 1u);
  const std::string first = *w.controls(kFirst).at(0).launch->jaxo_token;
  ASSERT_TRUE(w.token_valid(first));
  EXPECT_EQ(w.command(kFirst, "a1", true), std::vector<std::string>{"APPLY StartAgent a1 (host Netcode(1))"});
  const std::string second = *w.controls(kFirst).at(1).launch->jaxo_token;
  EXPECT_NE(first, second);
  EXPECT_FALSE(w.principals().validate(first, wall_now_ms()));
  EXPECT_TRUE(w.token_valid(second));
}

TEST(AgentControlCommand, StopOnlyFromTheHostLinkAndItEndsTheToken) {
  HostingWorld w;
  ASSERT_EQ(w.command(kFirst, "a1", true).size(), 1u);
  const std::string token = *w.controls(kFirst).at(0).launch->jaxo_token;
  EXPECT_EQ(w.command(kSecond, "a1", false),
            std::vector<std::string>{"REJECT StopAgent a1: not the host (host is Netcode(1))"});
  EXPECT_TRUE(w.token_valid(token));

  EXPECT_EQ(w.command(kFirst, "a1", false), std::vector<std::string>{"APPLY StopAgent a1 (tui token revoked)"});
  EXPECT_EQ(w.controls(kFirst).back().action, net::AgentActionKind::Stop);
  EXPECT_FALSE(w.controls(kFirst).back().launch);
  EXPECT_FALSE(w.token_valid(token));
  EXPECT_FALSE(w.hosts().host_of("a1"));
  EXPECT_FALSE(host_of_agent(*w.world.get_resource<AgentOwners>(), "a1"));
  EXPECT_TRUE(w.world.get_resource<NoAutostart>()->ids.contains("a1"));
}

TEST(AgentControlCommand, StartSendFailureKeepsTheHostingAndTheHeldPromptsFollowIt) {
  HostingWorld w;
  w.held().prompts.push_back(HeldPrompt{"p1", "a1", "Coder", "hi", "corr", 1, 1, 0, 1});
  const PeerId gone{9};  // bound in the frame, its link already closed
  EXPECT_TRUE(w.command(gone, "a1", true).empty());
  EXPECT_TRUE(w.logged("[engine] failed to send AgentControl: peer Netcode(9) is not connected"));
  EXPECT_EQ(w.hosts().host_of("a1"), gone);

  EXPECT_EQ(w.command(kFirst, "a1", true),
            (std::vector<std::string>{"APPLY StartAgent a1 (host Netcode(1))",
                                      "re-broadcast held prompt Coder -> a1 to new host Netcode(1)"}));
  const auto& messages = w.links().find(kFirst)->messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<net::PromptDelivery>(messages[1]).prompt_id, "p1");
}

TEST(SendAgentStart, UnknownAgentStillRecordsOwnerAndHost) {
  HostingWorld w;
  std::vector<std::string> lines;
  HostingCtx ctx = hosting_ctx(w.world, lines);
  ASSERT_TRUE(send_agent_start(ctx, "ghost", kSecond, "user-2"));
  EXPECT_EQ(lines, std::vector<std::string>{"APPLY StartAgent ghost (host Netcode(2))"});
  const auto launch = *w.controls(kSecond).at(0).launch;
  EXPECT_EQ(launch.system_prompt, board::compose_swarm_preamble("", "", {}));
  EXPECT_TRUE(launch.projects.empty());
  EXPECT_EQ(w.hosts().host_of("ghost"), kSecond);

  auto failed = send_agent_start(ctx, "a1", PeerId{9}, "user-9");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to send AgentControl Start: peer Netcode(9) is not connected");
  EXPECT_EQ(w.hosts().host_of("a1"), PeerId{9});
  EXPECT_EQ(host_of_agent(ctx.owners, "a1"), "user-9");
}

TEST(StopAgent, FailedSendChangesNothing) {
  HostingWorld w;
  std::vector<std::string> lines;
  HostingCtx ctx = hosting_ctx(w.world, lines);
  ASSERT_TRUE(send_agent_start(ctx, "a1", kFirst, "user-1"));
  const std::string token = *w.controls(kFirst).at(0).launch->jaxo_token;
  auto stopped = stop_agent(ctx, "a1", PeerId{9});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "failed to send AgentControl Stop: peer Netcode(9) is not connected");
  EXPECT_EQ(w.hosts().host_of("a1"), kFirst);
  EXPECT_TRUE(w.token_valid(token));
  ASSERT_TRUE(stop_agent(ctx, "a1", kFirst));
  EXPECT_EQ(lines.back(), "APPLY StopAgent a1 (tui token revoked)");
  EXPECT_TRUE(w.logged("[engine] APPLY StopAgent a1 (tui token revoked)"));
  EXPECT_FALSE(w.token_valid(token));
}

TEST(AgentControlCommand, TheCommandDispatchReachesTheHosting) {
  HostingWorld w;
  commands::FrameCtx f(w.world, &w.snap());
  f.connected = w.connected();
  commands::dispatch_cmd(f, kFirst, std::nullopt, net::cmd::StartAgent{"a1"});
  EXPECT_EQ(f.lines, std::vector<std::string>{"APPLY StartAgent a1 (host Netcode(1))"});
  commands::dispatch_cmd(f, kFirst, std::nullopt, net::cmd::StopAgent{"a1"});
  EXPECT_EQ(f.lines.back(), "APPLY StopAgent a1 (tui token revoked)");
}

}  // namespace
}  // namespace vumo::engine::agents
