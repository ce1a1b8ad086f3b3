// POST /api/v1/grant and /api/v1/revoke against a stand-in wire drain: the
// node and holder checks, the permission strings, the holding rule (also for
// what a revoke takes away), the swapped revoke and the engine's answers.

#include <fmt/format.h>

#include <algorithm>

#include "board_test_fixture.hpp"

namespace vumo::runtime::api::board_test {
namespace {

void publish_board(Fixture& f) {
  f.api->nodes->replace({node("table-t", "tally", "Table"), node("vault-v", "vault-main", "Vault"),
                         node("agent-a", "alpha", "Agent"), node("agent-b", "bravo", "Agent"),
                         node("script-s", "sifter", "Script"), node("pipe-p", "pipe", "Pipe")});
}

void publish_grants(Fixture& f, std::vector<std::pair<GrantPair, principals::ScopeGrant>> entries) {
  GrantsMap grants;
  for (auto& [pair, scope] : entries) grants.insert_or_assign(grant_pair(pair.first, pair.second), scope);
  f.api->data->grants->replace(std::move(grants));
}

json granted(const char* status) { return json{{"status", status}, {"node", "table-t"}, {"agent", "agent-b"}}; }

// Wires in the direction named by `present` exist; every other removal or
// addition is answered as `otherwise`.
void answer_wires(Fixture& f, std::vector<std::pair<std::string, std::string>> present) {
  f.wires->set_answer([present](ApiWireRequest& r) {
    const bool found = std::find(present.begin(), present.end(), std::make_pair(r.from, r.to)) != present.end();
    if (!r.unwire || found) {
      r.reply.send({ApiWireReply::Wired{r.from, r.to, false}});
    } else {
      r.reply.send({ApiWireReply::Rejected{fmt::format("UnwireNodes {}->{}: no such wire", r.from, r.to)}});
    }
  });
}

TEST(GrantRoutes, AdminGrantsAndTheEnginesPublicationMakesItAlreadyGranted) {
  Fixture f;
  publish_board(f);
  answer_wires(f, {});
  auto first = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"bravo","perms":"data:read"})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(body_of(first), granted("granted"));

  publish_grants(f, {{{"table-t", "agent-b"}, principals::ScopeGrant::Only({principals::Scope::kDataRead})}});
  auto again = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"bravo","perms":"data:read"})");
  EXPECT_EQ(body_of(again), granted("already_granted"));
  // A different set is granted anew, and no perms at all is everything.
  auto wider = f.post("/api/v1/grant", kAdminKey, R"({"node":"table-t","agent":"agent-b","perms":" "})");
  EXPECT_EQ(body_of(wider), granted("granted"));

  f.wires->with_seen([](const std::vector<ApiWireRequest>& seen) {
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
      EXPECT_EQ(r.from, "table-t");  // resolved ids, data node first
      EXPECT_EQ(r.to, "agent-b");
      EXPECT_TRUE(r.grant);
      EXPECT_FALSE(r.unwire);
    }
    EXPECT_EQ(seen[0].value, std::optional<std::string>("data:read"));
    EXPECT_EQ(seen[1].value, std::optional<std::string>("*"));
  });
}

TEST(GrantRoutes, EngineAnswersToAGrant) {
  Fixture f;
  publish_board(f);
  f.wires->set_answer([](ApiWireRequest& r) {
    if (r.to == "agent-a") {
      r.reply.send({ApiWireReply::Unresolved{"to 'agent-a' resolves to no node"}});
    } else if (r.to == "script-s") {
      r.reply.send({ApiWireReply::NotSaved{}});
    } else {
      r.reply.send({ApiWireReply::Rejected{"grant is for access capabilities"}});
    }
  });
  auto unresolved = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"alpha"})");
  EXPECT_EQ(unresolved.status, 404);
  EXPECT_EQ(body_of(unresolved), (json{{"status", "unresolved"}, {"reason", "to 'agent-a' resolves to no node"}}));
  auto rejected = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"bravo"})");
  EXPECT_EQ(rejected.status, 422);
  EXPECT_EQ(body_of(rejected), (json{{"status", "rejected"}, {"reason", "grant is for access capabilities"}}));
  auto unsaved = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"sifter"})");
  EXPECT_EQ(unsaved.status, 503);
  EXPECT_EQ(body_of(unsaved), (json{{"error", "change not saved: the event chain could not be written"}}));
}

