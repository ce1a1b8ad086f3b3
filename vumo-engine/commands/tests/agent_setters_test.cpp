#include "vumo/engine/commands/agent_setters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/commands/replay.hpp"
#include "vumo/net/cmd_json.hpp"

namespace vumo::engine::commands {
namespace {

namespace fs = std::filesystem;
namespace c = net::cmd;
using nlohmann::json;

const PeerId kOwner{5};

// A board with a terminal agent a1 "Planner", a second agent a2 "Planner"
// and a context node c1, an owner's link and a journaled chain.
class AgentSetters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / fmt::format("vumo-setters-{}{}", rd(), rd());
    fs::create_directories(dir_);
    world.insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log.emplace_back(l); }});
    EngineSnapshot es;
    auto add = [&](std::string id, std::string name, std::optional<std::string> tmpl) {
      core::AgentNode n;
      n.id = std::move(id);
      n.name = std::move(name);
      n.width = n.height = 1;
      n.gx = static_cast<int32_t>(es.board.agents.size()) * 3;
      n.template_id = std::move(tmpl);
      es.board.agents.push_back(std::move(n));
    };
    add("a1", "Planner", std::nullopt);
    add("a2", "Planner", std::nullopt);
    add("c1", "Notes", "builtin-context");
    es.board.agent_runtimes["a1"] = "tui";
    spawn_board(world, es.board);
    world.insert_resource(std::move(es));
    auto chain = open_board_chain(dir_ / "events.jsonl");
    ASSERT_TRUE(chain.ok()) << chain.error();
    world.insert_resource(std::move(*chain));
    init_command_resources(world);
    world.get_resource<ClientLinks>()->links = {{kOwner, {}, {}}};
    world.get_resource<PeerBindings>()->by_peer[kOwner.text()] = {"owner-1", runtime::principals::Role::kOwner};
  }
  void TearDown() override {
    world.remove_resource<Chain>();
    fs::remove_all(dir_);
  }

  std::vector<std::string> frame(std::vector<net::Cmd> cmds) {
    auto& link = world.get_resource<ClientLinks>()->links[0];
    link.outbox.clear();
    for (auto& c : cmds) link.inbox.push_back(std::move(c));
    apply_commands(world);
    commit_frame(world);
    return link.outbox;
  }
  std::vector<json> events() {
    std::ifstream in(dir_ / "events.jsonl");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  BoardCtx board() { return BoardCtx{world, *world.get_resource<EngineSnapshot>(), nullptr}; }
  core::GridSnapshot& snap() { return world.get_resource<EngineSnapshot>()->board; }
  template <class C>
  std::optional<C> component(std::string_view id) {
    auto e = find_node_entity(world, id);
    const C* c = e ? world.get<C>(*e) : nullptr;
    return c ? std::optional<C>(*c) : std::nullopt;
  }

  ecs::World world;
  std::vector<std::string> log;
  fs::path dir_;
};

TEST_F(AgentSetters, AppliedSettingsChangeTheNodeTheBoardAndTheChain) {
  auto lines = frame({c::SetAgentModel{"Planner", "opus"}, c::SetAgentHarness{"a2", "codex"},
                      c::SetAgentRuntime{"a1", protocol::AgentKind::Cloud}, c::SetAgentModel{"a1", "sonnet"}});
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  // By name: the first agent of that name, reported by its id.
  EXPECT_EQ(lines[0], "APPLY SetAgentModel a1: claude-fable-5 -> opus");
  EXPECT_EQ(lines[1], "APPLY SetAgentHarness a2: claude-code -> codex");
  EXPECT_EQ(lines[2], "APPLY SetAgentRuntime a1: Tui -> Cloud");
  EXPECT_EQ(lines[3], "APPLY SetAgentModel a1: opus -> sonnet");
  EXPECT_EQ(component<protocol::AgentModel>("a1"), protocol::AgentModel{"sonnet"});
  EXPECT_EQ(component<protocol::AgentHarness>("a2"), protocol::AgentHarness{"codex"});
  EXPECT_EQ(component<protocol::AgentKind>("a1"), protocol::AgentKind::Cloud);
  EXPECT_EQ(snap().agent_models.at("a1"), "sonnet");
  EXPECT_EQ(snap().agent_harnesses.at("a2"), "codex");
  EXPECT_EQ(snap().agent_runtimes.at("a1"), "cloud");

  std::vector<json> updated;
  for (auto& e : events())
    if (e["kind"] == "graph.node.updated") updated.push_back(e);
  ASSERT_EQ(updated.size(), 4u);
  EXPECT_EQ(updated[0]["payload"]["resolved"], (json{{"model", "opus"}, {"old", "claude-fable-5"}}));
  EXPECT_EQ(updated[2]["payload"]["resolved"], (json{{"kind", "Cloud"}, {"old_kind", "Tui"}}));
  EXPECT_EQ(updated[2]["payload"]["verdict"], "applied");
}

TEST_F(AgentSetters, ANodeThatIsNoAgentIsRefusedWithTheSettersReason) {
  auto lines = frame({c::SetAgentRuntime{"Notes", protocol::AgentKind::Cloud}, c::SetAgentModel{"ghost", "m"},
                      c::SetAgentHarness{"c1", "h"}});
  EXPECT_EQ(lines, (std::vector<std::string>{"REJECT SetAgentRuntime Notes: unknown or non-agent target",
                                             "REJECT SetAgentModel ghost: unknown or non-agent target",
                                             "REJECT SetAgentHarness c1: unknown or non-agent target"}));
  auto all = events();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& e : all) {
    EXPECT_EQ(e["kind"], "graph.node.updated");
    EXPECT_EQ(e["payload"]["verdict"], "rejected");
    EXPECT_EQ(e["payload"]["reason"], "unknown or non-agent target");
  }
  EXPECT_FALSE(snap().agent_runtimes.count("c1"));
}

TEST_F(AgentSetters, RecordedSettingsReplayOntoAFreshBoard) {
  struct Case {
    net::Cmd cmd;
    std::string description;
  };
  const std::vector<Case> cases = {
      {c::SetAgentRuntime{"a1", protocol::AgentKind::Cloud}, "set runtime a1: Tui -> Cloud"},
      {c::SetAgentModel{"Planner", "opus"}, "set model a1: claude-fable-5 -> opus"},
      {c::SetAgentHarness{"a2", "codex"}, "set harness a2: claude-code -> codex"},
  };
  uint64_t seq = 1;
  for (const auto& c : cases) {
    core::Event e;
    e.seq = seq++;
    e.kind = "graph.node.updated";
    e.payload = {{"cmd", net::cmd_to_json_value(c.cmd)}, {"verdict", "applied"}, {"resolved", json::object()}};
    auto r = replay_one(board(), nullptr, e);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.description);
  }
  EXPECT_EQ(snap().agent_runtimes.at("a1"), "cloud");
  EXPECT_EQ(snap().agent_models.at("a1"), "opus");
  EXPECT_EQ(component<protocol::AgentHarness>("a2"), protocol::AgentHarness{"codex"});

  core::Event bad;
  bad.seq = 9;
  bad.kind = "graph.node.updated";
  bad.payload = {{"cmd", net::cmd_to_json_value(c::SetAgentModel{"c1", "m"})}, {"verdict", "applied"}};
  EXPECT_EQ(replay_one(board(), nullptr, bad).error(), "unknown or non-agent target");
}

}  // namespace
}  // namespace vumo::engine::commands
