// POST /api/v1/place against a stand-in drain: the kind chosen from the
// body, the validation texts, the caller's token budget, and what reaches
// the engine.

#include <cstdlib>

#include "board_test_fixture.hpp"

namespace vumo::runtime::api::board_test {
namespace {

// The stand-in places everything at (3, 4) with the budget it was asked for,
// or refuses with the status named as the node's name ("refuse-409").
void place_everything(Fixture& f) {
  f.places->set_answer([](ApiPlaceRequest& r) {
    if (r.name.starts_with("refuse-")) {
      const auto status = static_cast<uint16_t>(std::atoi(r.name.c_str() + 7));
      r.reply.send({ApiPlaceReply::Refused{status, "swarm at capacity (64/64 agents)"}});
      return;
    }
    r.reply.send({ApiPlaceReply::Placed{"node-1", "slug-1", r.budget.value_or(0), 3, 4}});
  });
}

ApiPlaceRequest last_request(Fixture& f) {
  return f.places->with_seen([](std::vector<ApiPlaceRequest>& seen) {
    EXPECT_FALSE(seen.empty());
    ApiPlaceRequest copy;
    if (seen.empty()) return copy;
    const auto& r = seen.back();
    copy.kind = r.kind;
    copy.name = r.name;
    copy.prompt = r.prompt;
    copy.runtime = r.runtime;
    copy.projects = r.projects;
    copy.cell = r.cell;
    copy.query = r.query;
    copy.budget = r.budget;
    copy.parent = r.parent;
    copy.near_self = r.near_self;
    return copy;
  });
}

TEST(PlacementRoute, DataSideKinds) {
  Fixture f;
  place_everything(f);
  const struct {
    const char* node_kind;
    PlaceKind kind;
  } kinds[] = {{" table ", PlaceKind::Table},
               {"context", PlaceKind::Context},
               {"script", PlaceKind::Script},
               {"graph", PlaceKind::Graph},
               {"endpoint", PlaceKind::Endpoint}};
  for (const auto& k : kinds) {
    const json body{{"name", "rows"},      {"node_kind", k.node_kind}, {"gx", -2},          {"gy", 9},
                    {"query", "SELECT 1"}, {"prompt", "ignored"},      {"projects", {"p"}}, {"budget", 5}};
    auto r = f.post("/api/v1/place", kAdminKey, body.dump());
    ASSERT_EQ(r.status, 200) << k.node_kind << r.body;
    EXPECT_EQ(body_of(r), (json{{"status", "placed"}, {"id", "node-1"}, {"slug", "slug-1"}, {"gx", 3}, {"gy", 4}}));
    const ApiPlaceRequest sent = last_request(f);
    EXPECT_EQ(sent.kind, k.kind) << k.node_kind;
    EXPECT_EQ(sent.name, "rows");
    EXPECT_EQ(sent.prompt, "");
    EXPECT_TRUE(sent.projects.empty());
    EXPECT_EQ(sent.cell, (std::optional<GridCell>(GridCell{-2, 9})));
    EXPECT_EQ(sent.query, std::optional<std::string>("SELECT 1"));
    EXPECT_EQ(sent.runtime, protocol::AgentKind::Cloud);
    EXPECT_FALSE(sent.near_self);
    EXPECT_FALSE(sent.budget.has_value());
    EXPECT_FALSE(sent.parent.has_value());
  }
}

TEST(PlacementRoute, ValidationTexts) {
  Fixture f;
  place_everything(f);
  const std::string over(201, 'n');
  const std::string too_long = "name must be at most 200 characters long (got 201)";
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      // Too long a name is refused for every kind, before anything else is read.
      {json{{"name", over}, {"node_kind", "table"}, {"gx", 1}, {"gy", 1}}.dump(), too_long},
      {json{{"name", over}, {"prompt", "p"}, {"runtime", "cloud"}}.dump(), too_long},
      {json{{"name", over}, {"node_kind", "context"}}.dump(), too_long},
      {R"({"name":"t","node_kind":"table","gx":1})", "gx and gy are both required for a table node"},
      {R"({"name":"  ","node_kind":"graph","gx":1,"gy":1})", "name is required for a graph node"},
      // "Table" is no data-side word: an agent, which needs a runtime.
      {R"({"name":"t","node_kind":"Table","gx":1,"gy":1})",
       R"(runtime is required for an agent and must be "tui" or "cloud")"},
      {R"({"name":"a","prompt":"p","runtime":"Cloud"})",
       R"(runtime is required for an agent and must be "tui" or "cloud")"},
      {R"({"name":"a","prompt":"p","runtime":" tui"})",
       R"(runtime is required for an agent and must be "tui" or "cloud")"},
      {R"({"name":"a","prompt":" ","runtime":"tui"})", "name and prompt are required"},
      {R"({"name":"","prompt":"p","runtime":"cloud"})", "name and prompt are required"},
      {R"({"name":"a","prompt":"p","runtime":"tui","gx":1})", "gx and gy must be given together"},
      {R"({"name":"a","prompt":"p","runtime":"tui","gy":1})", "gx and gy must be given together"},
      {R"({"name":"a","gx":1.5})",
       "bad request body: invalid type: floating point `1.5`, expected i32 at line 1 column 20"},
      {R"({"name":"a","near_self":null})",
       "bad request body: invalid type: null, expected a boolean at line 1 column 28"},
  };
  for (const auto& c : cases) {
    auto r = f.post("/api/v1/place", kAdminKey, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(body_of(r), (json{{"error", c.error}})) << c.body;
  }
  EXPECT_EQ(f.places->count(), 0u);
}

TEST(PlacementRoute, AgentsGoWithTheirCellOrNearTheirCaller) {
  Fixture f;
  place_everything(f);
  auto near = f.post("/api/v1/place", kAdminKey,
                     R"({"name":"a","prompt":"go","runtime":"tui","projects":["~/src"],"budget":5000})");
  ASSERT_EQ(near.status, 200) << near.body;
  EXPECT_EQ(body_of(near),
            (json{{"status", "placed"}, {"id", "node-1"}, {"slug", "slug-1"}, {"gx", 3}, {"gy", 4}, {"budget", 5000}}));
  ApiPlaceRequest sent = last_request(f);
  EXPECT_EQ(sent.kind, PlaceKind::Agent);
  EXPECT_EQ(sent.runtime, protocol::AgentKind::Tui);
  EXPECT_EQ(sent.prompt, "go");
  EXPECT_EQ(sent.projects, (std::vector<std::string>{"~/src"}));
  EXPECT_FALSE(sent.cell.has_value());
  EXPECT_TRUE(sent.near_self);
  EXPECT_EQ(sent.budget, std::optional<uint64_t>(5000));
  EXPECT_FALSE(sent.query.has_value());

  auto at =
      f.post("/api/v1/place", kAdminKey, R"({"name":"a","prompt":"go","runtime":"cloud","gx":0,"gy":-1,"query":"q"})");
  ASSERT_EQ(at.status, 200);
  sent = last_request(f);
  EXPECT_EQ(sent.runtime, protocol::AgentKind::Cloud);
  EXPECT_EQ(sent.cell, (std::optional<GridCell>(GridCell{0, -1})));
  EXPECT_FALSE(sent.near_self);
  EXPECT_FALSE(sent.query.has_value());
  EXPECT_FALSE(sent.budget.has_value());
}

TEST(PlacementRoute, AgentCallerBudgets) {
  Fixture f;
  place_everything(f);
  f.api->caps.set_agent_budget("agent-p", 1000);
  const std::string cap = f.cap_token("agent-p");
  const struct {
    const char* runtime;
    uint64_t budget;
    long status;
  } cases[] = {{"cloud", 1001, 422}, {"cloud", 1000, 200}, {"tui", 5000, 200}};
  for (const auto& c : cases) {
    const json body{{"name", "child"}, {"prompt", "go"}, {"runtime", c.runtime}, {"budget", c.budget}};
    auto r = f.post("/api/v1/place", cap, body.dump());
    EXPECT_EQ(r.status, c.status) << c.runtime << " " << c.budget;
    if (c.status == 422) {
      EXPECT_EQ(body_of(r),
                (json{{"status", "rejected"}, {"reason", "requested budget 1001 exceeds parent remaining 1000"}}));
    } else {
      EXPECT_EQ(last_request(f).budget, std::optional<uint64_t>(c.budget));
      EXPECT_EQ(last_request(f).parent, std::optional<std::string>("agent-p"));
    }
  }
  EXPECT_EQ(f.places->count(), 2u);
}

// Sets an environment variable for one test's span.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST(PlacementRoute, UserSessionsPlaceUnderTheDefaultUserBudget) {
  std::optional<ScopedEnv> user_budget;
  user_budget.emplace("JAXO_DEFAULT_USER_BUDGET", "500");
  Fixture f;
  place_everything(f);
  const std::string user = f.session(principals::PrincipalKind::kUser, "user-1", principals::Role::kMember);
  const struct {
    const char* body;
    long status;
    std::optional<uint64_t> sent;
  } cases[] = {
      {R"({"name":"a","prompt":"go","runtime":"tui","budget":800})", 200, 500},
      {R"({"name":"a","prompt":"go","runtime":"tui"})", 200, 500},
      {R"({"name":"a","prompt":"go","runtime":"tui","budget":300})", 200, 300},
      {R"({"name":"a","prompt":"go","runtime":"cloud","budget":800})", 422, std::nullopt},
      {R"({"name":"a","prompt":"go","runtime":"cloud","budget":500})", 200, 500},
  };
  for (const auto& c : cases) {
    const size_t before = f.places->count();
    auto r = f.post("/api/v1/place", user, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << r.body;
    if (c.sent) {
      EXPECT_EQ(last_request(f).budget, c.sent) << c.body;
      EXPECT_EQ(last_request(f).parent, std::optional<std::string>("user-1"));
    } else {
      EXPECT_EQ(f.places->count(), before) << c.body;
    }
  }

  // Without a default budget a user cannot place at all, and a service never.
  user_budget.reset();
  EXPECT_EQ(f.post("/api/v1/place", user, R"({"name":"a","prompt":"go","runtime":"tui"})").status, 401);
  auto service = f.post("/api/v1/place", f.session(principals::PrincipalKind::kService, "svc-1"),
                        R"({"name":"a","prompt":"go","runtime":"tui"})");
  EXPECT_EQ(service.status, 401);
  EXPECT_EQ(body_of(service), (json{{"error", "unauthorized"}}));
  // The credential is looked at before the body.
  EXPECT_EQ(f.post("/api/v1/place", "", "not json").status, 401);
}

TEST(PlacementRoute, BodyParentOnlyAttributes) {
  Fixture f;
  place_everything(f);
  const std::string cap = f.cap_token("agent-p");
  auto r = f.post("/api/v1/place", cap, R"({"name":"a","prompt":"go","runtime":"tui","parent":"agent-q"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(last_request(f).parent, std::optional<std::string>("agent-p"));
  EXPECT_EQ(f.lines_containing("[VUMO] place: body parent 'agent-q' is attribution-only; proven caller 'agent-p' wins"),
            1u);

  // A parent naming the caller itself, or the admin key's, writes nothing.
  ASSERT_EQ(f.post("/api/v1/place", cap, R"({"name":"a","prompt":"go","runtime":"tui","parent":"agent-p"})").status,
            200);
  ASSERT_EQ(
      f.post("/api/v1/place", kAdminKey, R"({"name":"a","prompt":"go","runtime":"tui","parent":"agent-q"})").status,
      200);
  EXPECT_FALSE(last_request(f).parent.has_value());
  EXPECT_EQ(f.lines_containing("attribution-only"), 1u);

  // A parent text cannot start a log line of its own.
  ASSERT_EQ(
      f.post("/api/v1/place", cap, R"({"name":"a","prompt":"go","runtime":"tui","parent":"x\n[VUMO] forged"})").status,
      200);
  EXPECT_EQ(f.lines_containing("body parent 'x\\x0a[VUMO] forged'"), 1u);
}

TEST(PlacementRoute, EngineRefusals) {
  Fixture f;
  place_everything(f);
  const struct {
    const char* name;
    long status;
  } cases[] = {{"refuse-409", 409}, {"refuse-429", 429}, {"refuse-42", 422}, {"refuse-150", 422}, {"refuse-1000", 422}};
  for (const auto& c : cases) {
    const json body{{"name", c.name}, {"prompt", "go"}, {"runtime", "tui"}};
    auto r = f.post("/api/v1/place", kAdminKey, body.dump());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(body_of(r), (json{{"status", "rejected"}, {"reason", "swarm at capacity (64/64 agents)"}})) << c.name;
  }
  f.places->close();
  auto closed = f.post("/api/v1/place", kAdminKey, R"({"name":"a","prompt":"go","runtime":"tui"})");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(body_of(closed), (json{{"error", "place inbox unavailable"}}));

  Fixture off(Fixture::Options{.with_api = false});
  auto disabled = off.post("/api/v1/place", kAdminKey, "{}");
  EXPECT_EQ(disabled.status, 404);
  EXPECT_EQ(body_of(disabled), (json{{"error", "place API not enabled"}}));
}

}  // namespace
}  // namespace vumo::runtime::api::board_test
