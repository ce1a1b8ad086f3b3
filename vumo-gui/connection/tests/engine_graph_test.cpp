// The graph load against stub engines: the graph built from the wires and
// nodes answers, and the one sentence each failure becomes.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/stub_http_server.hpp"
#include "vumo/gui/connection/engine_graph.hpp"

namespace vumo::gui::connection {
namespace {

using nlohmann::json;
using testing::StubHttpServer;
using testing::StubReply;

const GraphNodeData& node(const GraphModel& g, const std::string& id) { return g.nodes.at(g.by_id.at(id)); }

TEST(GuiGraphModel, NodesThenWiresPipesLeftOutEndsNamedById) {
  const json nodes = json::parse(R"({"nodes":[
      {"id":"a1","name":"alpha","kind":"Agent"},
      {"id":"a2","name":"","kind":"Agent"},
      {"id":"p1","name":"pipe","kind":"Pipe"},
      {"id":7,"name":"bad id"},
      {"id":"c1","name":"notes","kind":3}]})");
  const json wires = json::parse(R"({"wires":[
      {"from":"a1","to":"a2","kind":"Comms","created_by":"op"},
      {"from":"a1","to":"p1","kind":"DataAccess"},
      {"from":"a2"},
      {"from":"a2","to":"c1"},
      "junk"]})");
  const GraphModel g = build_engine_graph(wires, &nodes);
  ASSERT_EQ(g.nodes.size(), 4u);
  EXPECT_EQ(node(g, "a1"), (GraphNodeData{"a1", "alpha", "Agent"}));
  EXPECT_EQ(node(g, "a2"), (GraphNodeData{"a2", "a2", "Agent"}));  // empty name: labelled by id
  EXPECT_EQ(node(g, "c1"), (GraphNodeData{"c1", "notes", std::nullopt}));
  // The pipe is no node of its own until a wire ends at it.
  EXPECT_EQ(node(g, "p1"), (GraphNodeData{"p1", "p1", std::nullopt}));
  EXPECT_EQ(g.by_id.at("p1"), 3u);
  ASSERT_EQ(g.edges.size(), 3u);
  EXPECT_EQ(g.edges[0], (GraphEdge{0, 1, {"Comms", "op"}}));
  EXPECT_EQ(g.edges[1], (GraphEdge{0, 3, {"DataAccess", ""}}));
  EXPECT_EQ(g.edges[2], (GraphEdge{1, 2, {"", ""}}));  // no kind: empty

  // Without nodes (or with answers of another shape) only the wires count.
  const json array = json::array();
  const json not_a_list = {{"nodes", 1}};
  for (const json* other : {static_cast<const json*>(nullptr), &array, &not_a_list}) {
    const GraphModel w = build_engine_graph(wires, other);
    EXPECT_EQ(w.nodes.size(), 4u);
    for (const auto& n : w.nodes) {
      EXPECT_EQ(n.label, n.id);
      EXPECT_FALSE(n.kind.has_value());
    }
  }
  EXPECT_TRUE(build_engine_graph(json::array(), &nodes).edges.empty());
}

TEST(GuiGraphModel, UpsertRefinesOnlyBareEndpoints) {
  GraphModel g;
  EXPECT_EQ(ensure_graph_node(g, "x"), 0u);
  EXPECT_EQ(upsert_graph_node(g, {"x", "ex", "Agent"}), 0u);
  EXPECT_EQ(node(g, "x"), (GraphNodeData{"x", "ex", "Agent"}));
  EXPECT_EQ(upsert_graph_node(g, {"x", "other", "Context"}), 0u);
  EXPECT_EQ(node(g, "x"), (GraphNodeData{"x", "ex", "Agent"}));  // neither is replaced again
  add_graph_edge(g, "y", "y", {"Relation", ""});
  add_graph_edge(g, "x", "y", {"Comms", ""});
  add_graph_edge(g, "x", "y", {"Comms", ""});
  EXPECT_EQ(g.nodes.size(), 2u);
  EXPECT_EQ(g.edges.size(), 3u);  // never deduplicated; self-loops stay

  const GraphModel sample = build_sample_graph();
  ASSERT_EQ(sample.nodes.size(), 7u);
  EXPECT_EQ(sample.nodes[6], (GraphNodeData{"trigger/cron", "nightly", "Trigger"}));
  ASSERT_EQ(sample.edges.size(), 9u);
  EXPECT_EQ(sample.edges[8], (GraphEdge{3, 4, {"Relation", "scout"}}));
}

