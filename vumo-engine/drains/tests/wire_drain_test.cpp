#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "drain_fixture.hpp"
#include "vumo/engine/drains/api_drains.hpp"

namespace vumo::engine::drains::testing {

using agents::testing::DrainWorld;

namespace {

using ReplySender = base::ReplySender<runtime::api::ApiWireReply>;

struct WireCase {
  const char* name;
  const char* from;
  const char* to;
  bool grant;
  bool unwire;
  // Either the wired ends with the injection flag, or the refusal's text.
  std::optional<std::tuple<std::string, std::string, bool>> wired;
  std::string refusal = "";
  bool unresolved = false;
};

std::string refusal_of(const runtime::api::ApiWireReply& r) {
  if (const auto* u = std::get_if<runtime::api::ApiWireReply::Unresolved>(&r.outcome))
    return "unresolved: " + u->message;
  if (const auto* j = std::get_if<runtime::api::ApiWireReply::Rejected>(&r.outcome)) return j->message;
  return "";
}

TEST(DrainApiWires, RouteFamiliesResolutionAndRemovalTable) {
  using W = std::tuple<std::string, std::string, bool>;
  const std::vector<WireCase> cases = {
      {"context injection by wire", "Notes", "Planner", false, false, W{"c1", "a1", true}},
      {"table to agent by wire", "Results", "Planner", false, false, std::nullopt,
       "`wire` is for flow edges (comms, relations, context injection); `Results → Planner` is an access grant — "
       "use `grant Results to Planner`"},
      {"agent to table by wire names the table first", "a1", "t1", false, false, std::nullopt,
       "`wire` is for flow edges (comms, relations, context injection); `Planner → Results` is an access grant — "
       "use `grant Results to Planner`"},
      {"context injection by grant", "Notes", "Planner", true, false, std::nullopt,
       "`grant` is for access capabilities; `Notes → Planner` is context injection / a comms edge — use `wire Notes "
       "Planner`"},
      {"agent to agent by grant", "Coder", "Planner", true, false, std::nullopt,
       "`grant` is for access capabilities; `Coder → Planner` is context injection / a comms edge — use `wire Coder "
       "Planner`"},
      {"table to agent by grant", "Results", "Planner", true, false, W{"t1", "a1", false}},
      {"agent to agent by wire", "Coder", "Planner", false, false, W{"a2", "a1", false}},
      {"unknown ends name only from", "nope", "nada", false, false, std::nullopt,
       "unresolved: from 'nope' resolves to no node"},
      {"unknown to", "Planner", "nada", false, false, std::nullopt, "unresolved: to 'nada' resolves to no node"},
      {"revoke removes a plain wire", "Planner", "Coder", true, true, W{"a1", "a2", false}},
      {"unwire of no wire", "Coder", "Planner", false, true, std::nullopt, "UnwireNodes a2->a1: no such wire"},
      {"already wired", "Planner", "Coder", false, false, std::nullopt, "WireNodes a1->a2: already wired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrainWorld w;
    auto make = [&](ReplySender reply) {
      return runtime::api::ApiWireRequest{c.from, c.to, std::nullopt, std::move(reply), c.unwire, c.grant};
    };
    auto replies = w.run<runtime::api::ApiWireRx, runtime::api::ApiWireRequest, runtime::api::ApiWireReply>(
        drain_api_wires, std::vector{make});
    ASSERT_TRUE(replies[0].has_value());
    if (c.wired) {
      const auto* wired = std::get_if<runtime::api::ApiWireReply::Wired>(&replies[0]->outcome);
      ASSERT_NE(wired, nullptr) << refusal_of(*replies[0]);
      EXPECT_EQ(std::tie(wired->from, wired->to, wired->context_injection), *c.wired);
    } else {
      EXPECT_EQ(refusal_of(*replies[0]), c.refusal);
    }
  }
}

TEST(DrainApiWires, ChangesReachTheBoardAndTheChainAsClientCommands) {
  DrainWorld w;
  auto wire = [](ReplySender reply) {
    return runtime::api::ApiWireRequest{"Notes", "Planner", std::nullopt, std::move(reply), false, false};
  };
  auto unwire = [](ReplySender reply) {
    return runtime::api::ApiWireRequest{"c1", "a1", std::nullopt, std::move(reply), true, false};
  };
  w.run<runtime::api::ApiWireRx, runtime::api::ApiWireRequest, runtime::api::ApiWireReply>(drain_api_wires,
                                                                                           std::vector{wire});
  auto has_wire = [&](std::string_view from, std::string_view to) {
    for (const auto& x : w.snap().board.wires)
      if (x.from == from && x.to == to) return true;
    return false;
  };
  EXPECT_TRUE(has_wire("c1", "a1"));
  w.run<runtime::api::ApiWireRx, runtime::api::ApiWireRequest, runtime::api::ApiWireReply>(drain_api_wires,
                                                                                           std::vector{unwire});
  EXPECT_FALSE(has_wire("c1", "a1"));

  auto created = w.events_of_kind("graph.wire.created");
  auto removed = w.events_of_kind("graph.wire.removed");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(created[0]["payload"]["cmd"], nlohmann::json::parse(R"({"WireNodes":{"from_id":"c1","to_id":"a1"}})"));
  EXPECT_EQ(created[0]["payload"]["verdict"], "applied");
  EXPECT_TRUE(created[0]["payload"]["resolved"].contains("kind"));
  EXPECT_TRUE(w.logged(fmt::format("[engine] APPLY (api) wire c1 -> a1 ({})",
                                   created[0]["payload"]["resolved"]["kind"].get<std::string>())));
  // The API's changes are not client lines.
  EXPECT_TRUE(w.links().links.empty() || w.links().links[0].outbox.empty());
}

TEST(DrainApiWires, RequestsWaitWithoutABoardAndAllOfAFrameAreAnsweredInOrder) {
  DrainWorld w;
  auto snap = std::move(*w.world.get_resource<board::EngineSnapshot>());
  w.world.remove_resource<board::EngineSnapshot>();
  auto first = [](ReplySender reply) {
    return runtime::api::ApiWireRequest{"Coder", "Planner", std::nullopt, std::move(reply), false, false};
  };
  auto replies = w.run<runtime::api::ApiWireRx, runtime::api::ApiWireRequest, runtime::api::ApiWireReply>(
      drain_api_wires, std::vector{first});
  EXPECT_FALSE(replies[0].has_value());
  EXPECT_EQ(w.world.get_resource<runtime::api::ApiWireRx>()->rx.size(), 1u);

  w.world.insert_resource(std::move(snap));
  // The waiting request comes first: the same pair a second time is then
  // already wired.
  auto again = w.run<runtime::api::ApiWireRx, runtime::api::ApiWireRequest, runtime::api::ApiWireReply>(
      drain_api_wires, std::vector{first});
  ASSERT_TRUE(again[0].has_value());
  EXPECT_EQ(refusal_of(*again[0]), "WireNodes a2->a1: already wired");
  EXPECT_EQ(w.events_of_kind("graph.wire.created").size(), 1u);
}

// A wire is answered after the frame's commit. When its sync fails the
// event is taken back, reported, and the wire is not acknowledged; a request
// that changed nothing keeps its answer.
TEST(DrainApiWires, AFailedCommitAnswersTheChangesNotSaved) {
  DrainWorld w;
  auto wire = [](ReplySender reply) {
    return runtime::api::ApiWireRequest{"Notes", "Planner", std::nullopt, std::move(reply), false, false};
  };
  auto nowhere = [](ReplySender reply) {
    return runtime::api::ApiWireRequest{"Notes", "nada", std::nullopt, std::move(reply), false, false};
  };
  using Make = std::function<runtime::api::ApiWireRequest(ReplySender)>;
  std::vector<std::optional<runtime::api::ApiWireReply>> replies;
  {
    core::FailingChainSyncs failing(*w.chain_faults);
    replies = w.run<runtime::api::ApiWireRx, runtime::api::ApiWireRequest, runtime::api::ApiWireReply>(
        drain_api_wires, std::vector<Make>{wire, nowhere});
  }
  ASSERT_TRUE(replies[0] && replies[1]);
  EXPECT_TRUE(std::holds_alternative<runtime::api::ApiWireReply::NotSaved>(replies[0]->outcome));
  EXPECT_EQ(refusal_of(*replies[1]), "unresolved: to 'nada' resolves to no node");
  EXPECT_TRUE(w.events_of_kind("graph.wire.created").empty());
  EXPECT_TRUE(std::any_of(w.log.begin(), w.log.end(), [](const std::string& l) {
    return l.rfind("[engine] chain append failed (graph.wire.created)", 0) == 0;
  }));
}

TEST(AccessPairs, OnlyResourceAndConsumerPairsAreGrants) {
  using K = core::NodeKind;
  struct Pair {
    std::optional<K> from, to;
    bool access;
  };
  const std::vector<Pair> pairs = {
      {K::Tool, K::Agent, true},       {K::Table, K::Script, true},     {K::Graph, K::Endpoint, true},
      {K::Context, K::Agent, false},   {K::Context, K::Script, true},   {K::Script, K::Vault, true},
      {K::Endpoint, K::Agent, true},   {K::Agent, K::Endpoint, true},   {K::Agent, K::Context, true},
      {K::Agent, K::Agent, false},     {K::Context, K::Context, false}, {std::nullopt, K::Agent, false},
      {K::Table, std::nullopt, false}, {K::Vault, K::Context, false},
  };
  for (const auto& p : pairs) EXPECT_EQ(is_access_pair(p.from, p.to), p.access);
}

}  // namespace
}  // namespace vumo::engine::drains::testing
