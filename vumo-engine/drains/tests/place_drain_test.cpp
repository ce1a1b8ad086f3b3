#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "drain_fixture.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/board/snapshot_load_chain.hpp"
#include "vumo/engine/commands/replay.hpp"

namespace vumo::engine::drains::testing {

using agents::AgentBudgetOverrides;
using agents::testing::DrainWorld;
using commands::ClientLink;
using commands::PeerId;

namespace {

using ReplySender = base::ReplySender<runtime::api::ApiPlaceReply>;
using Make = std::function<runtime::api::ApiPlaceRequest(ReplySender)>;

// Sets an environment variable for one scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Make agent(std::string name, protocol::AgentKind runtime, std::optional<std::string> parent = std::nullopt,
           std::optional<uint64_t> budget = std::nullopt, std::string prompt = "start") {
  return [=](ReplySender reply) {
    runtime::api::ApiPlaceRequest r;
    r.kind = runtime::api::PlaceKind::Agent;
    r.name = name;
    r.prompt = prompt;
    r.runtime = runtime;
    r.parent = parent;
    r.budget = budget;
    r.reply = std::move(reply);
    return r;
  };
}

Make node_at(runtime::api::PlaceKind kind, std::string name, std::optional<runtime::api::GridCell> cell) {
  return [=](ReplySender reply) {
    runtime::api::ApiPlaceRequest r;
    r.kind = kind;
    r.name = name;
    r.cell = cell;
    r.reply = std::move(reply);
    return r;
  };
}

std::string refusal(const std::optional<runtime::api::ApiPlaceReply>& r) {
  if (!r) return "no reply";
  if (const auto* f = std::get_if<runtime::api::ApiPlaceReply::Refused>(&r->outcome))
    return fmt::format("{} {}", f->status, f->message);
  return "placed";
}

std::vector<std::optional<runtime::api::ApiPlaceReply>> place(DrainWorld& w, std::vector<Make> makes) {
  return w.run<runtime::api::ApiPlaceRx, runtime::api::ApiPlaceRequest, runtime::api::ApiPlaceReply>(
      drain_place_requests, std::move(makes));
}

TEST(PlaceSettings, CapacityAndDefaultBudgetReadings) {
  struct Case {
    std::optional<std::string_view> value;
    uint64_t capacity;
    uint64_t budget;
  };
  const std::vector<Case> cases = {
      {" 12 ", 12, 12},
      {"+3", 3, 3},
      {"0", 64, 0},
      {"-1", 64, 0},
      {"many", 64, 0},
      {std::nullopt, 64, 0},
      {"+", 64, 0},
      {"18446744073709551616", 64, 0},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("<unset>")));
    EXPECT_EQ(swarm_capacity_of(c.value), c.capacity);
    EXPECT_EQ(agent_budget_of(c.value), c.budget);
  }
  ScopedEnv jaxo("JAXO_AGENT_BUDGET_TOKENS", std::nullopt);
  ScopedEnv vumo("VUMO_AGENT_BUDGET_TOKENS", "700");
  EXPECT_EQ(default_agent_budget(), 700u);
  ScopedEnv jaxo_set("JAXO_AGENT_BUDGET_TOKENS", "x");  // set but unreadable: the other is not consulted
  EXPECT_EQ(default_agent_budget(), 0u);
}

TEST(PlaceSettings, PreviewsCountCharactersNotBytes) {
  EXPECT_EQ(first_chars(std::string(121, 'a'), 120), std::string(120, 'a'));
  EXPECT_EQ(first_chars("ééé", 2), "éé");
  EXPECT_EQ(first_chars("short", 120), "short");
}