TEST(GuiGraphLoad, EveryFailureOfTheWiresRequestIsOneSentence) {
  StubHttpServer stub;
  stub.start();
  ASSERT_TRUE(stub.running());
  const std::string base = stub.url();
  const EngineAuth target = OperatorApiTarget{base, "k1"};

  // A target without an engine makes no request.
  auto none = load_engine_graph(EngineAuth(std::string("no swarm connected")));
  EXPECT_EQ(std::get<GraphLoadFailure>(none), (GraphLoadFailure{"(no engine)", "no swarm connected"}));
  EXPECT_TRUE(stub.seen().empty());

  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {401, "{}",
       "the engine at " + base + " rejected this API key (401) — check the key in your config and reconnect"},
      {403, "{}",
       "the engine at " + base + " rejected this API key (403) — check the key in your config and reconnect"},
      {404, "{}", "the engine at " + base + " refused the request (404)"},
      {429, "{}", "the engine at " + base + " refused the request (429)"},
      {500, "{}",
       "the engine at " + base + " failed to answer (500) — this is an engine-side error, not a configuration problem"},
      {503, "{}",
       "the engine at " + base + " failed to answer (503) — this is an engine-side error, not a configuration problem"},
      {200, "<html>", "the engine at " + base + " answered but the response could not be read ("},
      {200, std::string((size_t{4} << 20) + 10, ' '),
       "the engine at " + base + " answered but the response could not be read (answer larger than 4194304 bytes)"},
  };
  for (const auto& c : cases) {
    stub.on("GET", "/api/v1/wires", StubReply{c.status, c.body});
    auto out = load_engine_graph(target);
    ASSERT_TRUE(std::holds_alternative<GraphLoadFailure>(out)) << c.status;
    const auto& failure = std::get<GraphLoadFailure>(out);
    EXPECT_EQ(failure.label, base);
    EXPECT_TRUE(failure.message.starts_with(c.message)) << failure.message;
  }
  EXPECT_TRUE(std::get<GraphLoadFailure>(load_engine_graph(target)).message.ends_with("version mismatch"));
  // Both requests go, wires first, with the key.
  const auto seen = stub.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/v1/wires");
  EXPECT_EQ(seen[1].path, "/api/v1/nodes");
  EXPECT_EQ(seen[0].headers.at("Authorization"), "Bearer k1");

  // Nodes down, wires up: a graph of the wires' ends.
  stub.on("GET", "/api/v1/wires", StubReply{200, R"({"wires":[{"from":"a","to":"b","kind":"Comms"}]})"});
  stub.on("GET", "/api/v1/nodes", StubReply{500, "{}"});
  auto loaded = load_engine_graph(target);
  ASSERT_TRUE(std::holds_alternative<GraphLoaded>(loaded));
  EXPECT_EQ(std::get<GraphLoaded>(loaded).base_url, base);
  EXPECT_EQ(std::get<GraphLoaded>(loaded).graph.nodes.size(), 2u);

  stub.stop();
  auto down = load_engine_graph(target);
  const std::string gone = std::get<GraphLoadFailure>(down).message;
  EXPECT_TRUE(gone.starts_with("could not reach the engine at " + base + " (")) << gone;
  EXPECT_TRUE(gone.ends_with(") — is it running?")) << gone;
}

TEST(GuiGraphLoad, TheWorkerSendsOneOutcome) {
  auto [tx, rx] = base::make_channel<GraphLoadOutcome>();
  run_graph_load_worker(tx, EngineAuth(std::string("why")));
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<GraphLoadFailure>(*got).message, "why");
  EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
}  // namespace vumo::gui::connection
