#include "vumo/core/stamping.hpp"

#include "record_test_util.hpp"

namespace vumo::core {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

BlueprintNode bnode(std::string tmpl, int32_t x, int32_t y, std::string slot, int32_t w = 1, int32_t h = 1) {
  BlueprintNode n;
  n.template_id = std::move(tmpl);
  n.rel_x = x;
  n.rel_y = y;
  n.width = w;
  n.height = h;
  n.slot_name = std::move(slot);
  return n;
}

Blueprint bp(std::string id, std::vector<BlueprintNode> nodes, std::vector<BlueprintPipe> pipes = {},
             std::vector<BlueprintRef> refs = {}) {
  Blueprint b;
  b.id = std::move(id);
  b.name = b.id;
  b.nodes = std::move(nodes);
  b.pipes = std::move(pipes);
  b.sub_blueprints = std::move(refs);
  return b;
}

std::vector<std::string> names(const BlueprintStamp& s) {
  std::vector<std::string> out;
  for (const auto& n : s.nodes) out.push_back(n.name);
  return out;
}
std::vector<std::string> node_ids(const BlueprintStamp& s) {
  std::vector<std::string> out;
  for (const auto& n : s.nodes) out.push_back(n.id);
  return out;
}
std::vector<std::string> pipe_ids(const BlueprintStamp& s) {
  std::vector<std::string> out;
  for (const auto& p : s.pipes) out.push_back(p.id);
  return out;
}

// Outer: nodes A, B, pipe P; references S (node C, pipe Q) then T (node D).
struct Nested : ::testing::Test {
  TemplateCatalogue templates = builtin_node_templates();
  BlueprintCatalogue blueprints;
  Blueprint outer;
  Nested() {
    blueprints["S"] = bp("S", {bnode("builtin-context", 1, 1, "C")}, {BlueprintPipe{0, 0, PipeDir::Down}});
    blueprints["T"] = bp("T", {bnode("unknown-tmpl", -1, 0, "D", 3, 4)});
    outer = bp("outer", {bnode("builtin-agent", 0, 0, "A", 9, 9), bnode("builtin-tool", 2, 0, "B")},
               {BlueprintPipe{1, 0, PipeDir::Left}},
               {BlueprintRef{"S", 10, 20}, BlueprintRef{"gone", 0, 0}, BlueprintRef{"T", -5, 0}});
  }
};

TEST_F(Nested, DepthFirstOrderPositionsAndKinds) {
  auto s = stamp_blueprint(outer, 100, 200, templates, blueprints);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(names(*s), (std::vector<std::string>{"A", "B", "C", "D"}));
  ASSERT_EQ(s->pipes.size(), 2u);
  EXPECT_EQ(s->pipes[1].gx, 110);  // outer origin + ref offset + own offset
  EXPECT_EQ(s->pipes[1].gy, 220);
  const auto& a = s->nodes[0];
  EXPECT_EQ(a.width, 2);  // the template's size wins over the node's own
  EXPECT_EQ(a.kind, NodeKind::Agent);
  const auto& c = s->nodes[2];
  EXPECT_EQ(c.gx, 111);
  EXPECT_EQ(c.kind, NodeKind::Context);
  const auto& d = s->nodes[3];
  EXPECT_EQ(d.kind, NodeKind::Agent);
  EXPECT_EQ(d.width, 3);
  EXPECT_EQ(d.gx, 94);
  EXPECT_EQ(d.template_id, "unknown-tmpl");
  EXPECT_EQ(d.components, Components{});
  for (const auto& id : node_ids(*s)) EXPECT_THAT(id, MatchesRegex("[0-9a-f]{8}"));
}

TEST_F(Nested, ReplayGivesTheSameMembers) {
  auto fresh = stamp_blueprint(outer, 3, 4, templates, blueprints);
  ASSERT_TRUE(fresh.ok());
  auto replay = stamp_blueprint_replay(outer, 3, 4, templates, blueprints, node_ids(*fresh), pipe_ids(*fresh));
  ASSERT_TRUE(replay.ok()) << replay.error();
  EXPECT_EQ(replay->nodes, fresh->nodes);
  EXPECT_EQ(replay->pipes, fresh->pipes);
}

TEST_F(Nested, ReplayShortagesAndDrift) {
  auto fresh = stamp_blueprint(outer, 0, 0, templates, blueprints);
  auto nodes = node_ids(*fresh);
  auto pipes = pipe_ids(*fresh);
  struct Case {
    std::vector<std::string> nodes, pipes;
    std::string error;
  };
  auto less = [](std::vector<std::string> v) {
    v.pop_back();
    return v;
  };
  auto more = [](std::vector<std::string> v) {
    v.push_back("extra");
    return v;
  };
  const std::vector<Case> cases = {
      {less(nodes), pipes, "blueprint 'T': ran out of recorded node ids"},
      {nodes, less(pipes), "blueprint 'S': ran out of recorded pipe ids"},
      {{}, {}, "blueprint 'outer': ran out of recorded node ids"},
      {more(nodes), pipes, "blueprint 'outer' member-count drift: 1 recorded node id(s) and 0 pipe id(s) left over"},
  };
  for (const auto& c : cases) {
    auto r = stamp_blueprint_replay(outer, 0, 0, templates, blueprints, c.nodes, c.pipes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  auto empty = stamp_blueprint_replay(bp("e", {}), 0, 0, templates, blueprints, {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->nodes.empty());
}

TEST(Stamping, CyclesDepthAndSizeAreRefusedAlikeFreshAndReplayed) {
  TemplateCatalogue templates;
  BlueprintCatalogue cyc;
  cyc["X"] = bp("X", {bnode("t", 0, 0, "x")}, {}, {BlueprintRef{"Y", 1, 0}});
  cyc["Y"] = bp("Y", {bnode("t", 0, 0, "y")}, {}, {BlueprintRef{"X", 1, 0}});
  auto fresh = stamp_blueprint(cyc.at("X"), 0, 0, templates, cyc);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), "blueprint 'Y': nested blueprint 'X' leads back into itself");
  auto replay = stamp_blueprint_replay(cyc.at("X"), 0, 0, templates, cyc, {"1", "2", "3"}, {});
  ASSERT_FALSE(replay.ok());
  EXPECT_EQ(replay.error(), fresh.error());

  // A deep chain without a cycle.
  BlueprintCatalogue deep;
  for (int i = 0; i < 40; ++i)
    deep["d" + std::to_string(i)] =
        bp("d" + std::to_string(i), {}, {}, {BlueprintRef{"d" + std::to_string(i + 1), 0, 0}});
  auto d = stamp_blueprint(deep.at("d0"), 0, 0, templates, deep);
  ASSERT_FALSE(d.ok());
  EXPECT_THAT(d.error(), HasSubstr("nested more than 32 levels deep"));

  // Fan-out: each level refers to the next twice; 2^20 expansions if unchecked.
  BlueprintCatalogue fan;
  for (int i = 0; i < 20; ++i) {
    const std::string next = "f" + std::to_string(i + 1);
    fan["f" + std::to_string(i)] =
        bp("f" + std::to_string(i), {bnode("t", 0, 0, "n")}, {}, {BlueprintRef{next, 0, 0}, BlueprintRef{next, 0, 0}});
  }
  auto f = stamp_blueprint(fan.at("f0"), 0, 0, templates, fan);
  ASSERT_FALSE(f.ok());
  EXPECT_THAT(f.error(), HasSubstr("more than 10000 members"));

  // A member pushed past the 32-bit grid.
  auto edge = stamp_blueprint(bp("E", {bnode("t", 10, 0, "n")}), INT32_MAX - 5, 0, templates, {});
  ASSERT_FALSE(edge.ok());
  EXPECT_THAT(edge.error(), HasSubstr("lies outside the grid"));
}

TEST(Stamping, FreshIdsAvoidTakenIds) {
  // With every id but a handful taken this would be slow; instead check that
  // minted ids never repeat within one stamp and never hit the taken set.
  std::vector<BlueprintNode> many;
  for (int i = 0; i < 300; ++i) many.push_back(bnode("t", i, 0, "n"));
  auto s = stamp_blueprint(bp("M", many), 0, 0, {}, {}, {"00000000"});
  ASSERT_TRUE(s.ok());
  std::set<std::string> ids;
  for (const auto& n : s->nodes) {
    EXPECT_NE(n.id, "00000000");
    EXPECT_TRUE(ids.insert(n.id).second);
  }
}

TEST(Stamping, OverridesAndAgentRecord) {
  TemplateCatalogue templates = builtin_node_templates();
  auto n = bnode("builtin-agent", 0, 0, "slot");
  n.component_overrides.prompt = PromptComponent{"from override", "m"};
  n.component_overrides.tool = ToolComponent{"ls", {"-l"}};
  auto s = stamp_blueprint(bp("O", {n}), 5, 6, templates, {});
  ASSERT_TRUE(s.ok());
  const NodeSpec& spec = s->nodes[0];
  EXPECT_EQ(spec.components.prompt->system_prompt, "from override");
  EXPECT_TRUE(spec.components.projects.has_value());  // from the template
  AgentNode a = agent_node_from_stamp(spec);
  EXPECT_THAT(a.overrides, UnorderedElementsAre("Prompt", "Tool"));
  EXPECT_EQ(a.system_prompt, "from override");
  EXPECT_EQ(a.name, "slot");
  EXPECT_EQ(a.template_id, "builtin-agent");
  EXPECT_EQ(a.gx, 5);
  EXPECT_FALSE(a.template_color.has_value());

  auto bare = stamp_blueprint(bp("B", {bnode("builtin-vault", 0, 0, "v")}), 0, 0, templates, {});
  AgentNode v = agent_node_from_stamp(bare->nodes[0]);
  EXPECT_EQ(v.system_prompt, "");
  EXPECT_TRUE(v.projects.empty());
  EXPECT_TRUE(v.overrides.empty());
}

TEST(Stamping, CollisionTest) {
  Blueprint b = bp("C", {bnode("builtin-agent", 0, 0, "a", 2, 1)}, {BlueprintPipe{5, 5, PipeDir::Up}},
                   {BlueprintRef{"inner", 0, 0}});
  auto node_at = [](int32_t x, int32_t y) {
    NodeSpec s;
    s.gx = x;
    s.gy = y;
    s.width = 1;
    s.height = 1;
    return s;
  };
  EXPECT_FALSE(blueprint_overlaps(b, 0, 0, {node_at(2, 0)}, {}));
  EXPECT_TRUE(blueprint_overlaps(b, 0, 0, {node_at(1, 0)}, {}));
  EXPECT_TRUE(blueprint_overlaps(b, 0, 0, {}, {PipeNode{"p", 5, 5, PipeDir::Right}}));
  EXPECT_FALSE(blueprint_overlaps(b, 0, 0, {}, {PipeNode{"p", 6, 5, PipeDir::Right}}));
  // Nested members are not tested.
  EXPECT_FALSE(blueprint_overlaps(b, 0, 0, {node_at(50, 50)}, {}));
  // Near the end of the grid the test still holds (no wrap-around).
  EXPECT_FALSE(blueprint_overlaps(b, INT32_MAX, 0, {node_at(INT32_MIN, 0)}, {}));
}

TEST(Blueprints, ReadingAndLoading) {
  TempDir dir;
  const std::string good = R"(
id = "bp1"
name = "Pair"
width = 4
height = 2
nodes = [
  { template_id = "builtin-agent", rel_x = -1, rel_y = 0, width = 2, height = 2, slot_name = "lead", prompt_layer = { Append = "more" }, component_overrides = { prompt = { system_prompt = "x" } } },
  ["builtin-tool", 2, 0, 1, 1, "tool"],
]
pipes = [[1, 0, "Right"]]
)";
  testing::write_file(dir.path() / "good.toml", good);
  std::string bare_layer = good;
  bare_layer.replace(bare_layer.find("{ Append = \"more\" }"), 19, "\"Append\"");
  bare_layer.replace(bare_layer.find("bp1"), 3, "bp2");
  testing::write_file(dir.path() / "bare.toml", bare_layer);
  testing::write_file(dir.path() / "nopipes.toml", "id = \"bp3\"\nname = \"n\"\nwidth = 1\nheight = 1\nnodes = []\n");

  ::testing::internal::CaptureStderr();
  auto loaded = load_blueprints(dir.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.size(), 1u);
  const Blueprint& b = loaded.at("bp1");
  EXPECT_EQ(b.description, "");
  EXPECT_TRUE(b.sub_blueprints.empty());
  ASSERT_EQ(b.nodes.size(), 2u);
  EXPECT_EQ(std::get<PromptLayerAppend>(*b.nodes[0].prompt_layer).text, "more");
  EXPECT_EQ(b.nodes[1].slot_name, "tool");
  EXPECT_EQ(b.pipes[0].dir, PipeDir::Right);
  EXPECT_THAT(err, HasSubstr("[VUMO] Failed to parse blueprint " + (dir.path() / "bare.toml").string()));
  EXPECT_THAT(err, HasSubstr("missing field `pipes`"));

  auto doc = parse_toml_document("v = [1, 2]");
  ReadContext cx;
  auto pipe_doc = parse_toml_document(
      "id = \"x\"\nname = \"n\"\nwidth = 1\nheight = 1\nnodes = []\npipes = [{ rel_x = 1, rel_y = 2 }]");
  auto r = read_blueprint_toml(*pipe_doc);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("missing field `dir`"));
}

}  // namespace
}  // namespace vumo::core
