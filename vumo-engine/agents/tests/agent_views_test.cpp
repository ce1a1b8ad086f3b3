// Agent views: terminal relay over the seam, injected context on wiring and
// document changes, graph counts and the one-time hydrations from the store.

#include "vumo/engine/agents/agent_views.hpp"

#include <gtest/gtest.h>

#include "drain_fixture.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {
namespace {

using testing::DrainWorld;
using testing::node;
namespace pc = protocol;

class AgentViews : public ::testing::Test {
 protected:
  ecs::Entity entity(const std::string& id) { return *board::find_node_entity(w_.world, id); }
  size_t relayed(size_t link) {
    size_t n = 0;
    for (const auto& m : w_.links().links[link].messages) n += std::holds_alternative<net::PtyOutput>(m);
    return n;
  }
  void open_store() {
    std::array<uint8_t, 32> key{};
    auto store = store::open_store(w_.dir(), key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(store.ok()) << store.error();
    w_.world.insert_resource(std::move(*store));
  }
  void TearDown() override { w_.world.remove_resource<store::StoreHandle>(); }

  DrainWorld w_;
};

TEST_F(AgentViews, TerminalOutputGoesFromTheHostToEveryOtherClientOnly) {
  for (uint64_t id : {1, 2, 3}) w_.links().links.emplace_back(PeerId{id});
  w_.hosts().by_agent["a2"] = PeerId{1};
  const net::PtyOutput chunk{"a2", "laptop", 24, 80, {0x1b, '[', 'H'}};
  for (int i = 0; i < 3; ++i) w_.links().links[0].received.push_back(chunk);
  w_.links().links[1].received.push_back(net::PtyOutput{"a2", "fake", 1, 1, {'x'}});  // not the host
  relay_pty_streams(w_.world);
  EXPECT_EQ(relayed(0), 0u);  // never echoed to the host
  EXPECT_EQ(relayed(1), 3u);
  EXPECT_EQ(relayed(2), 3u);
  EXPECT_EQ(std::get<net::PtyOutput>(w_.links().links[2].messages[0]), chunk);
  size_t announced = 0;
  for (const auto& l : w_.log) announced += l.rfind("[engine] SPECTATE relay a2", 0) == 0;
  EXPECT_EQ(announced, 1u);
  EXPECT_TRUE(w_.logged("[engine] SPECTATE relay a2 from Netcode(1) (host 'laptop')"));
  for (const auto& l : w_.links().links) EXPECT_TRUE(l.received.empty());
}

TEST_F(AgentViews, InjectedContextFollowsWiresAndDocumentsAndWritesOnlyChanges) {
  auto changed_agents = [&] {
    std::vector<std::string> out;
    for (auto [e, id, ctx] :
         w_.world.view<const pc::NodeId, const pc::InjectedContext>().changed<pc::InjectedContext>())
      out.push_back(id.value);
    return out;
  };
  auto settle = [&] {
    w_.world.set_last_run(w_.world.change_tick());
    w_.world.increment_change_tick();
  };
  *w_.world.get_mut<pc::DocText>(entity("c1")) = pc::DocText{"v1"};
  sync_injected_context(w_.world);
  EXPECT_TRUE(w_.world.get<pc::InjectedContext>(entity("a2"))->value.empty());

  w_.snap().board.wires.push_back(core::WireSnapshot{"c1", "a2", std::nullopt, std::nullopt});
  w_.world.spawn(pc::WireLink{"c1", "a2"});
  settle();
  sync_injected_context(w_.world);
  EXPECT_EQ(w_.world.get<pc::InjectedContext>(entity("a2"))->value,
            (std::vector<pc::InjectedContextEntry>{{"Notes", "v1"}}));
  EXPECT_EQ(changed_agents(), (std::vector<std::string>{"a2"}));

  settle();
  *w_.world.get_mut<pc::DocText>(entity("c1")) = pc::DocText{"v2"};
  sync_injected_context(w_.world);
  EXPECT_EQ(w_.world.get<pc::InjectedContext>(entity("a2"))->value[0].text, "v2");
  EXPECT_EQ(changed_agents(), (std::vector<std::string>{"a2"}));  // a1 and k1 kept their (empty) lists

  settle();
  sync_injected_context(w_.world);  // nothing changed since
  EXPECT_TRUE(changed_agents().empty());
}

// Each agent gets the contexts wired into it, and each context its own
// document: two contexts into one agent (one wire twice), one context into
// several agents, a context into a context (no agent, no entries).
TEST_F(AgentViews, InjectedContextGivesEveryAgentItsOwnContexts) {
  for (const auto& n : {node("b1", "Tester"), node("c2", "Plans", "builtin-context")}) {
    w_.snap().board.agents.push_back(n);
    board::spawn_snapshot_node(w_.world, w_.snap().board, n, nullptr);
  }
  *w_.world.get_mut<pc::DocText>(entity("c1")) = pc::DocText{"one"};
  *w_.world.get_mut<pc::DocText>(entity("c2")) = pc::DocText{"two"};
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"c2", "a2"}, {"c1", "a2"}, {"c2", "a2"}, {"c1", "b1"}, {"c1", "k1"}, {"c2", "c1"}}) {
    w_.snap().board.wires.push_back(core::WireSnapshot{from, to, std::nullopt, std::nullopt});
    w_.world.spawn(pc::WireLink{from, to});
  }
  w_.world.flush();
  sync_injected_context(w_.world);

  using Entries = std::vector<pc::InjectedContextEntry>;
  const std::vector<std::pair<std::string, Entries>> want = {
      {"a1", {}},
      {"a2", {{"Notes", "one"}, {"Plans", "two"}}},
      {"b1", {{"Notes", "one"}}},
      {"k1", {{"Notes", "one"}}},
  };
  for (const auto& [id, entries] : want) EXPECT_EQ(w_.world.get<pc::InjectedContext>(entity(id))->value, entries) << id;
}

