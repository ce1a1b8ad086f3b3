#include "vumo/engine/board/graph_queries.hpp"

#include <gtest/gtest.h>

#include "vumo/core/types.hpp"

namespace vumo::engine::board {
namespace {

using protocol::WireKind;
constexpr WireKind C = WireKind::Comms, D = WireKind::DataAccess, R = WireKind::Relation;

core::AgentNode node(std::string id, std::optional<std::string> template_id, std::string name = "") {
  core::AgentNode n;
  n.id = std::move(id);
  n.name = name.empty() ? n.id : std::move(name);
  n.template_id = std::move(template_id);
  return n;
}

// One node per kind family; "ghost" has no record.
std::vector<core::AgentNode> kinds_board() {
  return {node("ctx", "builtin-context"),   node("tool", "builtin-email"),  node("table", "builtin-dataset"),
          node("vault", "builtin-vault"),   node("graph", "builtin-graph"), node("agent", std::nullopt),
          node("script", "builtin-script"), node("ep", "builtin-endpoint"), node("loop", "builtin-loop"),
          node("lab", "builtin-lab")};
}

TEST(DeriveWireKind, Matrix) {
  const auto agents = kinds_board();
  const std::vector<std::string> resources = {"ctx", "tool", "table", "vault", "graph"};
  // to: resource, agent, script, endpoint, loop, ghost
  struct Row {
    std::vector<std::string> from;
    std::array<WireKind, 6> to;
  };
  const std::vector<Row> rows = {
      {resources, {R, D, D, D, C, C}},
      {{"agent"}, {D, C, C, D, C, C}},
      {{"script"}, {D, C, C, C, C, C}},
      {{"ep"}, {D, D, C, C, C, C}},
      {{"loop", "lab", "ghost"}, {C, C, C, C, C, C}},
  };
  for (const auto& row : rows) {
    for (const auto& from : row.from) {
      for (const auto& res : resources)
        EXPECT_EQ(derive_wire_kind(agents, from, res), row.to[0]) << from << "->" << res;
      const char* others[] = {"agent", "script", "ep", "loop", "ghost"};
      for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(derive_wire_kind(agents, from, others[i]), row.to[i + 1]) << from << "->" << others[i];
    }
  }
}

TEST(WireKindOf, OnlyExactNamesAreExplicit) {
  core::GridSnapshot s;
  s.agents = kinds_board();
  struct Case {
    std::optional<std::string> kind;
    WireKind want;
  };
  // ctx -> agent derives DataAccess.
  for (const auto& c : std::vector<Case>{{std::nullopt, D}, {"comms", D}, {"Comms", C}, {"Relation", R}, {"", D}}) {
    core::WireSnapshot w{"ctx", "agent", c.kind, std::nullopt};
    EXPECT_EQ(wire_kind_of(s, w), c.want) << c.kind.value_or("<none>");
  }
}

TEST(CommsQueries, PeersAreOutgoingAgentsSortedOnce) {
  core::GridSnapshot s;
  s.agents = {node("a", std::nullopt, "alpha"), node("b", std::nullopt, "zeta"), node("c", std::nullopt, "beta"),
              node("ctx", "builtin-context", "notes")};
  s.wires = {{"a", "b", std::nullopt, std::nullopt},         {"a", "c", std::nullopt, std::nullopt},
             {"a", "b", std::string("Comms"), std::nullopt}, {"b", "a", std::nullopt, std::nullopt},
             {"a", "nowhere", std::nullopt, std::nullopt},   {"ctx", "a", std::nullopt, std::nullopt}};
  EXPECT_EQ(comms_peers_of(s, "a"), (std::vector<std::string>{"beta", "zeta"}));
  EXPECT_EQ(comms_peers_of(s, "c"), std::vector<std::string>{});
  const auto edges = comms_edges(s);
  EXPECT_TRUE(edges.count({"a", "nowhere"}));
  EXPECT_FALSE(edges.count({"ctx", "a"}));
  EXPECT_EQ(context_entries_for_agent(s, "a"), (std::vector<std::pair<std::string, std::string>>{{"ctx", "notes"}}));
}

// The Comms pairs are the wires wire_kind_of calls Comms on the whole board:
// a repeated id takes its first record's kind, an explicit kind wins over
// the ends' kinds (also one naming no node), an end with no record counts as
// no node, and boards without wires or with only explicit kinds need no node.
TEST(CommsQueries, PairsAreTheWiresOfKindComms) {
  const auto any = [](const char* from, const char* to, std::optional<std::string> kind = std::nullopt) {
    return core::WireSnapshot{from, to, std::move(kind), std::nullopt};
  };
  struct Case {
    const char* name;
    std::vector<core::AgentNode> agents;
    std::vector<core::WireSnapshot> wires;
    CommsPairs want;
  };
  const std::vector<Case> cases = {
      {"no wires", kinds_board(), {}, {}},
      {"no nodes", {}, {any("a", "b"), any("b", "a", "Relation")}, {{"a", "b"}}},
      {"every kind to an agent",
       kinds_board(),
       {any("ctx", "agent"), any("agent", "script"), any("ep", "agent"), any("loop", "agent"), any("ghost", "ctx"),
        any("agent", "ghost")},
       {{"agent", "script"}, {"loop", "agent"}, {"ghost", "ctx"}, {"agent", "ghost"}}},
      {"first record of an id",
       {node("dup", "builtin-context"), node("dup", std::nullopt), node("a", std::nullopt),
        node("a", "builtin-context")},
       {any("dup", "a"), any("a", "dup")},
       {}},
      {"explicit kinds",
       kinds_board(),
       {any("ctx", "agent", "Comms"), any("agent", "script", "Relation"), any("agent", "script", "comms"),
        any("ghost", "nowhere", "DataAccess")},
       {{"ctx", "agent"}, {"agent", "script"}}},  // "comms" names no kind: derived
  };
  for (const auto& c : cases) {
    core::GridSnapshot s;
    s.agents = c.agents;
    s.wires = c.wires;
    EXPECT_EQ(comms_edges(s), c.want) << c.name;
    CommsPairs by_wire;
    for (const auto& w : s.wires)
      if (wire_kind_of(s, w) == C) by_wire.emplace(w.from, w.to);
    EXPECT_EQ(comms_edges(s), by_wire) << c.name;
  }
}

TEST(ContextEntries, OnlyForAgentRecords) {
  core::GridSnapshot s;
  s.agents = {node("sc", "builtin-script"), node("ctx", "builtin-context", "n")};
  s.wires = {{"ctx", "sc", std::nullopt, std::nullopt}};
  EXPECT_TRUE(context_entries_for_agent(s, "sc").empty());
}

// The index answers what the scan answers: the first record of a repeated
// id, any wire kind, contexts wired twice once, sorted; nothing for an id
// that is no Agent record.
TEST(ContextEntries, TheBoardIndexAnswersAsTheScan) {
  core::GridSnapshot s;
  s.agents = {node("a", std::nullopt, "alpha"),
              node("ctx2", "builtin-context", "b-notes"),
              node("ctx", "builtin-context", "notes"),
              node("ctx", std::nullopt, "a second ctx record"),
              node("dup", "builtin-context", "first"),
              node("dup", std::nullopt, "agent with the same id"),
              node("sc", "builtin-script"),
              node("b", std::nullopt, "beta")};
  s.wires = {{"ctx2", "a", std::nullopt, std::nullopt},       {"ctx", "a", std::string("Relation"), std::nullopt},
             {"ctx", "a", std::nullopt, std::string("read")}, {"b", "a", std::nullopt, std::nullopt},
             {"missing", "a", std::nullopt, std::nullopt},    {"ctx", "sc", std::nullopt, std::nullopt},
             {"ctx", "dup", std::nullopt, std::nullopt},      {"dup", "b", std::nullopt, std::nullopt},
             {"a", "ctx", std::nullopt, std::nullopt}};
  const BoardIndex index(s);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Entries>> cases = {
      {"a", {{"ctx", "notes"}, {"ctx2", "b-notes"}}},
      {"b", {{"dup", "first"}}},
      {"sc", {}},
      {"dup", {}},  // its first record is a context
      {"ctx", {}},
      {"nobody", {}},
  };
  for (const auto& [id, want] : cases) {
    EXPECT_EQ(context_entries_for_agent(s, id), want) << id;
    EXPECT_EQ(context_entries_for_agent(index, id), want) << id;
  }
  EXPECT_EQ(index.find_agent("dup"), &s.agents[4]);
  EXPECT_EQ(index.find_agent("nobody"), nullptr);
  EXPECT_EQ(index.wires_into("a").size(), 5u);
  EXPECT_TRUE(index.wires_into("nobody").empty());
}

// One rule for vault and secret names, the board's and the client's alike.
TEST(VaultNames, TheNameRule) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"my vault", "MY_VAULT"},
      {"gh-token 2", "GH_TOKEN_2"},
      {"9lives", "_9LIVES"},
      {"a__b", "A_B"},
      {"", "_"},
      {"   ", "_"},
      {"  vault 220 ", "VAULT_220"},
      {"a__b--c", "A_B_C"},
      {"gh_token", "GH_TOKEN"},
      {"GH_TOKEN", "GH_TOKEN"},
      {"_x_", "_X_"},
      {"a/b.c:d", "A_B_C_D"},
      {"clé", "CL_"},
      {"ünï", "_N_"},
      {"日本", "_"},
      {"\u00a0key\u3000", "KEY"},
      {"tab\there", "TAB_HERE"},
      {"2fa code", "_2FA_CODE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_name(c.in), c.out) << c.in;
    EXPECT_EQ(core::to_capital_snake_case(c.in), c.out) << c.in;
  }
  core::GridSnapshot s;
  s.agents = {node("v1", "builtin-vault", "VAULT_220"), node("t", "builtin-table", "vault 9")};
  EXPECT_EQ(vault_node_id_for(s, "vault 220"), "v1");
  EXPECT_EQ(vault_node_id_for(s, "v1"), "v1");
  EXPECT_EQ(vault_node_id_for(s, "vault 9"), "vault-vault 9");
  EXPECT_EQ(find_vault_by_name(s.agents, "Vault-220", "v1"), std::nullopt);
  EXPECT_EQ(find_vault_by_name(s.agents, "Vault-220", "x"), std::optional<std::string>("v1"));
}

TEST(SmallQueries, NamesPairsAndOrientation) {
  core::GridSnapshot s;
  s.agents = {node("a", std::nullopt, "Alpha")};
  s.pipes = {{"p1", 0, 0, core::PipeDir::Up}};
  s.prompt_loaders = {{"pl", "x", core::Direction::Left}};
  s.webhook_loaders = {{"pl", "/h", std::nullopt, {}, core::Direction::Down, true}};
  EXPECT_EQ(node_name_or_id(s, "a"), "Alpha");
  EXPECT_EQ(node_name_or_id(s, "zz"), "zz");
  EXPECT_TRUE(snapshot_has_node(s, "p1"));
  EXPECT_FALSE(snapshot_has_node(s, "zz"));
  EXPECT_EQ(sorted_id_pair("ab", "a"), (std::pair<std::string, std::string>{"a", "ab"}));
  EXPECT_EQ(loader_orientation(s, "pl"), core::Direction::Left);
  EXPECT_EQ(loader_orientation(s, "none"), core::Direction::Right);
}

}  // namespace
}  // namespace vumo::engine::board
