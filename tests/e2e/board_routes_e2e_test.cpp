// The board routes on a real engine: the node and agent lists come from what
// the engine publishes, the wire list from its store, read once per change,
// the relation list from its store, and the routes that need a part the
// engine does not have yet say so at once. The lists answer a caller that
// holds their version with 304, and one that takes gzip compressed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <functional>

#include "engine_env.hpp"
#include "gunzip_text.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

TEST(EngineBoardRoutes, ListsAnswerFromTheEngineAndRefuseStrangers) {
  TempDir data;
  TempDir logs;
  auto env = isolated_engine_env(data);
  Child engine(program_path("vumo-engine"), {}, env, logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();

  const struct {
    const char* path;
    const char* member;
  } lists[] = {{"/api/v1/nodes", "nodes"},
               {"/api/v1/agents", "agents"},
               {"/api/v1/wires", "wires"},
               {"/api/v1/relations", "relations"}};
  for (const auto& l : lists) {
    auto listed = http_request("GET", base + l.path, {}, admin());
    ASSERT_EQ(listed.status, 200) << l.path << " " << listed.body;
    const json body = json::parse(listed.body);
    ASSERT_TRUE(body.contains(l.member)) << listed.body;
    EXPECT_TRUE(body.at(l.member).is_array()) << listed.body;
    EXPECT_EQ(body.size(), 1u) << listed.body;

    auto stranger = http_request("GET", base + l.path);
    EXPECT_EQ(stranger.status, 401) << l.path;
    EXPECT_EQ(stranger.body, R"({"error":"unauthorized"})") << l.path;
  }

  // The drive knows no loop of that id, and a body that is no place
  // request is refused before anything reaches the engine.
  auto fire = http_request("POST", base + "/api/v1/loop/loop-1/fire", {}, admin());
  EXPECT_EQ(fire.status, 404);
  EXPECT_EQ(fire.body, R"({"error":"no such loop"})");
  auto place = http_request("POST", base + "/api/v1/place", R"({"prompt":"x"})", admin());
  EXPECT_EQ(place.status, 400);
  EXPECT_EQ(place.body, R"({"error":"bad request body: missing field `name` at line 1 column 14"})");
}

using vumo::testing::gunzip_text;

std::map<std::string, std::string> admin_with(const std::string& name, const std::string& value) {
  auto h = admin();
  h[name] = value;
  return h;
}

// Planner and Scout are agents, Notes a context node; Scout is wired to Planner.
const std::string kListBoard = snapshot_node("a1", "Planner", 0) + snapshot_node("a2", "Scout", 4) +
                               snapshot_node("c1", "Notes", 8, "builtin-context") + snapshot_wire("a2", "a1", "Comms");

TEST(EngineBoardRoutes, ListsNameTheirVersionAnswerWhatChangedAndCompress) {
  TempDir data;
  TempDir logs;
  std::ofstream(data.path() / "snapshot.toml") << kListBoard;
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
  auto post = [&](const std::string& path, const json& body) {
    return http_request("POST", base + path, body.dump(), admin());
  };

  // Each route with a change that alters its list, and what the fresh list
  // then holds. Wires are read from the store as the request comes: the
  // answer after a wire is written holds it at once; the published lists
  // follow the engine's frame.
  const struct {
    const char* path;
    const char* listed_first;             // an entry's text the list holds from the start
    std::function<std::string()> change;  // answers an id the changed list holds
    bool at_once;
  } routes[] = {
      {"/api/v1/nodes", "\"Notes\"",
       [&] {
         auto placed = post("/api/v1/place", {{"name", "Ideas"}, {"node_kind", "context"}, {"gx", 20}, {"gy", 20}});
         EXPECT_EQ(placed.status, 200) << placed.body;
         return json::parse(placed.body).value("id", std::string("?"));
       },
       false},
      {"/api/v1/agents", "\"Scout\"",
       [&] {
         auto placed = post("/api/v1/place", {{"name", "Ranger"}, {"prompt", "look around"}, {"runtime", "cloud"}});
         EXPECT_EQ(placed.status, 200) << placed.body;
         return json::parse(placed.body).value("id", std::string("?"));
       },
       false},
      {"/api/v1/wires", "\"a2\"",
       [&] {
         auto wired = post("/api/v1/wire", {{"from", "Notes"}, {"to", "Planner"}});
         EXPECT_EQ(wired.status, 200) << wired.body;
         return std::string("c1");
       },
       true},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.path);
    const std::string url = base + r.path;
    auto plain = http_request("GET", url, {}, admin());
    ASSERT_EQ(plain.status, 200) << plain.body;
    ASSERT_NE(plain.body.find(r.listed_first), std::string::npos) << plain.body;
    const std::string etag = plain.headers["etag"];
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u);

    // The version held: 304 with no body, in each form a caller may name it.
    for (const std::string& held : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
      auto again = http_request("GET", url, {}, admin_with("If-None-Match", held));
      EXPECT_EQ(again.status, 304) << held;
      EXPECT_EQ(again.body, "") << held;
      EXPECT_EQ(again.headers["etag"], etag) << held;
    }
    auto other = http_request("GET", url, {}, admin_with("If-None-Match", "\"other\""));
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, plain.body);

    // Compressed: the same bytes under the same version, and not for a
    // caller that refuses gzip.
    auto zipped = http_request("GET", url, {}, admin_with("Accept-Encoding", "br, gzip"));
    ASSERT_EQ(zipped.status, 200);
    EXPECT_EQ(zipped.headers["content-encoding"], "gzip");
    EXPECT_EQ(zipped.headers["etag"], etag);
    EXPECT_EQ(gunzip_text(zipped.body), plain.body);
    auto refused = http_request("GET", url, {}, admin_with("Accept-Encoding", "gzip;q=0, identity"));
    EXPECT_EQ(refused.headers.count("content-encoding"), 0u);
    EXPECT_EQ(refused.body, plain.body);

    const std::string id = r.change();
    HttpResponse fresh;
    for (int i = 0; i < (r.at_once ? 1 : 200); ++i) {
      fresh = http_request("GET", url, {}, admin_with("If-None-Match", etag));
      if (fresh.status != 304) break;
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(fresh.status, 200) << "the change never reached " << r.path;
    EXPECT_NE(fresh.headers["etag"], etag);
    EXPECT_NE(fresh.body.find("\"" + id + "\""), std::string::npos) << fresh.body;
    const json listed = json::parse(fresh.body);
    EXPECT_EQ(listed.size(), 1u);
    auto fresh_zipped = http_request("GET", url, {}, admin_with("Accept-Encoding", "gzip"));
    EXPECT_EQ(fresh_zipped.headers["etag"], fresh.headers["etag"]);
    EXPECT_EQ(gunzip_text(fresh_zipped.body), fresh.body);
    auto fresh_held = http_request("GET", url, {}, admin_with("If-None-Match", fresh.headers["etag"]));
    EXPECT_EQ(fresh_held.status, 304);
  }

  // A scoped list names its own bytes: an agent's wires answer 304 to the
  // tag it was given, and the tag is not the whole list's.
  auto token = post("/api/v1/cap/token", {{"agent", "a2"}});
  ASSERT_EQ(token.status, 200) << token.body;
  const auto agent = std::map<std::string, std::string>{
      {"Authorization", "Bearer " + json::parse(token.body)["token"].get<std::string>()}};
  auto own = http_request("GET", base + "/api/v1/wires", {}, agent);
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(json::parse(own.body)["wires"].size(), 1u) << own.body;
  EXPECT_NE(own.headers["etag"], http_request("GET", base + "/api/v1/wires", {}, admin()).headers["etag"]);
  auto own_held = agent;
  own_held["If-None-Match"] = own.headers["etag"];
  EXPECT_EQ(http_request("GET", base + "/api/v1/wires", {}, own_held).status, 304);
}

}  // namespace
}  // namespace vumo::e2e
