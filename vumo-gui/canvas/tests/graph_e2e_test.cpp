// The graph view and the records preview against a real engine: a small
// board built over the engine's API and a client link, loaded by the graph
// view's worker; records written over the data API, listed and previewed by
// the preview's workers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/gui/canvas/graph_view.hpp"
#include "vumo/gui/canvas/records_preview.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::canvas {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(e2e::kE2eApiKey)}}; }

struct Engine {
  std::unique_ptr<e2e::TempDir> data = std::make_unique<e2e::TempDir>();
  std::optional<e2e::Child> child;
  std::string base;

  void start() {
    child.emplace(e2e::program_path("vumo-engine"), std::vector<std::string>{}, e2e::isolated_engine_env(*data),
                  data->path());
    const int port = e2e::api_port(*child, 30s);
    ASSERT_NE(port, 0) << child->stderr_text();
    ASSERT_TRUE(child->wait_for_output("first Update tick complete", 30s));
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  connection::EngineAuth auth() const { return connection::OperatorApiTarget{base, std::string(e2e::kE2eApiKey)}; }
  json post(const std::string& path, const json& body) {
    auto r = e2e::http_request("POST", base + path, body.dump(), admin());
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.status == 200 ? json::parse(r.body) : json::object();
  }
  json list(const char* what) {
    auto r = e2e::http_request("GET", base + "/api/v1/" + what, {}, admin());
    return r.status == 200 ? json::parse(r.body)[what] : json::array();
  }
};

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 15s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The preview's browser pointed at the engine, once the collection's listing is in.
void list_records(DatasetBrowser& browser, const Engine& engine, const std::string& collection) {
  browser.engine_base = engine.base;
  browser.engine_auth = engine.auth();
  load_collection_records(browser, collection);
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return !browser.loading;
  }));
  ASSERT_FALSE(browser.error.has_value()) << *browser.error;
}

// A pipe has no placement or wiring route: they go as commands on a client link.
void pipe_by_link(Engine& engine, const std::string& id, int gx, int gy, const std::string& wired_from) {
  auto info = e2e::http_request("GET", engine.base + "/api/v1/connect-info", {}, admin());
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
  const std::string a = engine.post("/api/v1/place", {{"name", "alpha"}, {"prompt", "p"}, {"runtime", "cloud"},
                                                      {"gx", 2}, {"gy", 2}})
                            .value("id", "");
  const std::string b = engine.post("/api/v1/place", {{"name", "bravo"}, {"prompt", "p"}, {"runtime", "cloud"},
                                                      {"gx", 8}, {"gy", 2}})
                            .value("id", "");
  const std::string c = engine.post("/api/v1/place", {{"name", "notes"}, {"node_kind", "context"}, {"gx", 2},
                                                      {"gy", 8}})
                            .value("id", "");
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  engine.post("/api/v1/wire", {{"from", a}, {"to", b}});
  engine.post("/api/v1/wire", {{"from", c}, {"to", a}});
  ASSERT_NO_FATAL_FAILURE(pipe_by_link(engine, "pipe-1", 5, 5, b));
  ASSERT_TRUE(wait_until([&] { return engine.list("wires").size() == 3; })) << engine.list("wires").dump();

  // The driver with the client's own loader worker.
  GraphViewState view;
  const auto spawn = graph_load_worker_spawner();
  ASSERT_TRUE(wait_until([&] {
    graph_view_tick(view, engine.auth(), Clock::now(), spawn);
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

TEST(gui_graph_e2e, RecordsArePagedAndPreviewedFromTheEngine) {
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(engine.start());
  for (int i = 0; i < 120; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "books/r%03d", i);
    auto put = e2e::http_request("PUT", engine.base + "/api/v1/data/" + key, "record " + std::to_string(i), admin());
    ASSERT_EQ(put.status / 100, 2) << put.body;
  }
  const std::string big(size_t{1} << 20, 'x');  // the largest document the engine keeps
  ASSERT_EQ(e2e::http_request("PUT", engine.base + "/api/v1/data/other/big", big, admin()).status / 100, 2);

  DatasetBrowser browser;
  ASSERT_NO_FATAL_FAILURE(list_records(browser, engine, "books"));
  ASSERT_EQ(browser.records.size(), 120u);
  EXPECT_EQ(records_page_count(browser.records.size()), 3u);
  size_t sizes[3];
  for (size_t p = 0; p < 3; ++p) {
    browser.page = p;
    sizes[p] = records_on_page(browser).size();
  }
  EXPECT_EQ(sizes[0], 50u);
  EXPECT_EQ(sizes[1], 50u);
  EXPECT_EQ(sizes[2], 20u);
  browser.page = 2;
  EXPECT_EQ(records_on_page(browser).back().key, "books/r119");
  EXPECT_EQ(record_row_text(records_on_page(browser).back()), "books/r119  (10 B)");

  load_record_detail(browser, "books/r042");
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return browser.detail.has_value();
  }));
  EXPECT_EQ(browser.detail->key, "books/r042");
  EXPECT_EQ(browser.detail->text, "record 42");

  // A big body is shown only in part.
  load_record_detail(browser, "other/big");
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return browser.detail && browser.detail->key == "other/big";
  }));
  EXPECT_EQ(browser.detail->text, std::string(connection::kPreviewTextCap, 'x') + "\n… truncated");

  // The list of another collection arriving late does not replace this one.
  load_collection_records(browser, "other");
  load_collection_records(browser, "books");
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return !browser.loading && browser.records.size() == 120;
  }));
  std::this_thread::sleep_for(200ms);
  drain_records_inbox(browser);
  EXPECT_EQ(browser.records.size(), 120u);
  EXPECT_EQ(browser.collection, std::optional<std::string>("books"));
}

// A placed table keeps an object as a row of its own and any other value as
// a document; the preview lists both kinds.
TEST(gui_graph_e2e, ThePreviewListsEveryRowOfATable) {
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(engine.start());
  const std::string id =
      engine.post("/api/v1/place", {{"name", "shelf"}, {"node_kind", "table"}, {"gx", 2}, {"gy", 2}}).value("id", "");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_until([&] {
    for (const auto& node : engine.list("nodes"))
      if (node.value("id", "") == id) return true;
    return false;
  })) << engine.list("nodes").dump();
  const std::pair<std::string, std::string> rows[] = {
      {"shelf/arr", "[1,2]"}, {"shelf/num", "7"}, {"shelf/obj", R"({"title":"a"})"}, {"shelf/txt", "words"}};
  for (const auto& [key, value] : rows) {
    auto put = e2e::http_request("PUT", engine.base + "/api/v1/data/" + key, value, admin());
    ASSERT_EQ(put.status, 200) << key << ": " << put.body;
  }

  DatasetBrowser browser;
  ASSERT_NO_FATAL_FAILURE(list_records(browser, engine, "shelf"));
  std::vector<std::string> shown;
  for (const auto& entry : records_on_page(browser)) shown.push_back(record_row_text(entry));
  EXPECT_EQ(shown, (std::vector<std::string>{"shelf/arr  (5 B)", "shelf/num  (1 B)", "shelf/obj  (13 B)",
                                             "shelf/txt  (5 B)"}));
}

}  // namespace
}  // namespace vumo::gui::canvas