TEST(GrantRoutes, RevokeTriesTheSwappedDirection) {
  const struct {
    std::vector<std::pair<std::string, std::string>> present;
    long status;
    json answer;
    size_t requests;
  } cases[] = {
      {{{"table-t", "agent-b"}}, 200, granted("revoked"), 1},
      {{{"agent-b", "table-t"}}, 200, granted("revoked"), 2},
      {{}, 404, json{{"status", "nothing_to_revoke"}}, 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    publish_board(f);
    answer_wires(f, c.present);
    auto r = f.post("/api/v1/revoke", kAdminKey, R"({"node":"tally","agent":"bravo","perms":"data:read"})");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(body_of(r), c.answer);
    f.wires->with_seen([&c](const std::vector<ApiWireRequest>& seen) {
      ASSERT_EQ(seen.size(), c.requests);
      EXPECT_EQ(seen[0].from, "table-t");
      EXPECT_EQ(seen[0].to, "agent-b");
      if (seen.size() > 1) {
        EXPECT_EQ(seen[1].from, "agent-b");
        EXPECT_EQ(seen[1].to, "table-t");
      }
      for (const auto& req : seen) {
        EXPECT_TRUE(req.unwire);
        EXPECT_TRUE(req.grant);
        EXPECT_FALSE(req.value.has_value());
      }
    });
  }
}

TEST(GrantRoutes, AnAgentPassesOnOnlyWhatItHolds) {
  Fixture f;
  publish_board(f);
  answer_wires(f, {{"table-t", "agent-b"}});
  publish_grants(f, {{{"table-t", "agent-a"}, principals::ScopeGrant::Only({principals::Scope::kDataRead})}});
  const std::string cap = f.cap_token("agent-a");
  auto refused = [](const char* node) {
    return json{{"error", fmt::format("you don't hold '{}' — you can only grant capabilities you're wired to", node)}};
  };
  const struct {
    const char* path;
    const char* body;
    long status;
    const char* refused_node;
  } cases[] = {
      {"/api/v1/grant", R"({"node":"tally","agent":"bravo","perms":"data:read"})", 200, nullptr},
      {"/api/v1/grant", R"({"node":"tally","agent":"bravo","perms":"data:write"})", 403, "tally"},
      {"/api/v1/grant", R"({"node":"table-t","agent":"bravo"})", 403, "table-t"},
      {"/api/v1/grant", R"({"node":"vault-main","agent":"bravo","perms":"data:read"})", 403, "vault-main"},
      {"/api/v1/revoke", R"({"node":"tally","agent":"bravo","perms":"data:read"})", 200, nullptr},
  };
  for (const auto& c : cases) {
    auto r = f.post(c.path, cap, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << " " << r.body;
    if (c.refused_node) {
      EXPECT_EQ(body_of(r), refused(c.refused_node)) << c.body;
    }
  }
  EXPECT_EQ(f.wires->count(), 2u);

  // Naming a narrow scope does not let a narrow holder take away a wider
  // grant: what the revoke removes must be covered too.
  publish_grants(f, {{{"table-t", "agent-a"}, principals::ScopeGrant::Only({principals::Scope::kDataRead})},
                     {{"table-t", "agent-b"}, principals::ScopeGrant::All()}});
  auto strip = f.post("/api/v1/revoke", cap, R"({"node":"tally","agent":"bravo","perms":"data:read"})");
  EXPECT_EQ(strip.status, 403);
  EXPECT_EQ(body_of(strip), refused("tally"));
  EXPECT_EQ(f.wires->count(), 2u);
  publish_grants(f, {{{"table-t", "agent-a"}, principals::ScopeGrant::All()},
                     {{"table-t", "agent-b"}, principals::ScopeGrant::All()}});
  EXPECT_EQ(f.post("/api/v1/revoke", cap, R"({"node":"tally","agent":"bravo"})").status, 200);

  // Without the grants snapshot an agent holds nothing; the admin key needs none.
  Fixture bare(Fixture::Options{.with_store = false});
  publish_board(bare);
  answer_wires(bare, {});
  EXPECT_EQ(
      bare.post("/api/v1/grant", bare.cap_token("agent-a"), R"({"node":"tally","agent":"bravo","perms":"data:read"})")
          .status,
      403);
  EXPECT_EQ(bare.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"bravo","perms":"data:read"})").status,
            200);
}

