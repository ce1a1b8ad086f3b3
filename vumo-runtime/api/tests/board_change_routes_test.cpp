// The board's change routes against stand-in drains: wire and unwire, agent
// start and stop, and the loop fire, each answer table from the engine's
// replies, and what the requests carry to the engine.

#include "board_test_fixture.hpp"

namespace vumo::runtime::api::board_test {
namespace {

void publish_agents(Fixture& f) {
  f.api->nodes->replace(
      {node("agent-a", "alpha", "Agent"), node("agent-b", "bravo", "Agent"), node("table-t", "tally", "Table")});
}

TEST(BoardChangeRoutes, WireAnswersFollowTheEngineReply) {
  Fixture f;
  publish_agents(f);
  f.wires->set_answer([](ApiWireRequest& r) {
    if (r.to == "nowhere") {
      r.reply.send({ApiWireReply::Unresolved{"to 'nowhere' resolves to no node"}});
    } else if (r.to == "tally") {
      r.reply.send({ApiWireReply::Rejected{"`wire` is for flow edges"}});
    } else if (r.to == "unsaved") {
      r.reply.send({ApiWireReply::NotSaved{}});
    } else {
      r.reply.send({ApiWireReply::Wired{"agent-a", "agent-b", r.from == "ctx"}});
    }
  });
  const struct {
    const char* path;
    const char* body;
    long status;
    json answer;
  } cases[] = {
      {"/api/v1/wire",
       R"({"from":"alpha","to":"bravo"})",
       200,
       {{"status", "wired"}, {"from_id", "agent-a"}, {"to_id", "agent-b"}, {"context_injection", false}}},
      {"/api/v1/wire",
       R"(["ctx","bravo"])",
       200,
       {{"status", "wired"}, {"from_id", "agent-a"}, {"to_id", "agent-b"}, {"context_injection", true}}},
      {"/api/v1/unwire",
       R"({"from":"alpha","to":"bravo"})",
       200,
       {{"status", "unwired"}, {"from_id", "agent-a"}, {"to_id", "agent-b"}, {"context_injection", false}}},
      {"/api/v1/wire",
       R"({"from":"alpha","to":"nowhere"})",
       404,
       {{"status", "unresolved"}, {"reason", "to 'nowhere' resolves to no node"}}},
      {"/api/v1/wire",
       R"({"from":"alpha","to":"tally"})",
       422,
       {{"status", "rejected"}, {"reason", "`wire` is for flow edges"}}},
      // Drawn, but its chain commit failed: not acknowledged.
      {"/api/v1/unwire",
       R"({"from":"alpha","to":"unsaved"})",
       503,
       {{"error", "change not saved: the event chain could not be written"}}},
  };
  for (const auto& c : cases) {
    auto r = f.post(c.path, kAdminKey, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(body_of(r), c.answer) << c.path << " " << c.body;
  }
  f.wires->with_seen([](const std::vector<ApiWireRequest>& seen) {
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].from, "alpha");  // names go to the engine as given
    EXPECT_EQ(seen[0].to, "bravo");
    EXPECT_FALSE(seen[0].unwire);
    EXPECT_TRUE(seen[2].unwire);
    for (const auto& r : seen) {
      EXPECT_FALSE(r.grant);
      EXPECT_FALSE(r.value.has_value());
    }
  });
}

TEST(BoardChangeRoutes, WireRefusalsReachNoEngine) {
  Fixture f;
  publish_agents(f);
  const std::string cap = f.cap_token("agent-a");
  const struct {
    const char* path;
    std::string token;
    const char* body;
    long status;
    const char* error;
  } cases[] = {
      // The body is read before the caller is looked at.
      {"/api/v1/wire", "", "<not json>", 400, "bad request body: expected value at line 1 column 1"},
      {"/api/v1/wire", "", R"(["x"])", 400,
       "bad request body: invalid length 1, expected struct WireApiBody with 2 elements at line 1 column 5"},
      {"/api/v1/wire", "", R"({"from":"alpha","to":"bravo"})", 403, "unauthorized"},
      // An agent wires only from its own Agent node to an Agent node, and never unwires.
      {"/api/v1/unwire", cap, R"({"from":"alpha","to":"bravo"})", 403, "unauthorized"},
      {"/api/v1/wire", cap, R"({"from":"bravo","to":"alpha"})", 403, "unauthorized"},
      {"/api/v1/wire", cap, R"({"from":"alpha","to":"tally"})", 403, "unauthorized"},
      {"/api/v1/wire", f.session(principals::PrincipalKind::kUser, "user-1"), R"({"from":"alpha","to":"bravo"})", 403,
       "unauthorized"},
  };
  for (const auto& c : cases) {
    auto r = f.post(c.path, c.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(body_of(r), (json{{"error", c.error}})) << c.path << " " << c.body;
  }
  EXPECT_EQ(f.wires->count(), 0u);

  f.wires->set_answer([](ApiWireRequest& r) { r.reply.send({ApiWireReply::Wired{"agent-a", "agent-b", false}}); });
  auto own = f.post("/api/v1/wire", cap, R"({"from":"agent-a","to":"bravo"})");
  EXPECT_EQ(own.status, 200) << own.body;
}

TEST(BoardChangeRoutes, EngineUnreachable) {
  Fixture f(Fixture::Options{.reply_timeout = 300ms});
  publish_agents(f);
  // A reply moved away and dropped unanswered, then none at all.
  f.wires->set_answer([](ApiWireRequest& r) { auto gone = std::move(r.reply); });
  auto dropped = f.post("/api/v1/wire", kAdminKey, R"({"from":"a","to":"b"})");
  EXPECT_EQ(dropped.status, 500);
  EXPECT_EQ(body_of(dropped), (json{{"error", "engine dropped reply channel"}}));
  f.controls->set_answer([](ApiAgentControlRequest&) {});
  auto silent = f.post("/api/v1/agent/alpha/start", kAdminKey, "");
  EXPECT_EQ(silent.status, 504);
  EXPECT_EQ(body_of(silent), (json{{"error", "engine timed out"}}));

  f.wires->close();
  f.controls->close();
  auto closed = f.post("/api/v1/unwire", kAdminKey, R"({"from":"a","to":"b"})");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(body_of(closed), (json{{"error", "wire inbox unavailable"}}));
  auto control_closed = f.post("/api/v1/agent/alpha/stop", kAdminKey, "");
  EXPECT_EQ(control_closed.status, 503);
  EXPECT_EQ(body_of(control_closed), (json{{"error", "agent-control inbox unavailable"}}));
}

TEST(BoardChangeRoutes, AgentControlAnswers) {
  Fixture f;
  f.controls->set_answer([](ApiAgentControlRequest& r) {
    if (r.agent == "busy") {
      r.reply.send({ApiAgentControlReply::Refused{409, "no connected client available to host on"}});
    } else if (r.agent == "odd") {
      r.reply.send({ApiAgentControlReply::Refused{42, "odd status"}});
    } else if (r.agent == "early") {
      r.reply.send({ApiAgentControlReply::Refused{101, "informational"}});
    } else if (r.start) {
      r.reply.send({ApiAgentControlReply::Done{"started", "agent-a", "client:3"}});
    } else {
      r.reply.send({ApiAgentControlReply::Done{"already_stopped", "agent-a", std::nullopt}});
    }
  });
  const struct {
    const char* path;
    long status;
    json answer;
  } cases[] = {
      {"/api/v1/agent/alpha/start", 200, {{"status", "started"}, {"id", "agent-a"}, {"host", "client:3"}}},
      {"/api/v1/agent/alpha/stop", 200, {{"status", "already_stopped"}, {"id", "agent-a"}, {"host", nullptr}}},
      {"/api/v1/agent/busy/start",
       409,
       {{"status", "rejected"}, {"reason", "no connected client available to host on"}}},
      {"/api/v1/agent/odd/start", 422, {{"status", "rejected"}, {"reason", "odd status"}}},
      // An informational status is no final answer: the client would wait for one.
      {"/api/v1/agent/early/start", 422, {{"status", "rejected"}, {"reason", "informational"}}},
  };
  for (const auto& c : cases) {
    auto r = f.post(c.path, kAdminKey, "");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(body_of(r), c.answer) << c.path;
  }

  // The agent's own token acts as itself; the admin key for everyone.
  auto own = f.post("/api/v1/agent/%20alpha/stop", f.cap_token("agent-a"), "");
  EXPECT_EQ(own.status, 200);
  f.controls->with_seen([](const std::vector<ApiAgentControlRequest>& seen) {
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].agent, "alpha");
    EXPECT_TRUE(seen[0].start);
    EXPECT_FALSE(seen[0].caller.has_value());
    EXPECT_FALSE(seen[1].start);
    EXPECT_EQ(seen[5].agent, " alpha");  // untrimmed, as the path gave it
    EXPECT_EQ(seen[5].caller, std::optional<std::string>("agent-a"));
  });
}

