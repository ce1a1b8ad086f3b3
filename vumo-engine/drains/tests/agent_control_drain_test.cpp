#include <gtest/gtest.h>

#include "drain_fixture.hpp"
#include "vumo/engine/drains/api_drains.hpp"

namespace vumo::engine::drains::testing {

using agents::AgentOwners;
using agents::BreakglassRx;
using agents::NoAutostart;
using agents::testing::DrainWorld;
using commands::ClientLink;
using commands::ClientLinks;
using commands::PeerId;

namespace {

using ReplySender = base::ReplySender<runtime::api::ApiAgentControlReply>;
using Make = std::function<runtime::api::ApiAgentControlRequest(ReplySender)>;

Make control(std::string agent, bool start, std::optional<std::string> caller = std::nullopt) {
  return [=](ReplySender reply) {
    return runtime::api::ApiAgentControlRequest{agent, caller, std::move(reply), start};
  };
}

std::string text_of(const std::optional<runtime::api::ApiAgentControlReply>& r) {
  if (!r) return "no reply";
  if (const auto* f = std::get_if<runtime::api::ApiAgentControlReply::Refused>(&r->outcome))
    return fmt::format("{} {}", f->status, f->message);
  const auto& d = std::get<runtime::api::ApiAgentControlReply::Done>(r->outcome);
  return fmt::format("{} {} {}", d.status, d.agent, d.host.value_or("-"));
}

std::vector<std::optional<runtime::api::ApiAgentControlReply>> send(DrainWorld& w, std::vector<Make> makes) {
  return w
      .run<runtime::api::ApiAgentControlRx, runtime::api::ApiAgentControlRequest, runtime::api::ApiAgentControlReply>(
          drain_agent_control_requests, std::move(makes));
}

TEST(DrainAgentControl, RefusalsAndAnswersThatNeedNoHost) {
  struct Case {
    const char* name;
    Make request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a context node is no agent", control("Notes", true), "404 no agent 'Notes'"},
      {"a table node is no agent", control("t1", false), "404 no agent 't1'"},
      {"unknown", control("ghost", true), "404 no agent 'ghost'"},
      {"cloud start without a caller", control("Cloudy", true),
       "422 cloud agent bodies are engine-managed (never host-pinned)"},
      {"start without a client", control("Planner", true), "409 no connected client available to host on"},
      {"stop without a host", control("Planner", false), "already_stopped a1 -"},
      {"a stranger", control("a1", false, "user-x"), "403 caller has no authority over this agent"},
      {"the agent itself", control("a1", false, "a1"), "already_stopped a1 -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrainWorld w;
    auto replies = send(w, {c.request});
    EXPECT_EQ(text_of(replies[0]), c.expected);
  }
}

TEST(DrainAgentControl, TheRecordedOwnerHasAuthorityAndAConnectedHostIsAlreadyRunning) {
  DrainWorld w;
  w.links().links.push_back(ClientLink{PeerId{7}});
  w.world.get_resource<AgentOwners>()->by_agent["a1"] = "user-owner";
  w.hosts().by_agent["a1"] = PeerId{7};
  auto replies = send(w, {control("Planner", true, "user-owner"), control("a1", true, "user-other")});
  EXPECT_EQ(text_of(replies[0]), "already_running a1 Netcode(7)");
  EXPECT_EQ(text_of(replies[1]), "403 caller has no authority over this agent");
  EXPECT_TRUE(w.links().links[0].messages.empty());
}

bool start_sent_to(const ClientLink& link, std::string_view agent) {
  for (const auto& m : link.messages)
    if (const auto* c = std::get_if<net::AgentControl>(&m); c && c->agent_id == agent) return true;
  return false;
}

TEST(DrainAgentControl, StartsOnTheOwnersClientElseTheLowestAndStopsOnTheHost) {
  DrainWorld w;
  w.links().links = {ClientLink{PeerId{9}}, ClientLink{PeerId{4}}};
  w.world.init_resource<commands::PeerBindings>().by_peer[PeerId{9}.text()] = {"user-owner",
                                                                               runtime::principals::Role::kOwner};
  w.world.get_resource<AgentOwners>()->by_agent["a2"] = "user-owner";
  w.world.insert_resource(NoAutostart{{"a1"}});
  // a1's recorded host is gone: the client with the lowest id takes it.
  w.hosts().by_agent["a1"] = PeerId{77};
  auto replies = send(w, {control("a1", true), control("Coder", true)});
  EXPECT_EQ(text_of(replies[0]), "started a1 Netcode(4)");
  EXPECT_EQ(text_of(replies[1]), "started a2 Netcode(9)");
  EXPECT_TRUE(start_sent_to(w.links().links[1], "a1"));
  EXPECT_TRUE(start_sent_to(w.links().links[0], "a2"));
  EXPECT_FALSE(w.world.get_resource<NoAutostart>()->ids.count("a1"));

  auto stopped = send(w, {control("a1", false)});
  EXPECT_EQ(text_of(stopped[0]), "stopped a1 Netcode(4)");
  EXPECT_TRUE(w.world.get_resource<NoAutostart>()->ids.count("a1"));
  EXPECT_EQ(text_of(send(w, {control("a1", false)})[0]), "already_stopped a1 -");
}

TEST(DrainAgentControl, NothingIsTakenWithoutTheServer) {
  DrainWorld w;
  w.world.remove_resource<ClientLinks>();
  auto replies = send(w, {control("Planner", false)});
  EXPECT_FALSE(replies[0].has_value());
  EXPECT_EQ(w.world.get_resource<runtime::api::ApiAgentControlRx>()->rx.size(), 1u);
}

TEST(DrainBreakglass, EachNoticeIsWarnedRecordedAndShownToClients) {
  DrainWorld w;
  w.links().links.push_back(ClientLink{PeerId{3}});
  auto [tx, rx] = base::make_channel<std::string>();
  w.world.insert_resource(BreakglassRx{std::move(rx)});
  tx.send("auth reset: 2 users, 3 sessions wiped");
  drain_breakglass(w.world);
  EXPECT_TRUE(w.logged("[engine] auth.breakglass: auth reset: 2 users, 3 sessions wiped"));
  auto events = w.events_of_kind("auth.breakglass");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], (nlohmann::json{{"note", "auth reset: 2 users, 3 sessions wiped"}}));
  EXPECT_EQ(events[0]["actor"]["type"], "System");
  EXPECT_EQ(w.links().links[0].outbox, std::vector<std::string>{"BREAK-GLASS: auth reset: 2 users, 3 sessions wiped"});

  // Without a server the notice is still warned and recorded.
  w.world.remove_resource<ClientLinks>();
  tx.send("again");
  drain_breakglass(w.world);
  EXPECT_EQ(w.events_of_kind("auth.breakglass").size(), 2u);

  // Without a chain notices wait.
  auto chain = std::move(*w.world.get_resource<board::Chain>());
  w.world.remove_resource<board::Chain>();
  tx.send("later");
  drain_breakglass(w.world);
  EXPECT_EQ(w.world.get_resource<BreakglassRx>()->rx.size(), 1u);
  w.world.insert_resource(std::move(chain));
}

}  // namespace
}  // namespace vumo::engine::drains::testing
