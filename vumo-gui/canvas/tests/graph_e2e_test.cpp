// The graph view against a real engine: a small board built over the
// engine's API and a client link, loaded by the graph view's worker.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "api_engine.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/gui/canvas/graph_view.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::canvas {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using e2e::admin_headers;
using e2e::wait_until;
using Engine = e2e::ApiEngine;

connection::EngineAuth auth_of(const Engine& engine) {
  return connection::OperatorApiTarget{engine.base, std::string(e2e::kE2eApiKey)};
}

// A pipe has no placement or wiring route: they go as commands on a client link.
void pipe_by_link(Engine& engine, const std::string& id, int gx, int gy, const std::string& wired_from) {
  auto info = e2e::http_request("GET", engine.base + "/api/v1/connect-info", {}, admin_headers());
  ASSERT_EQ(info.status, 200) << info.body;
  const json j = json::parse(info.body);
  auto token = base::base64_decode(j["connect_token"].get<std::string>());
  ASSERT_TRUE(token) << token.error();
  auto client = net::LinkClientApp::connect(j["ws_url"].get<std::string>(), *token, 10s);
  ASSERT_TRUE(client) << client.error().reason;
  auto& world = (*client)->world();
  std::optional<ecs::Entity> link;
  for (auto [e, conn] : world.view<const net::LinkClientConn>()) link = e;
  ASSERT_TRUE(link.has_value());
  // Frames until the engine lists an entry whose `field` is the pipe's id.
  auto listed = [&](const char* what, const char* field) {
    return wait_until([&] {
      (*client)->frame();
      for (const auto& entry : engine.list(what))
        if (entry.value(field, "") == id) return true;
      return false;
    });
  };
  net::Cmd place = net::cmd::PlacePipe{id, gx, gy};
  ASSERT_TRUE(replication::send_message(world, *link, net::kCmdChannel, place));
  ASSERT_TRUE(listed("nodes", "id")) << engine.list("nodes").dump();
  net::Cmd wire = net::cmd::WireNodes{wired_from, id};
  ASSERT_TRUE(replication::send_message(world, *link, net::kCmdChannel, wire));
  ASSERT_TRUE(listed("wires", "to")) << engine.list("wires").dump();
}

TEST(gui_graph_e2e, TheGraphViewLoadsTheBoardFromTheEngine) {
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(engine.start());
  const std::string a =
      engine.post("/api/v1/place", {{"name", "alpha"}, {"prompt", "p"}, {"runtime", "cloud"}, {"gx", 2}, {"gy", 2}})
          .value("id", "");
  const std::string b =
      engine.post("/api/v1/place", {{"name", "bravo"}, {"prompt", "p"}, {"runtime", "cloud"}, {"gx", 8}, {"gy", 2}})
          .value("id", "");
  const std::string c =
      engine.post("/api/v1/place", {{"name", "notes"}, {"node_kind", "context"}, {"gx", 2}, {"gy", 8}}).value("id", "");
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  engine.post("/api/v1/wire", {{"from", a}, {"to", b}});
  engine.post("/api/v1/wire", {{"from", c}, {"to", a}});
  ASSERT_NO_FATAL_FAILURE(pipe_by_link(engine, "pipe-1", 5, 5, b));
  ASSERT_TRUE(wait_until([&] { return engine.list("wires").size() == 3; })) << engine.list("wires").dump();

  // The driver with the client's own loader worker.
  GraphViewState view;
  const auto spawn = graph_load_worker_spawner();
  ASSERT_TRUE(wait_until([&] {
    graph_view_tick(view, auth_of(engine), Clock::now(), spawn);
    return view.loaded == GraphLoaded::Live;
  })) << (view.error ? view.error->message : "no answer");
  const GraphModel& g = view.graph;
  const auto& nodes = engine.list("nodes");
  auto node = [&](const std::string& id) -> const connection::GraphNodeData& { return g.nodes.at(g.by_id.at(id)); };
  EXPECT_EQ(node(a).label, "alpha");
  EXPECT_EQ(node(b).label, "bravo");
  EXPECT_EQ(node(c).label, "notes");
  EXPECT_EQ(node(a).kind, std::optional<std::string>("Agent")) << nodes.dump();
  EXPECT_EQ(node(c).kind, std::optional<std::string>("Context")) << nodes.dump();
  // The pipe is no node of its own, but its wire ends at one named by its id.
  EXPECT_EQ(node("pipe-1"), (connection::GraphNodeData{"pipe-1", "pipe-1", std::nullopt}));
  EXPECT_EQ(g.nodes.size(), 4u);
  EXPECT_EQ(g.edges.size(), 3u);
  EXPECT_EQ(view.positions.size(), 4u);
  EXPECT_EQ(view.loaded, GraphLoaded::Live);
  EXPECT_EQ(view.live_label, engine.base);

  // A wrong key is the key sentence, and the view keeps trying.
  GraphViewState wrong;
  const connection::EngineAuth bad = connection::OperatorApiTarget{engine.base, "not-the-key"};
  ASSERT_TRUE(wait_until([&] {
    graph_view_tick(wrong, bad, Clock::now(), spawn);
    return wrong.error.has_value();
  }));
  EXPECT_TRUE(wrong.error->message.starts_with("the engine at " + engine.base + " rejected this API key (401)"))
      << wrong.error->message;
}

}  // namespace
}  // namespace vumo::gui::canvas