TEST(BoardChangeRoutes, AgentControlRefusals) {
  Fixture f;
  const struct {
    const char* path;
    std::string token;
    long status;
    json answer;
  } cases[] = {
      {"/api/v1/agent/alpha/start", "", 401, {{"error", "unauthorized"}}},
      {"/api/v1/agent/alpha/start", "ept_shared", 401, {{"error", "unauthorized"}}},
      {"/api/v1/agent/%20/stop", kAdminKey, 400, {{"error", "agent id or name is required"}}},
      {"/api/v1/agent/%09%20/start", kAdminKey, 400, {{"error", "agent id or name is required"}}},
  };
  for (const auto& c : cases) {
    auto r = f.post(c.path, c.token, "");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(body_of(r), c.answer) << c.path;
  }
  for (principals::PrincipalKind kind : {principals::PrincipalKind::kUser, principals::PrincipalKind::kService}) {
    auto r = f.post("/api/v1/agent/alpha/start", f.session(kind, "user-1"), "");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(body_of(r).at("route"), "autostart");
  }
  EXPECT_EQ(f.controls->count(), 0u);

  Fixture off(Fixture::Options{.with_api = false});
  auto r = off.post("/api/v1/agent/alpha/start", kAdminKey, "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_of(r), (json{{"error", "agent-control API not enabled"}}));
  auto wire = off.post("/api/v1/wire", kAdminKey, "not json");
  EXPECT_EQ(wire.status, 404);
  EXPECT_EQ(body_of(wire), (json{{"error", "wire API not enabled"}}));
}

TEST(BoardChangeRoutes, LoopFireWithoutTheBridgeOrTheApi) {
  Fixture f;
  auto r = f.post("/api/v1/loop/loop-1/fire", kAdminKey, "");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(body_of(r), (json{{"error", "fire bridge unavailable"}}));
  Fixture off(Fixture::Options{.with_api = false});
  auto disabled = off.post("/api/v1/loop/loop-1/fire", kAdminKey, "");
  EXPECT_EQ(disabled.status, 404);
  EXPECT_EQ(body_of(disabled), (json{{"error", "api disabled"}}));
}

TEST(BoardChangeRoutes, LoopFireCredentials) {
  Fixture f(Fixture::Options{.with_loop_fire = true});
  f.fires->set_answer([](ApiLoopFireRequest& r) { r.reply.send({ApiLoopFireReply::Fired{}}); });
  const std::string user = f.session(principals::PrincipalKind::kUser, "user-1");
  const std::string mint = f.api->principals->registry
                               .issue_session(principals::Principal{principals::PrincipalKind::kUser, "user-2"},
                                              principals::Role::kMember, 60'000, principals::runtime_now_ms())
                               .first;
  const struct {
    std::map<std::string, std::string> headers;
    long status;
    const char* error;
  } cases[] = {
      {{}, 401, "missing bearer"},
      {{{"Authorization", "bearer " + std::string(kAdminKey)}}, 401, "missing bearer"},
      {{{"Authorization", "Bearer  "}}, 401, "missing bearer"},
      {{{"Authorization", "Bearer mint_" + mint}}, 403, "a mint reference proves nothing — redeem it at /cap/refresh"},
      {{{"Authorization", "Bearer ept_abc"}},
       403,
       "an endpoint token is a shared per-endpoint bearer — it acts nowhere but its own endpoint"},
      {{{"Authorization", "Bearer sess_unknown"}}, 401, "invalid or expired credential"},
      {{{"Authorization", "Bearer cap_unknown"}}, 401, "invalid or expired credential"},
      {{{"Authorization", "Bearer not-the-key"}}, 401, "unauthorized"},
  };
  for (const auto& c : cases) {
    auto r = e2e::http_request("POST", f.base + "/api/v1/loop/loop-1/fire", "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(body_of(r), (json{{"error", c.error}})) << c.error;
  }
  EXPECT_EQ(f.fires->count(), 0u);

  // A user session fires as itself; the admin key as no one.
  EXPECT_EQ(f.post("/api/v1/loop/loop-1/fire", user, "").status, 200);
  EXPECT_EQ(f.post("/api/v1/loop/loop-1/fire", kAdminKey, "").status, 200);
  f.fires->with_seen([](const std::vector<ApiLoopFireRequest>& seen) {
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caller, std::optional<std::string>("user-1"));
    EXPECT_EQ(seen[0].caller_kind, principals::PrincipalKind::kUser);
    EXPECT_FALSE(seen[0].gate);  // only agents fire over their own wires
    EXPECT_FALSE(seen[1].caller.has_value());
    EXPECT_FALSE(seen[1].gate);
  });
  // An agent's session fires only over its own fire-wires: the engine gates it.
  EXPECT_EQ(f.post("/api/v1/loop/loop-1/fire", f.session(principals::PrincipalKind::kAgent, "agent-1"), "").status,
            200);
  f.fires->with_seen([](const std::vector<ApiLoopFireRequest>& seen) {
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].caller, std::optional<std::string>("agent-1"));
    EXPECT_EQ(seen[2].caller_kind, principals::PrincipalKind::kAgent);
    EXPECT_TRUE(seen[2].gate);
  });
  // A guest's session is gated like an agent; a member's is not.
  EXPECT_EQ(f.post("/api/v1/loop/loop-1/fire",
                   f.session(principals::PrincipalKind::kUser, "guest-1", principals::Role::kGuest), "")
                .status,
            200);
  EXPECT_EQ(f.post("/api/v1/loop/loop-1/fire",
                   f.session(principals::PrincipalKind::kUser, "member-1", principals::Role::kMember), "")
                .status,
            200);
  f.fires->with_seen([](const std::vector<ApiLoopFireRequest>& seen) {
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen[3].gate);
    EXPECT_FALSE(seen[4].gate);
  });
}