TEST(DrainPlaceRequests, DataNodesNeedACellAndAnswerTheirIdAsSlug) {
  DrainWorld w;
  auto replies = place(w, {node_at(runtime::api::PlaceKind::Context, "Ideas", runtime::api::GridCell{20, 20}),
                           node_at(runtime::api::PlaceKind::Table, "Rows", std::nullopt),
                           node_at(runtime::api::PlaceKind::Graph, "G", std::nullopt)});
  ASSERT_TRUE(replies[0]);
  const auto& placed = std::get<runtime::api::ApiPlaceReply::Placed>(replies[0]->outcome);
  EXPECT_EQ(placed.slug, placed.id);
  EXPECT_EQ(placed.budget, 0u);
  EXPECT_EQ(std::pair(placed.gx, placed.gy), std::pair(20, 20));
  EXPECT_NE(board::find_agent(w.snap().board, placed.id), nullptr);
  EXPECT_TRUE(w.logged(fmt::format("[engine] PLACE context={} name=Ideas @(20,20)", placed.id)));
  EXPECT_EQ(refusal(replies[1]), "400 table placement requires an explicit cell (gx, gy)");
  EXPECT_EQ(refusal(replies[2]), "400 graph placement requires an explicit cell (gx, gy)");
  EXPECT_TRUE(w.events_of_kind("agent.spawned").empty());
}

TEST(DrainPlaceRequests, CapacityCountsAgentsPlacedEarlierInTheRun) {
  DrainWorld w;
  const size_t before = w.agent_entities();  // the fixture's agents
  ScopedEnv tight("JAXO_MAX_AGENTS", std::to_string(before + 1));
  auto replies = place(w, {agent("c-1", protocol::AgentKind::Cloud), agent("c-2", protocol::AgentKind::Cloud),
                           agent("c-3", protocol::AgentKind::Cloud)});
  EXPECT_EQ(refusal(replies[0]), "placed");
  const std::string full = fmt::format("429 swarm at capacity ({}/{} agents)", before + 1, before + 1);
  EXPECT_EQ(refusal(replies[1]), full);
  EXPECT_EQ(refusal(replies[2]), full);
}

TEST(DrainPlaceRequests, ATerminalAgentWithoutAClientIsRefusedAndNothingIsPlaced) {
  DrainWorld w;
  const size_t nodes = w.snap().board.agents.size();
  auto replies = place(w, {agent("tui", protocol::AgentKind::Tui)});
  EXPECT_EQ(refusal(replies[0]), "409 no local host available to run a TUI agent");
  EXPECT_EQ(w.snap().board.agents.size(), nodes);
}

TEST(DrainPlaceRequests, ATerminalChildStartsOnItsParentsHostWhenConnected) {
  DrainWorld w;
  w.links().links = {ClientLink{PeerId{2}}, ClientLink{PeerId{8}}};
  w.hosts().by_agent["a1"] = PeerId{8};
  auto replies = place(w, {agent("Helper", protocol::AgentKind::Tui, "a1", std::nullopt, "help"),
                           agent("Orphan", protocol::AgentKind::Tui)});
  ASSERT_EQ(refusal(replies[0]), "placed");
  ASSERT_EQ(refusal(replies[1]), "placed");
  const auto& child = std::get<runtime::api::ApiPlaceReply::Placed>(replies[0]->outcome);
  const auto& orphan = std::get<runtime::api::ApiPlaceReply::Placed>(replies[1]->outcome);
  EXPECT_EQ(child.budget, 0u);
  EXPECT_EQ(w.hosts().host_of(child.id), std::optional<PeerId>(PeerId{8}));
  EXPECT_EQ(w.hosts().host_of(orphan.id), std::optional<PeerId>(PeerId{2}));
  EXPECT_EQ(w.snap().board.spawned_by.at(child.id), "a1");
}

TEST(DrainPlaceRequests, ARootCloudAgentIsSpawnedByTheSystemAndGetsItsFirstPrompt) {
  DrainWorld w;
  auto replies = place(w, {agent("Scout", protocol::AgentKind::Cloud, std::nullopt, 500, "look around")});
  ASSERT_EQ(refusal(replies[0]), "placed");
  const auto& placed = std::get<runtime::api::ApiPlaceReply::Placed>(replies[0]->outcome);
  EXPECT_EQ(placed.budget, 500u);
  EXPECT_EQ(w.snap().board.spawned_by.at(placed.id), "root");
  auto spawned = w.events_of_kind("agent.spawned");
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]["payload"]["parent"], "root");
  EXPECT_EQ(spawned[0]["payload"]["budget"], 500);
  EXPECT_EQ(spawned[0]["payload"]["prompt_preview"], "look around");
  EXPECT_EQ(spawned[0]["actor"]["type"], "System");
  auto routed = w.events_of_kind("prompt.routed");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0]["payload"]["from"], "system");
  EXPECT_EQ(routed[0]["payload"]["to_agent_id"], placed.id);
  EXPECT_EQ(routed[0]["actor"]["type"], "System");
}