TEST_F(AgentViews, HydrationFillsOnlyEmptyViewsOnce) {
  open_store();
  const auto& store = *w_.world.get_resource<store::StoreHandle>();
  ASSERT_TRUE(store::append_usage_record(store, "a1", store::UsageReport{"m", 100, 20, 0, 0, 0.5, 1}, 1).ok());
  ASSERT_TRUE(store::append_usage_record(store, "a2", store::UsageReport{"m", 100, 20, 0, 0, 0.5, 1}, 1).ok());
  ASSERT_TRUE(store::append_conversation_turn(store, "a1", "prompt", "hello", "", "").ok());
  ASSERT_TRUE(store::append_conversation_turn(store, "a1", "answer", "hi", "", "").ok());
  ASSERT_TRUE(store::append_conversation_turn(store, "a2", "prompt", "x", "", "").ok());
  *w_.world.get_mut<pc::AgentUsage>(entity("a2")) = pc::AgentUsage{5, 0, 1};  // a live badge stays
  w_.world.get_mut<pc::AgentTranscript>(entity("a2"))->value = {{pc::TurnRole::Assistant, "kept"}};

  hydrate_agent_usage(w_.world);
  hydrate_agent_transcripts(w_.world);
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("a1")), (pc::AgentUsage{120, 0.5, 1}));
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("a2")), (pc::AgentUsage{5, 0, 1}));
  EXPECT_EQ(w_.world.get<pc::AgentTranscript>(entity("a1"))->value,
            (std::vector<pc::TranscriptTurn>{{pc::TurnRole::User, "hello"}, {pc::TurnRole::Assistant, "hi"}}));
  EXPECT_EQ(w_.world.get<pc::AgentTranscript>(entity("a2"))->value[0].text, "kept");
  EXPECT_TRUE(w_.logged("[engine] hydrated 1 agent spend badge(s) from the durable usage table"));
  EXPECT_TRUE(w_.logged("[engine] hydrated 1 agent transcript(s) from the durable conversation"));

  // Once only, even when the badge is emptied again.
  *w_.world.get_mut<pc::AgentUsage>(entity("a1")) = pc::AgentUsage{};
  hydrate_agent_usage(w_.world);
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("a1")), pc::AgentUsage{});
}

