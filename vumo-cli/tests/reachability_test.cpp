// The check before a resolved target's first request: moved and dead
// engines, and a refused agent credential that must fail closed.

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli::testing {
namespace {

class ReachabilityTest : public CliTest {
 protected:
  struct Checked {
    std::optional<UrlBearer> used;
    std::string diagnosis, err;
    int code = 0;
  };
  Checked check(const EngineTarget& target) {
    auto io = Console::captured();
    Cli cli{io};
    auto r = explain_unreachable(cli, target);
    Checked out;
    out.err = io.err_text();
    if (r) {
      out.used = *r;
    } else {
      out.diagnosis = r.error().diagnosis;
      out.code = r.error().code;
    }
    return out;
  }
  static EngineTarget env_target(const std::string& url, const std::string& bearer) {
    return EngineTarget{url, bearer, "JAXO_TOKEN env (agent)", {OriginKind::kEnvironment, {}}};
  }
  std::string dead_url() { return "http://127.0.0.1:" + std::to_string(dead_port()); }
};

TEST_F(ReachabilityTest, AdminKeysOfLocalAndLoginTargetsAreNotProbed) {
  const std::string dead = dead_url();
  for (auto origin : {TargetOrigin{OriginKind::kLocal, {}}, TargetOrigin{OriginKind::kLogin, "prod"}}) {
    auto r = check(EngineTarget{dead, "admin", "x", origin});
    ASSERT_TRUE(r.used);
    EXPECT_EQ(r.used->url, dead);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ReachabilityTest, MovedEngineIsReResolvedFromTheSwarmsConfig) {
  StubHttp moved;
  moved.on("GET", "/api/v1/agents", 200, R"({"agents":[]})");
  const std::string dead = dead_url();
  env.set("VUMO_DATA_DIR", dir.path().string());
  local_engine(moved.port(), "admin");
  auto r = check(env_target(dead, "cap_agent"));
  ASSERT_TRUE(r.used) << r.diagnosis;
  EXPECT_EQ(r.used->url, moved.url());
  EXPECT_EQ(r.used->bearer, "cap_agent");
  EXPECT_EQ(r.err, "Notice: the swarm with data dir " + dir.path().string() + "'s engine address MOVED (" + dead +
                       " → " + moved.url() +
                       "); re-resolved from its config.toml and continuing. This session's environment still "
                       "holds the old address.\n");
}

// The swarm's engine records where it listens; that beats its config.toml
// and the session's VUMO_WEBHOOK_BIND, both of which name a stale address.
TEST_F(ReachabilityTest, MovedEngineIsReResolvedFromWhereItListens) {
  StubHttp moved, stale;
  moved.on("GET", "/api/v1/agents", 200, R"({"agents":[]})");
  stale.on("GET", "/api/v1/agents", 200, R"({"agents":[]})");
  const std::string dead = dead_url();
  env.set("VUMO_DATA_DIR", dir.path().string());
  env.set("VUMO_WEBHOOK_BIND", "127.0.0.1:" + std::to_string(stale.port()));
  local_engine(stale.port(), "admin");
  listening_engine(moved.port());
  auto r = check(env_target(dead, "cap_agent"));
  ASSERT_TRUE(r.used) << r.diagnosis;
  EXPECT_EQ(r.used->url, moved.url());
  EXPECT_EQ(r.err, "Notice: the swarm with data dir " + dir.path().string() + "'s engine address MOVED (" + dead +
                       " → " + moved.url() +
                       "); re-resolved from its engine-listen.toml and continuing. This session's environment "
                       "still holds the old address.\n");
  EXPECT_TRUE(stale.seen("GET", "/api/v1/agents").empty());
}

TEST_F(ReachabilityTest, NothingListeningAnywhere) {
  const std::string dead = dead_url();
  const std::string other = dead_url();
  env.set("VUMO_DATA_DIR", dir.path().string());
  const std::string label = "the swarm with data dir " + dir.path().string();
  const std::string tail =
      "\nNothing is listening at either address. Start this swarm's engine (open the swarm in the JAXO app, or "
      "`jaxo dev`), then retry.\nNote: other local swarms' engines may be running on other ports — those are "
      "DIFFERENT swarms with their own data dirs and their own api_keys, and this CLI will not silently use one "
      "of them.";
  struct Case {
    std::string config_url, note;
  } cases[] = {
      {other, "\n  re-resolved from that swarm's config.toml:         " + other},
      {dead, "\n  re-resolved from that swarm's config.toml:         " + dead +
                 "  (same address — config.toml has nothing newer to offer)"},
  };
  for (const auto& c : cases) {
    write("config.toml", "webhook_bind = \"" + c.config_url.substr(7) + "\"\n");
    auto r = check(env_target(dead, "cap_agent"));
    EXPECT_FALSE(r.used);
    EXPECT_EQ(r.diagnosis, "the engine for " + label +
                               " does not appear to be RUNNING.\n  tried (inherited from this session's "
                               "environment): " +
                               dead + c.note + tail);
  }
  write("config.toml", "");
  auto none = check(env_target(dead, "cap_agent"));
  EXPECT_EQ(none.diagnosis,
            "could not reach a JAXO engine for " + label +
                ".\n  tried (inherited from this session's environment): " + dead +
                "\nThere is no config.toml this target can be attributed to: " + (dir.path() / "config.toml").string() +
                " records no webhook_bind (has an engine ever started with this data dir?).\nSet "
                "VUMO_DATA_DIR to the target swarm's data dir, or restart this agent session — a "
                "session's environment is baked in at spawn and cannot be refreshed in-process.");
}

TEST_F(ReachabilityTest, UnidentifiedSwarmAndLoginTargetAreNotReResolved) {
  const std::string dead = dead_url();
  local_engine(dead_port(), "admin");  // the default data dir: must not be used
  auto r = check(env_target(dead, "cap_agent"));
  EXPECT_TRUE(r.diagnosis.starts_with(
      "could not reach a JAXO engine for this session's swarm (unidentified — VUMO_DATA_DIR is not set).\n"))
      << r.diagnosis;
  EXPECT_NE(r.diagnosis.find("VUMO_DATA_DIR is not set, and this machine can run several local swarms"),
            std::string::npos);

  auto login = check(EngineTarget{dead, "cap_agent", "l", {OriginKind::kLogin, "prod"}});
  EXPECT_EQ(login.diagnosis,
            "could not reach the swarm you are logged in to: 'prod' at " + dead +
                ".\nRefusing to silently fall back to your LOCAL engine — you would keep working against a "
                "different swarm than the one you think you are on.\nRun `jaxo logout` to use the local engine, or "
                "`jaxo login` to point at a reachable swarm.");
}

TEST_F(ReachabilityTest, RefusedAgentTokenFailsClosedUnlessBreakGlass) {
  StubHttp engine;
  engine.on("GET", "/api/v1/agents", 401, R"({"error":"unauthorized"})");
  env.set("VUMO_DATA_DIR", dir.path().string());
  env.set("JAXO_TOKEN", "cap_bogus");
  local_engine(engine.port(), "admin-key");
  const std::string label = "the swarm with data dir " + dir.path().string();

  struct Case {
    std::optional<std::string> break_glass;
    bool closed;
  } cases[] = {{std::nullopt, true}, {"0", true}, {"yes", false}, {" TRUE ", false}, {"1", false}};
  for (const auto& c : cases) {
    if (c.break_glass) {
      env.set("JAXO_BREAK_GLASS", *c.break_glass);
    } else {
      env.unset("JAXO_BREAK_GLASS");
    }
    auto r = check(env_target(engine.url(), "cap_bogus"));
    if (c.closed) {
      EXPECT_FALSE(r.used);
      EXPECT_EQ(r.code, kExitNoAccess);  // a refusal, not an engine that is not there
      EXPECT_EQ(r.diagnosis,
                "the engine at " + engine.url() +
                    " REFUSED this session's token, and this CLI FAILS CLOSED — it will NOT silently fall back to " +
                    label +
                    "'s admin `api_key` (doing so would run every call as ROOT and unattributed). (The refused "
                    "token came from this session's environment, so it cannot be refreshed in-process.)\nRecover "
                    "by re-authenticating: run `jaxo logout` and continue, or re-mint this agent's token — a "
                    "long-lived session's env token is baked in at spawn and cannot refresh in-process.\nDeliberate "
                    "override: set `JAXO_BREAK_GLASS=1` to run THIS call as the admin key (ROOT, unattributed); it "
                    "is announced loudly, never silently.");
    } else {
      ASSERT_TRUE(r.used);
      EXPECT_EQ(r.used->bearer, "admin-key");
      EXPECT_TRUE(r.err.starts_with("BREAK-GLASS: the engine at " + engine.url() +
                                    " refused this session's token and JAXO_BREAK_GLASS is set"))
          << r.err;
    }
  }
}

TEST_F(ReachabilityTest, RefusedTokenIsRefreshedSilentlyThroughTheMint) {
  StubHttp engine;
  engine.on("GET", "/api/v1/agents", 401, "");
  engine.on("POST", "/api/v1/cap/refresh", 200, R"({"access_token":"cap_fresh"})");
  env.set("JAXO_MINT", "mint");
  auto r = check(env_target(engine.url(), "cap_stale"));
  ASSERT_TRUE(r.used);
  EXPECT_EQ(r.used->bearer, "cap_fresh");
  EXPECT_EQ(r.err, "");
}

TEST_F(ReachabilityTest, RefusedWithoutAnAdminKeyKeepsTheBearerAndSaysSo) {
  StubHttp engine;
  engine.on("GET", "/api/v1/agents", 403, "");
  auto r = check(env_target(engine.url(), "cap_x"));
  ASSERT_TRUE(r.used);
  EXPECT_EQ(r.used->bearer, "cap_x");
  EXPECT_TRUE(r.err.starts_with("the engine REFUSED this session's credential (not retrying"));
  EXPECT_NE(r.err.find("  engine reached at:        " + engine.url() + "\n"), std::string::npos);
}

TEST_F(ReachabilityTest, ReachableTargetEndsWithTheDiagnosisAndBuildLine) {
  const std::string dead = dead_url();
  auto io = Console::captured();
  Cli cli{io};
  auto r = reachable_target(cli, env_target(dead, "cap_x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 1);
  EXPECT_TRUE(io.err_text().starts_with("Error: could not reach a JAXO engine for this session's swarm"));
  EXPECT_NE(io.err_text().find("\n  vumo-cli build: " + build_info() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace vumo::cli::testing