TEST(DrainPlaceRequests, AParentThatIsNoAgentCountsAsNoneButStaysTheAttribution) {
  DrainWorld w;
  auto replies = place(w, {agent("Helper", protocol::AgentKind::Cloud, "user-01HPRINCIPAL", 0, "hello")});
  ASSERT_EQ(refusal(replies[0]), "placed");
  const auto& placed = std::get<runtime::api::ApiPlaceReply::Placed>(replies[0]->outcome);
  EXPECT_EQ(w.snap().board.spawned_by.at(placed.id), "user-01HPRINCIPAL");
  auto spawned = w.events_of_kind("agent.spawned");
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]["payload"]["parent"], "user-01HPRINCIPAL");
  // The first prompt still reaches the child, from the system.
  auto routed = w.events_of_kind("prompt.routed");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0]["payload"]["from"], "system");
}

TEST(DrainPlaceRequests, AChildSpendsFromItsParentsRemainingBudget) {
  DrainWorld w;
  w.caps().mint_cap_token("k1", 0);
  w.caps().set_agent_budget("k1", 1000);
  runtime::principals::UsageReport usage;
  usage.input_tokens = 400;
  w.caps().record_agent_usage("k1", usage);
  ScopedEnv none("JAXO_AGENT_BUDGET_TOKENS", std::nullopt);
  ScopedEnv none2("VUMO_AGENT_BUDGET_TOKENS", std::nullopt);
  w.world.insert_resource(AgentBudgetOverrides{});
  auto replies = place(
      w, {agent("ok", protocol::AgentKind::Cloud, "k1", 600), agent("over", protocol::AgentKind::Cloud, "k1", 601),
          agent("unset", protocol::AgentKind::Cloud, "k1", std::nullopt)});
  ASSERT_EQ(refusal(replies[0]), "placed");
  EXPECT_EQ(refusal(replies[1]), "422 requested budget 601 exceeds parent remaining 600");
  EXPECT_EQ(refusal(replies[2]), "422 requested budget 0 exceeds parent remaining 600");
  const auto& child = std::get<runtime::api::ApiPlaceReply::Placed>(replies[0]->outcome);
  EXPECT_EQ(w.world.get_resource<AgentBudgetOverrides>()->get(child.id), std::optional<uint64_t>(600));
  EXPECT_EQ(w.snap().board.spawned_by.at(child.id), "k1");
  auto spawned = w.events_of_kind("agent.spawned");
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]["payload"]["parent"], "k1");
  EXPECT_EQ(spawned[0]["actor"], (nlohmann::json{{"node_id", "k1"}, {"type", "Agent"}}));

  // The child's budget is in the registry at once, before any body of it
  // starts: its own children are held to it.
  EXPECT_EQ(w.caps().budget_status(child.id), (std::pair<uint64_t, uint64_t>{0, 600}));
  auto grandchildren = place(w, {agent("too much", protocol::AgentKind::Cloud, child.id, 601),
                                 agent("all of it", protocol::AgentKind::Cloud, child.id, 600)});
  EXPECT_EQ(refusal(grandchildren[0]), "422 requested budget 601 exceeds parent remaining 600");
  ASSERT_EQ(refusal(grandchildren[1]), "placed");
  const auto& grandchild = std::get<runtime::api::ApiPlaceReply::Placed>(grandchildren[1]->outcome);
  EXPECT_EQ(w.caps().budget_status(grandchild.id), (std::pair<uint64_t, uint64_t>{0, 600}));
  // A parent lends no budget away: its own stays as it was.
  EXPECT_EQ(w.caps().budget_status("k1"), (std::pair<uint64_t, uint64_t>{400, 1000}));
  EXPECT_EQ(w.caps().budget_status(child.id), (std::pair<uint64_t, uint64_t>{0, 600}));
}