TEST(GrantRoutes, NodeHolderAndPermsChecks) {
  Fixture f;
  publish_board(f);
  answer_wires(f, {});
  const struct {
    const char* body;
    long status;
    json answer;
  } cases[] = {
      {R"({"node":"tally"})", 400, {{"error", "bad request body: missing field `agent` at line 1 column 16"}}},
      {R"({"node":"   ","agent":"bravo"})", 400, {{"error", "node and agent are required"}}},
      {R"({"node":"tally","agent":""})", 400, {{"error", "node and agent are required"}}},
      {R"({"node":" tally","agent":"bravo"})", 400, {{"error", "' tally' is not a grantable node"}}},
      {R"({"node":"alpha","agent":"bravo"})",
       400,
       {{"error", "'alpha' is not a grantable node (grant a context/table/vault/graph/tool)"}}},
      {R"({"node":"tally","agent":"ghost"})", 400, {{"error", "target 'ghost' is not an agent"}}},
      {R"({"node":"tally","agent":"vault-main"})",
       400,
       {{"error", "target 'vault-main' cannot hold a grant (grant TO an agent, script or endpoint)"}}},
      {R"({"node":"tally","agent":"pipe"})",
       400,
       {{"error", "target 'pipe' cannot hold a grant (grant TO an agent, script or endpoint)"}}},
      {R"({"node":"tally","agent":"bravo","perms":"secret:read"})",
       422,
       {{"error", "bad perms: " + principals::parse_perms("secret:read").error().text()}, {"code", "grant.bad_perms"}}},
      {R"({"node":"tally","agent":"bravo","perms":"data:eat"})",
       422,
       {{"error", "bad perms: " + principals::parse_perms("data:eat").error().text()}, {"code", "grant.bad_perms"}}},
  };
  for (const char* path : {"/api/v1/grant", "/api/v1/revoke"}) {
    for (const auto& c : cases) {
      auto r = f.post(path, kAdminKey, c.body);
      EXPECT_EQ(r.status, c.status) << path << " " << c.body;
      EXPECT_EQ(body_of(r), c.answer) << path << " " << c.body;
    }
  }
  EXPECT_EQ(f.wires->count(), 0u);
  // A script holds grants too.
  EXPECT_EQ(f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"sifter"})").status, 200);
}

TEST(GrantRoutes, CallerRefusals) {
  Fixture f;
  publish_board(f);
  for (const char* path : {"/api/v1/grant", "/api/v1/revoke"}) {
    EXPECT_EQ(body_of(f.post(path, "", R"({"node":"tally","agent":"bravo"})")), (json{{"error", "unauthorized"}}));
    for (principals::Role role : {principals::Role::kOwner, principals::Role::kMember}) {
      auto r = f.post(path, f.session(principals::PrincipalKind::kUser, "user-1", role),
                      R"({"node":"tally","agent":"bravo"})");
      EXPECT_EQ(r.status, 403) << path;
      EXPECT_EQ(body_of(r).at("route"), "grant") << path;
    }
  }
  EXPECT_EQ(f.wires->count(), 0u);
  Fixture off(Fixture::Options{.with_api = false});
  auto r = off.post("/api/v1/grant", kAdminKey, "{}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_of(r), (json{{"error", "grant API not enabled"}}));
}

TEST(GrantRoutes, EngineUnreachableIsOneText) {
  Fixture f(Fixture::Options{.reply_timeout = 300ms});
  publish_board(f);
  const json unavailable{{"error", "wire channel unavailable"}};
  f.wires->set_answer([](ApiWireRequest& r) { auto gone = std::move(r.reply); });
  auto dropped = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"bravo"})");
  EXPECT_EQ(dropped.status, 500);
  EXPECT_EQ(body_of(dropped), unavailable);
  f.wires->set_answer([](ApiWireRequest&) {});
  auto silent = f.post("/api/v1/revoke", kAdminKey, R"({"node":"tally","agent":"bravo"})");
  EXPECT_EQ(silent.status, 504);
  EXPECT_EQ(body_of(silent), unavailable);
  f.wires->close();
  auto closed = f.post("/api/v1/grant", kAdminKey, R"({"node":"tally","agent":"bravo"})");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(body_of(closed), unavailable);
}

}  // namespace
}  // namespace vumo::runtime::api::board_test