TEST(BoardChangeRoutes, LoopFirePayloadsAndReplies) {
  Fixture f(Fixture::Options{.with_loop_fire = true});
  f.fires->set_answer([](ApiLoopFireRequest& r) {
    if (r.loop_id == "ghost") {
      r.reply.send({ApiLoopFireReply::NoSuchLoop{}});
    } else if (r.loop_id == "guarded") {
      r.reply.send({ApiLoopFireReply::Denied{"agent holds no fire wire to this loop"}});
    } else if (r.loop_id == "stuck") {
      r.reply.send({ApiLoopFireReply::NotFired{"FIRED but it is not on the ground"}});
    } else if (r.loop_id == "unsaved") {
      r.reply.send({ApiLoopFireReply::NotSaved{}});
    } else {
      r.reply.send({ApiLoopFireReply::Fired{}});
    }
  });
  const struct {
    const char* body;
    std::optional<std::string> payload;
  } payloads[] = {
      {"", std::nullopt},
      {R"({"payload":"x"})", "x"},
      {R"({"payload":7})", std::nullopt},
      {R"(["payload"])", std::nullopt},
      {R"("payload")", std::nullopt},
      {R"({"other":"y"})", std::nullopt},
  };
  for (const auto& c : payloads) {
    auto r = f.post("/api/v1/loop/loop-1/fire", kAdminKey, c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(body_of(r), (json{{"status", "fired"}})) << c.body;
  }
  f.fires->with_seen([&payloads](const std::vector<ApiLoopFireRequest>& seen) {
    ASSERT_EQ(seen.size(), std::size(payloads));
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].loop_id, "loop-1");
      EXPECT_EQ(seen[i].payload, payloads[i].payload) << payloads[i].body;
    }
  });

  auto bad = f.post("/api/v1/loop/loop-1/fire", kAdminKey, "{nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(body_of(bad).at("error").get<std::string>().starts_with("bad json: ")) << bad.body;
  auto ghost = f.post("/api/v1/loop/ghost/fire", kAdminKey, "");
  EXPECT_EQ(ghost.status, 404);
  EXPECT_EQ(body_of(ghost), (json{{"error", "no such loop"}}));
  auto denied = f.post("/api/v1/loop/guarded/fire", kAdminKey, "");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(body_of(denied), (json{{"error", "agent holds no fire wire to this loop"}}));
  // A fire the engine tried without placing a package is no success.
  auto stuck = f.post("/api/v1/loop/stuck/fire", kAdminKey, "");
  EXPECT_EQ(stuck.status, 409);
  EXPECT_EQ(body_of(stuck), (json{{"error", "FIRED but it is not on the ground"}}));
  auto unsaved = f.post("/api/v1/loop/unsaved/fire", kAdminKey, "");
  EXPECT_EQ(unsaved.status, 503);
  EXPECT_EQ(body_of(unsaved), (json{{"error", "change not saved: the event chain could not be written"}}));

  f.fires->close();
  auto closed = f.post("/api/v1/loop/loop-1/fire", kAdminKey, "");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(body_of(closed), (json{{"error", "engine inbox unavailable"}}));
}

}  // namespace
}  // namespace vumo::runtime::api::board_test