// Every node the API placed is in the chain as a record the replay admits and
// places again: a fresh board rebuilt from the records alone holds each node
// with its id, kind, cell and agent facts.
TEST(DrainPlaceRequests, WhatThePlacementRecordsTheReplayPlacesAgain) {
  DrainWorld w;
  w.links().links = {ClientLink{PeerId{2}}};
  auto graph = node_at(runtime::api::PlaceKind::Graph, "Totals", runtime::api::GridCell{30, 4});
  auto replies = place(w, {node_at(runtime::api::PlaceKind::Context, "Ideas", runtime::api::GridCell{20, 20}),
                           node_at(runtime::api::PlaceKind::Table, "Rows", runtime::api::GridCell{24, 20}),
                           node_at(runtime::api::PlaceKind::Script, "Sift", runtime::api::GridCell{28, 20}),
                           [&](ReplySender r) {
                             auto req = graph(std::move(r));
                             req.query = "count rows";
                             return req;
                           },
                           node_at(runtime::api::PlaceKind::Endpoint, "Door", runtime::api::GridCell{32, 20}),
                           agent("Scout", protocol::AgentKind::Cloud, "a1", 0, "look around"),
                           agent("Term", protocol::AgentKind::Tui, std::nullopt, std::nullopt, "type")});
  std::vector<std::string> ids;
  for (const auto& r : replies) {
    ASSERT_EQ(refusal(r), "placed");
    ids.push_back(std::get<runtime::api::ApiPlaceReply::Placed>(r->outcome).id);
  }
  auto events =
      w.world.get_resource<board::Chain>()->with_log([](core::ChainLog& l) { return core::read_chain_since(l, 1); });
  ASSERT_TRUE(events && *events);

  DrainWorld fresh;
  size_t replayed = 0;
  for (const auto& e : **events) {
    if (e.kind != "graph.node.placed") continue;
    ASSERT_TRUE(board::admit_for_replay(e)) << e.seq;
    auto done = commands::replay_one(commands::BoardCtx{fresh.world, fresh.snap(), nullptr}, nullptr, e);
    ASSERT_TRUE(done) << done.error();
    ++replayed;
  }
  fresh.world.flush();
  EXPECT_EQ(replayed, ids.size());
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto* before = board::find_agent(w.snap().board, id);
    const auto* after = board::find_agent(fresh.snap().board, id);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(*after == *before) << after->name;
    auto runtime = [](const board::EngineSnapshot& s, const std::string& id) {
      auto it = s.board.agent_runtimes.find(id);
      return it == s.board.agent_runtimes.end() ? std::string() : it->second;
    };
    EXPECT_EQ(runtime(fresh.snap(), id), runtime(w.snap(), id));
    EXPECT_EQ(fresh.snap().board.spawned_by.count(id), w.snap().board.spawned_by.count(id));
  }
  EXPECT_EQ(fresh.snap().board.spawned_by.at(ids[5]), "a1");
  EXPECT_EQ(fresh.snap().board.spawned_by.at(ids[6]), "root");
  EXPECT_EQ(fresh.agent_entities(), w.agent_entities());
}

// A placement is answered only after the frame's commit; when that commit's
// sync fails the placement is not acknowledged (503), while a refusal,
// which claims nothing, keeps its answer.
TEST(DrainPlaceRequests, AFailedCommitAnswersThePlacementsNotSaved) {
  DrainWorld w;
  core::FailingChainSyncs failing(*w.chain_faults);
  auto replies = place(w, {node_at(runtime::api::PlaceKind::Context, "Ideas", runtime::api::GridCell{20, 20}),
                           node_at(runtime::api::PlaceKind::Table, "Rows", std::nullopt)});
  EXPECT_EQ(refusal(replies[0]), "503 change not saved: the event chain could not be written");
  EXPECT_EQ(refusal(replies[1]), "400 table placement requires an explicit cell (gx, gy)");
}

}  // namespace
}  // namespace vumo::engine::drains::testing
