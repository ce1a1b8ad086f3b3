// The graph and portal routes on a loopback server over an in-memory store:
// who may ask, how a Graph and an Endpoint's query are found (the portal's
// resolution order), the query string bound as parameters, the served
// notices and lines, and every answer code.

#include <gtest/gtest.h>

#include "data_test_support.hpp"

namespace vumo::runtime::api::testing {
namespace {

TEST(GraphRoute, FindsTheGraphAndBindsTheQueryString) {
  DataApi api;
  api.api->nodes->replace({node("g1", "people", "Graph", "  SELECT * FROM person LIMIT $params.limit \n"),
                           node("g2", "blank", "Graph", "   "), node("g3", "none", "Graph"),
                           node("e1", "people-ep", "Endpoint")});
  api.data->query_rows["SELECT * FROM person LIMIT $params.limit"] = {json{{"name", "Ann"}}, json{{"name", "Bo"}}};

  auto served = api.get("/api/v1/graph/people?limit=5&who=a%20b%27%3B%20DELETE&limit=7");
  ASSERT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(body_json(served), json({{"rows", {{{"name", "Ann"}}, {{"name", "Bo"}}}}}));
  // The text is the node's, trimmed; every query value is bound as a text,
  // the last of a repeated name winning.
  ASSERT_EQ(api.data->queries.size(), 1u);
  EXPECT_EQ(api.data->queries[0].text, "SELECT * FROM person LIMIT $params.limit");
  EXPECT_EQ(api.data->queries[0].params, json({{"limit", "7"}, {"who", "a b'; DELETE"}}));
  const auto lines = api.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[VUMO] graph served graph=people mode=wired principal_kind=admin rows=2");

  // By id too; and without a query string the parameters are an empty object.
  EXPECT_EQ(api.get("/api/v1/graph/g1").status, 200);
  EXPECT_EQ(api.data->queries.back().params, json::object());

  const struct {
    const char* name;
    long status;
    json body;
  } cases[] = {
      {"nobody", 404, {{"code", "no_such_graph"}, {"error", "no Graph node answers to this name"}}},
      {"people-ep", 404, {{"code", "no_such_graph"}, {"error", "no Graph node answers to this name"}}},
      {"blank",
       404,
       {{"code", "graph_has_no_query"},
        {"error",
         "this Graph has no query — set one in the Graph node's panel or declare graph_query in the swarm "
         "config"},
        {"graph", "g2"}}},
      {"none",
       404,
       {{"code", "graph_has_no_query"},
        {"error",
         "this Graph has no query — set one in the Graph node's panel or declare graph_query in the swarm "
         "config"},
        {"graph", "g3"}}},
  };
  for (const auto& c : cases) {
    auto r = api.get(std::string("/api/v1/graph/") + c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(body_json(r), c.body) << c.name;
  }
  // What the store refuses (a system table, a write) is answered with its text.
  api.data->fail_query = true;
  auto failed = api.get("/api/v1/graph/people");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_json(failed), json({{"code", "graph_query_failed"}, {"error", "The table '_user' is reserved"}}));
  EXPECT_EQ(api.data->queries.size(), 3u);
}

TEST(GraphRoute, AQueryValueThatIsNotUtf8IsRefused) {
  DataApi api;
  api.api->nodes->replace({node("g1", "people", "Graph", "SELECT * FROM person")});
  auto r = api.get("/api/v1/graph/people?x=%FF");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(api.data->queries.empty());
}

TEST(GraphRoute, PeopleAreNotLetInYetAndAgentsNeedAWire) {
  DataApi api;
  api.api->nodes->replace(
      {node("a1", "alpha", "Agent"), node("a2", "beta", "Agent"), node("g1", "people", "Graph", "SELECT 1")});
  api.grant("a1", "g1", principals::ScopeGrant::Only({principals::Scope::kDataRead}));
  const std::string owner = api.session(principals::PrincipalKind::kUser, "user-owner");
  const std::string service = api.session(principals::PrincipalKind::kService, "svc-1");
  const json not_ready{{"error", "forbidden"},
                       {"reason", "route not yet authorized for this principal (Slice B; #146)"},
                       {"route", "graph"}};
  EXPECT_EQ(body_json(api.get("/api/v1/graph/people", bearer(owner))), not_ready);
  EXPECT_EQ(api.get("/api/v1/graph/people", bearer(service)).status, 403);
  EXPECT_EQ(api.get("/api/v1/graph/people", bearer(api.cap_token("a1"))).status, 200);
  auto refused = api.get("/api/v1/graph/people", bearer(api.cap_token("a2")));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(body_json(refused), json({{"error", "no access wire"}}));
  EXPECT_EQ(api.denials.drain(), (std::vector<wires::DataDeniedNotice>{{"a2", "people", "read", "a2"}}));
  const auto lines = api.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[VUMO] graph served graph=people mode=wired principal_kind=agent rows=0");
}

// A board with public and wired Endpoints, Graphs with and without queries,
// and stored wires between them in a known order.
struct PortalBoard : DataApi {
  PortalBoard() {
    api->nodes->replace({
        node("e-pub", "pub", "Endpoint", std::nullopt, EndpointAuth::kPublic),
        node("e-wired", "inside", "Endpoint", std::nullopt, EndpointAuth::kWired),
        node("e-two", "two", "Endpoint"),
        node("e-notes", "notes", "Endpoint"),
        node("e-blank", "blank", "Endpoint"),
        node("e-declared", "declared", "Endpoint"),
        node("g-first", "first", "Graph", " SELECT 'first' "),
        node("g-second", "second", "Graph", "SELECT 'second'"),
        node("g-blank", "blank-graph", "Graph", " "),
        node("t1", "table", "Table"),
        node("a1", "alpha", "Agent"),
    });
    data->wires = {
        {"t1", "e-notes", "DataAccess", "", "x", 0},  // not a Graph: passed over
        {"e-two", "t1", "DataAccess", "", "x", 0},
        {"g-second", "e-two", "DataAccess", "", "x", 0},  // the Graph of the first stored wire wins
        {"e-two", "g-first", "DataAccess", "", "x", 0},
        {"e-pub", "g-first", "DataAccess", "", "x", 0},
        {"e-wired", "g-first", "DataAccess", "", "x", 0},
        {"e-blank", "g-blank", "DataAccess", "", "x", 0},
    };
    data->query_rows["SELECT 'first'"] = {json("first")};
    data->query_rows["SELECT 'second'"] = {json("second")};
    data->portals["declared"] = {json{{"n", 1}}};
    data->portals["notes"] = {json{{"n", 2}}};
  }
};

TEST(PortalRoute, ResolutionOrder) {
  PortalBoard api;
  const json no_query{{"code", "no_query"},
                      {"error",
                       "this endpoint has no query: wire it to a Graph, or declare portal_endpoint in the "
                       "swarm config"}};
  const struct {
    const char* path;
    long status;
    json body;
    std::optional<wires::EndpointServedNotice> notice;
  } cases[] = {
      {"/api/v1/portal/pub", 200, {{"rows", {"first"}}}, wires::EndpointServedNotice{"e-pub", "g-first"}},
      {"/api/v1/pub", 200, {{"rows", {"first"}}}, wires::EndpointServedNotice{"e-pub", "g-first"}},
      {"/api/v1/portal/two", 200, {{"rows", {"second"}}}, wires::EndpointServedNotice{"e-two", "g-second"}},
      {"/api/v1/portal/notes", 200, {{"rows", {{{"n", 2}}}}}, std::nullopt},
      {"/api/v1/declared", 200, {{"rows", {{{"n", 1}}}}}, std::nullopt},
      {"/api/v1/portal/blank",
       404,
       {{"code", "graph_has_no_query"},
        {"error", "the wired Graph has no query — set its query in the Graph node's panel"},
        {"graph", "g-blank"}},
       std::nullopt},
      {"/api/v1/portal/e-pub",
       404,
       {{"code", "no_such_endpoint"}, {"error", "no Endpoint node serves this route"}},
       std::nullopt},  // found by name only
      {"/api/v1/portal/nothing/here",
       404,
       {{"code", "no_such_endpoint"}, {"error", "no Endpoint node serves this route"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = api.get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    EXPECT_EQ(body_json(r), c.body) << c.path;
    auto sent = api.served.drain();
    EXPECT_EQ(sent.size(), c.notice ? 1u : 0u) << c.path;
    if (c.notice && !sent.empty()) {
      EXPECT_EQ(sent[0], *c.notice) << c.path;
    }
  }
  // The declared portal query gets the endpoint's name and the parameters.
  ASSERT_EQ(api.get("/api/v1/portal/declared?city=Oslo").status, 200);
  EXPECT_EQ(api.data->portal_calls.back(), (FakeDataStore::Query{"declared", json{{"city", "Oslo"}}}));
  EXPECT_EQ(api.lines().back(), "[VUMO] endpoint served endpoint=declared mode=public principal_kind=admin rows=1");

  // Without a Graph or a declared query; with failing queries; with wires unreadable.
  api.data->portals.erase("notes");
  EXPECT_EQ(body_json(api.get("/api/v1/portal/notes")), no_query);
  api.data->fail_portal = true;
  EXPECT_EQ(body_json(api.get("/api/v1/portal/notes")), json({{"code", "query_failed"}, {"error", "portal broke"}}));
  api.data->fail_query = true;
  auto failed = api.get("/api/v1/portal/two");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_json(failed),
            json({{"code", "graph_query_failed"}, {"error", "The table '_user' is reserved"}, {"graph", "g-second"}}));
  EXPECT_TRUE(api.served.drain().empty());
  api.data->fail_wires = true;
  EXPECT_EQ(body_json(api.get("/api/v1/portal/two")), json({{"code", "query_failed"}, {"error", "portal broke"}}));
}

TEST(PortalRoute, PublicEndpointsTakeNoCredentialsOthersDo) {
  PortalBoard api;
  const std::string owner = api.session(principals::PrincipalKind::kUser, "user-owner");
  const struct {
    const char* what;
    const char* path;
    std::map<std::string, std::string> headers;
    long status;
    std::string line;
  } cases[] = {
      {"public, no credentials",
       "/api/v1/portal/pub",
       {},
       200,
       "[VUMO] endpoint served endpoint=pub mode=public principal_kind=anonymous rows=1"},
      {"public, a wrong bearer", "/api/v1/pub", bearer("nonsense"), 200,
       "[VUMO] endpoint served endpoint=pub mode=public principal_kind=anonymous rows=1"},
      {"public, a user session", "/api/v1/pub", bearer(owner), 200,
       "[VUMO] endpoint served endpoint=pub mode=public principal_kind=user rows=1"},
      {"wired, no credentials", "/api/v1/portal/inside", {}, 401, ""},
      {"unknown, no credentials", "/api/v1/portal/nothing", {}, 401, ""},
      {"wired, a user session", "/api/v1/portal/inside", bearer(owner), 403, ""},
      {"wired, an agent without a wire", "/api/v1/portal/inside", bearer(api.cap_token("a1")), 403, ""},
      {"wired, the admin key", "/api/v1/portal/inside", admin(), 200,
       "[VUMO] endpoint served endpoint=inside mode=wired principal_kind=admin rows=1"},
  };
  for (const auto& c : cases) {
    auto r = api.get(c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
    if (!c.line.empty()) {
      EXPECT_EQ(api.lines().back(), c.line) << c.what;
    }
  }
  EXPECT_EQ(body_json(api.get("/api/v1/portal/inside", {})), json({{"error", "unauthorized"}}));
  EXPECT_EQ(body_json(api.get("/api/v1/portal/inside", bearer(owner)))["route"], "portal");
  api.grant("a1", "e-wired", principals::ScopeGrant::Only({principals::Scope::kDataList}));
  EXPECT_EQ(api.get("/api/v1/portal/inside", bearer(api.cap_token("a1"))).status, 200);
  // A line cannot be broken by the name it reports.
  api.api->nodes->replace({node("e-x", "a\nb", "Endpoint")});
  api.data->portals["a\nb"] = {};
  ASSERT_EQ(api.get("/api/v1/portal/a%0Ab").status, 200);
  EXPECT_EQ(api.lines().back(), "[VUMO] endpoint served endpoint=a\\x0ab mode=public principal_kind=admin rows=0");
}

TEST(PortalRoute, WithoutAContextOrAStore) {
  DataApi without_api(DataApi::Options{.with_api = false});
  auto r = without_api.get("/api/v1/portal/pub", {});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_json(r), json({{"error", "data API not enabled"}}));

  DataApi without_store(DataApi::Options{.with_store = false});
  without_store.api->nodes->replace({node("e-pub", "pub", "Endpoint")});
  const json unavailable{{"error", "data API unavailable (database failed to open — engine is degraded)"}};
  EXPECT_EQ(body_json(without_store.get("/api/v1/portal/pub", {})), unavailable);
  EXPECT_EQ(without_store.get("/api/v1/portal/other", {}).status, 401);
  EXPECT_EQ(body_json(without_store.get("/api/v1/portal/other")), unavailable);
}

}  // namespace
}  // namespace vumo::runtime::api::testing