// One store trip for all agents still lands every agent's own rows on its
// own entity, and leaves live views (anywhere in the order) alone.
TEST_F(AgentViews, HydrationGivesEachAgentItsOwnRows) {
  for (const auto& n : {node("b1", "Tester"), node("b2", "Reviewer")}) {
    w_.snap().board.agents.push_back(n);
    board::spawn_snapshot_node(w_.world, w_.snap().board, n, nullptr);
  }
  w_.world.flush();
  open_store();
  const auto& store = *w_.world.get_resource<store::StoreHandle>();
  struct Case {
    std::string id;
    int64_t tokens;    // 0: no usage rows
    std::string turn;  // empty: no conversation
  };
  const std::vector<Case> cases = {{"a1", 10, "from a1"}, {"a2", 0, "from a2"}, {"b1", 30, ""}, {"b2", 40, "from b2"}};
  for (const auto& c : cases) {
    if (c.tokens) {
      ASSERT_TRUE(store::append_usage_record(store, c.id, store::UsageReport{"m", c.tokens, 0, 0, 0, 0, 1}, 1));
    }
    if (!c.turn.empty()) {
      ASSERT_TRUE(store::append_conversation_turn(store, c.id, "answer", c.turn, "", "").ok());
    }
  }
  w_.world.get_mut<pc::AgentTranscript>(entity("a2"))->value = {{pc::TurnRole::User, "live"}};
  *w_.world.get_mut<pc::AgentUsage>(entity("b1")) = pc::AgentUsage{1, 0, 1};

  hydrate_agent_usage(w_.world);
  hydrate_agent_transcripts(w_.world);
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("a1")), (pc::AgentUsage{10, 0, 1}));
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("a2")), pc::AgentUsage{});
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("b1")), (pc::AgentUsage{1, 0, 1}));
  EXPECT_EQ(*w_.world.get<pc::AgentUsage>(entity("b2")), (pc::AgentUsage{40, 0, 1}));
  using Turns = std::vector<pc::TranscriptTurn>;
  EXPECT_EQ(w_.world.get<pc::AgentTranscript>(entity("a1"))->value, (Turns{{pc::TurnRole::Assistant, "from a1"}}));
  EXPECT_EQ(w_.world.get<pc::AgentTranscript>(entity("a2"))->value, (Turns{{pc::TurnRole::User, "live"}}));
  EXPECT_TRUE(w_.world.get<pc::AgentTranscript>(entity("b1"))->value.empty());
  EXPECT_EQ(w_.world.get<pc::AgentTranscript>(entity("b2"))->value, (Turns{{pc::TurnRole::Assistant, "from b2"}}));
  EXPECT_TRUE(w_.logged("[engine] hydrated 2 agent spend badge(s) from the durable usage table"));
  EXPECT_TRUE(w_.logged("[engine] hydrated 2 agent transcript(s) from the durable conversation"));
}

TEST_F(AgentViews, GraphCountsFollowTheirTables) {
  open_store();
  const auto& store = *w_.world.get_resource<store::StoreHandle>();
  auto graph = [&](const char* name, const char* aggregate, uint64_t count) {
    return w_.world.spawn(pc::NodeKindTag{pc::ProtocolNodeKind::Graph}, pc::NodeName{name},
                          pc::PortalAggregate{aggregate}, pc::RecordCount{count});
  };
  ASSERT_TRUE(store::ensure_collection_table(store, "results", std::nullopt).ok());
  auto missing = graph("no_such_view", "count()", 9);
  auto blank = graph("results", "  ", 9);
  poll_computed_portal_counts_now(w_.world);
  EXPECT_EQ(w_.world.get<pc::RecordCount>(missing)->value, 0u);
  EXPECT_EQ(w_.world.get<pc::RecordCount>(blank)->value, 9u);
}

}  // namespace
}  // namespace vumo::engine::agents
