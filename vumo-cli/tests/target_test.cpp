// Which engine and which credential: resolution order, the login file and
// swarm registry, the local engine, agent bearers and the session-token cache.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli::testing {
namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class TargetTest : public CliTest {
 protected:
  struct Resolved {
    int exit = -1;  // -1: resolved (or local mode)
    std::optional<EngineTarget> target;
    std::string err;
  };
  Resolved resolve() {
    auto io = Console::captured();
    Cli cli{io};
    auto r = resolve_target(cli);
    Resolved out;
    out.err = io.err_text();
    if (!r) {
      out.exit = r.error().code;
    } else {
      out.target = *r;
    }
    return out;
  }
  std::string cache_path(const std::string& mint) {
    return (dir.path() / "agent-session" / (base::sha256_hex(mint).substr(0, 16) + ".toml")).string();
  }
};

TEST_F(TargetTest, EnvironmentTargetTakesTheAgentTokenFirst) {
  env.set("VUMO_ENGINE_URL", "https://box.example//");
  env.set("JAXO_TOKEN", " cap_tok ");
  env.set("VUMO_API_KEY", "admin");
  auto r = resolve();
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->url, "https://box.example");
  EXPECT_EQ(r.target->bearer, "cap_tok");
  EXPECT_EQ(r.target->label, "JAXO_TOKEN env (agent)");
  EXPECT_EQ(r.target->origin.kind, OriginKind::kEnvironment);

  env.unset("JAXO_TOKEN");
  env.set("JAXO_API_KEY", "   ");
  env.set("VUMO_API_KEY", " admin ");
  r = resolve();
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->bearer, "admin");
  EXPECT_EQ(r.target->label, "VUMO_ENGINE_URL env");

  env.unset("VUMO_API_KEY");
  r = resolve();
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,
            "Error: VUMO_ENGINE_URL is set but no bearer is available.\nSet JAXO_TOKEN (an agent's minted cap "
            "token) or VUMO_API_KEY (the engine's config.toml `api_key`).\n");
}

TEST_F(TargetTest, PlainHttpOffMachineIsRefusedBeforeAnyRequest) {
  const std::string refusal =
      "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine "
      "off this machine.\n";
  env.set("VUMO_ENGINE_URL", "http://192.0.2.1:7777/");
  env.set("VUMO_API_KEY", "admin");
  auto r = resolve();
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, refusal);

  env.unset("VUMO_ENGINE_URL");
  env.set("JAXO_ENGINE_URL", "http://192.0.2.1:7777");
  env.set("JAXO_MINT", "mint-secret");  // would mint (a request) if the address were accepted
  r = resolve();
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, refusal);

  env.unset("JAXO_ENGINE_URL");
  write("cli-target.toml", "url = \"http://192.0.2.1:7777\"\napi_key = \"k\"\n");
  r = resolve();
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, refusal);

  write("cli-target.toml", "swarm = \"prod\"\n");
  write("swarms.toml", "[[swarm]]\nname = \"prod\"\nurl = \"http://192.0.2.1:7777\"\napi_key = \"k\"\n");
  r = resolve();
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, refusal);
}

TEST_F(TargetTest, BodyUrlNeedsAnAgentBearerElseTheLoginFileDecides) {
  env.set("JAXO_ENGINE_URL", " http://127.0.0.1:9/ ");
  auto r = resolve();
  EXPECT_EQ(r.exit, -1);
  EXPECT_FALSE(r.target);

  write("cli-target.toml", "url = \"https://a.example/\"\napi_key = \"cap_login\"\nswarm = \"prod\"\n");
  r = resolve();
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->url, "https://a.example");
  EXPECT_EQ(r.target->label, "vumo-cli login --token (https://a.example/)");
  EXPECT_EQ(r.target->origin.kind, OriginKind::kLogin);
  EXPECT_EQ(r.target->origin.login, "https://a.example/");

  env.set("JAXO_TOKEN", "cap_body");
  r = resolve();
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->url, "http://127.0.0.1:9");
  EXPECT_EQ(r.target->bearer, "cap_body");
  EXPECT_EQ(r.target->label, "JAXO_ENGINE_URL env, JAXO_TOKEN env (agent body)");
}

TEST_F(TargetTest, LoginFileAndSwarmRegistry) {
  struct Case {
    std::string login, swarms;
    int exit;
    std::string url, bearer, label, err;
  } cases[] = {
      {"url = \"https://x.example\"\napi_key = \"key\"\n", "", -1, "https://x.example", "key",
       "vumo-cli login (https://x.example)", ""},
      {"swarm = \"prod\"\n", "[[swarm]]\nname = \"prod\"\nurl = \"https://p.example/\"\napi_key = \"pk\"\n", -1,
       "https://p.example", "pk", "vumo-cli login prod", ""},
      {"swarm = \"prod\"\n", "[[swarm]]\nname = \"prod\"\nkind = 'local'\nurl = \"https://p.example\"\n", -1, "", "",
       "", ""},
      {"swarm = \"gone\"\n", "[[swarm]]\nname = \"prod\"\n", -1, "", "", "",
       "Warning: logged-in swarm 'gone' is no longer in swarms.toml; using the local engine. Run `vumo-cli "
       "logout` to clear.\n"},
      {"swarm = \"prod\"\n", "[[swarm]]\nname = \"prod\"\napi_key = \"pk\"\n", 1, "", "", "",
       "Error: logged-in swarm 'prod' has no url in swarms.toml.\n"},
      {"swarm = \"prod\"\n", "[[swarm]]\nname = \"prod\"\nurl = \"https://p.example\"\napi_key = \"\"\n", 1, "", "", "",
       "Error: logged-in swarm 'prod' has no api_key in swarms.toml.\nRe-login with the key: vumo-cli login "
       "--url https://p.example --key <key>\n"},
      {"this is [not toml", "", -1, "", "", "", ""},
      // A damaged registry is said to be one: no quiet turn to the local engine.
      {"swarm = \"prod\"\n", "broken [[", 1, "", "", "",
       "Error: logged-in swarm 'prod': could not read " + (dir.path() / "swarms.toml").string() +
           ": Error while parsing key-value pair: expected '=', saw '[' (line 1, column 8); no copy of it was kept "
           "and the file is left as it is: repair it, or move it aside.\n"},
  };
  for (const auto& c : cases) {
    write("cli-target.toml", c.login);
    write("swarms.toml", c.swarms);
    auto r = resolve();
    EXPECT_EQ(r.exit, c.exit) << c.login << c.swarms;
    EXPECT_EQ(r.err, c.err) << c.login << c.swarms;
    if (c.url.empty()) {
      EXPECT_FALSE(r.target) << c.login;
    } else {
      ASSERT_TRUE(r.target) << c.login;
      EXPECT_EQ(r.target->url, c.url);
      EXPECT_EQ(r.target->bearer, c.bearer);
      EXPECT_EQ(r.target->label, c.label);
    }
  }
}

class LocalTargetTest : public TargetTest {
 protected:
  // local_engine_target's target, or nothing; what it said goes to `err`.
  std::optional<EngineTarget> local(std::string* err) {
    auto io = Console::captured();
    Cli cli{io};
    auto t = local_engine_target(cli);
    *err = io.err_text();
    return t ? std::optional<EngineTarget>(*t) : std::nullopt;
  }
  StubHttp engine;
};

TEST_F(LocalTargetTest, LocalEngineFromConfigWithItsWarnings) {
  std::string err;
  write("config.toml", "");
  EXPECT_FALSE(local(&err));
  EXPECT_EQ(err, "Error: no API key for the local engine.\nStart the engine once so it writes `api_key` to " +
                     (dir.path() / "config.toml").string() + ", or run `vumo-cli login`.\n");

  env.set("VUMO_API_KEY", "envkey");
  write("config.toml", "webhook_bind = \"127.0.0.1:" + std::to_string(engine.port()) + "\"\n");
  auto t = local(&err);
  ASSERT_TRUE(t) << err;
  EXPECT_EQ(t->url, engine.url());
  EXPECT_EQ(t->bearer, "envkey");
  EXPECT_EQ(err,
            "Warning: using VUMO_API_KEY for the local engine (" + engine.url() + ") — no config.toml key found.\n");

  write("config.toml", "webhook_bind = \"127.0.0.1:" + std::to_string(engine.port()) + "/\"\napi_key = \"cfgkey\"\n");
  t = local(&err);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->url, engine.url());
  EXPECT_EQ(t->bearer, "cfgkey");
  EXPECT_TRUE(err.starts_with("Warning: VUMO_API_KEY is set without VUMO_ENGINE_URL")) << err;

  env.set("JAXO_TOKEN", "cap_agent");
  t = local(&err);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bearer, "cap_agent");
  EXPECT_EQ(err, "");
  // Only the engine's health was asked, without a credential.
  for (const auto& seen : engine.seen()) {
    EXPECT_EQ(seen.path, "/healthz");
    EXPECT_EQ(seen.headers.count("authorization"), 0u);
  }
}

// Where the engine of this data directory listens now beats where
// config.toml says it should; a record that is not live counts as none.
TEST_F(LocalTargetTest, TheLiveListenRecordBeatsConfigToml) {
  StubHttp stale;
  local_engine(stale.port(), "cfgkey-1");
  const std::string live = "webhook_bind = \"127.0.0.1:" + std::to_string(engine.port()) + "\"\n";
  const std::string pid = "pid = " + std::to_string(::getpid()) + "\n";
  struct Case {
    std::string record;
    std::string url;
  } cases[] = {
      {pid + live, engine.url()},
      {pid + "webhook_bind = \"0.0.0.0:" + std::to_string(engine.port()) + "\"\nengine_bind = \"0.0.0.0:5000\"\n",
       engine.url()},
      {pid + "webhook_bind = \"127.0.0.1:" + std::to_string(dead_port()) + "\"\n", stale.url()},  // nothing answers
      {"pid = 2147483646\n" + live, stale.url()},                                                 // no such process
      {"pid = \"" + std::to_string(::getpid()) + "\"\n" + live, stale.url()},
      {pid, stale.url()},
      {pid + live + "[[[", stale.url()},
  };
  for (const auto& c : cases) {
    write("engine-listen.toml", c.record);
    std::string err;
    auto t = local(&err);
    ASSERT_TRUE(t) << c.record << err;
    EXPECT_EQ(t->url, c.url) << c.record;
    EXPECT_EQ(t->bearer, "cfgkey-1");
    EXPECT_EQ(err, "");
  }
  // whoami names the engine it reached.
  engine.on("GET", "/api/v1/me", 200, R"({"principal_kind":"operator"})");
  write("engine-listen.toml", pid + live);
  auto who = run({"whoami"});
  EXPECT_EQ(who.code, 0) << who.err;
  EXPECT_EQ(who.out, "principal: operator (token-proven)\nswarm:     local engine " + engine.url() +
                         "  (key cfgkey…, via config.toml)\n");
  EXPECT_TRUE(stale.seen("GET", "/api/v1/me").empty());
}

TEST_F(LocalTargetTest, NothingAnsweringIsSaidWithTheDataDirectoryAndTheAddress) {
  const std::string dead = "127.0.0.1:" + std::to_string(dead_port());
  write("config.toml", "webhook_bind = \"" + dead + "\"\napi_key = \"cfgkey\"\n");
  write("engine-listen.toml", "pid = 2147483646\nwebhook_bind = \"127.0.0.1:" + std::to_string(engine.port()) + "\"\n");
  const std::string record = (dir.path() / "engine-listen.toml").string();
  std::string err;
  EXPECT_FALSE(local(&err));
  EXPECT_EQ(err, "Error: no engine answers at http://" + dead + " for the data directory " + dir.path().string() +
                     ".\n  " + record + " names no running engine, so the address is config.toml's webhook_bind.\n" +
                     "Start that data directory's engine (`vumo-cli dev`), or set JAXO_DATA_DIR to the data directory "
                     "of the engine you mean.\n");
  EXPECT_TRUE(engine.seen().empty());
}

TEST_F(TargetTest, CachedTokenMustOutliveThirtySeconds) {
  env.set("JAXO_MINT", "mint-secret");
  env.set("JAXO_TOKEN", "cap_env");
  std::filesystem::create_directories(dir.path() / "agent-session");
  struct Case {
    std::string text;
    std::string want_source;
  } cases[] = {
      {"access_token = \"cap_cached\"\nexpires_at_ms = " + std::to_string(now_ms() + 31000) + "\n",
       "agent token cache"},
      {"access_token = \"cap_cached\"\nexpires_at_ms = " + std::to_string(now_ms() + 20000) + "\n", "JAXO_TOKEN env"},
      {"access_token = \"sess_cached\"\nexpires_at_ms = " + std::to_string(now_ms() + 600000) + "\n", "JAXO_TOKEN env"},
      {"access_token = \"cap_cached\"\nexpires_at_ms = \"later\"\n", "JAXO_TOKEN env"},
      {"not toml [", "JAXO_TOKEN env"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(vumo::testing::write_text_file(cache_path("mint-secret"), c.text));
    auto bearer = agent_bearer("http://127.0.0.1:9");
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->source, c.want_source) << c.text;
    EXPECT_EQ(bearer->token, c.want_source == "agent token cache" ? "cap_cached" : "cap_env");
  }
}

TEST_F(TargetTest, SilentMintWritesAPrivateCache) {
  StubHttp engine;
  engine.on("POST", "/api/v1/cap/refresh", 200, R"({"access_token":"cap_fresh\"q","expires_in_ms":5000000})");
  env.set("JAXO_MINT", "mint-secret");
  const int64_t before = now_ms();
  auto bearer = agent_bearer(engine.url());
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->token, "cap_fresh\"q");
  EXPECT_EQ(bearer->source, "silent mint");
  auto seen = engine.seen("POST", "/api/v1/cap/refresh");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer mint-secret");
  EXPECT_EQ(seen[0].body, "");

  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "agent-session").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(cache_path("mint-secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The lifetime is capped at 15 minutes, and the cached token is used next.
  auto cached = cached_session_token("mint-secret", before + 900000 - 31000);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, "cap_fresh\"q");
  EXPECT_FALSE(cached_session_token("mint-secret", now_ms() + 900000));
  EXPECT_EQ(agent_bearer(engine.url())->source, "agent token cache");
  EXPECT_EQ(engine.seen("POST", "/api/v1/cap/refresh").size(), 1u);
}

TEST_F(TargetTest, MintOutcomes) {
  StubHttp engine;
  env.set("JAXO_MINT", "mint-secret");
  struct Case {
    int status;
    std::string body;
    MintOutcome want;
  } cases[] = {
      {404, "", MintOutcome::kNotAvailable},
      {500, "", MintOutcome::kFailed},
      {200, R"({"access_token":"sess_x"})", MintOutcome::kFailed},
      {200, "garbage", MintOutcome::kFailed},
      {200, R"({"access_token":"cap_ok","expires_in_ms":-5})", MintOutcome::kMinted},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.path() / "agent-session");
    engine.on("POST", "/api/v1/cap/refresh", c.status, c.body);
    EXPECT_EQ(mint_session_token(engine.url()).outcome, c.want) << c.status << c.body;
    EXPECT_EQ(std::filesystem::exists(cache_path("mint-secret")), c.want == MintOutcome::kMinted) << c.body;
  }
  // A negative lifetime counts as absent: one minute.
  auto cached = cached_session_token("mint-secret", now_ms());
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached_session_token("mint-secret", now_ms() + 31000));
  env.unset("JAXO_MINT");
  EXPECT_EQ(mint_session_token(engine.url()).outcome, MintOutcome::kNotAvailable);
}

TEST_F(TargetTest, SharedFallbackFolderMustBeOursAndPrivate) {
  vumo::testing::TempDir tmp;
  const auto mine = tmp.path() / "jaxo";
  EXPECT_TRUE(private_fallback_dir(mine));  // missing: fine
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  EXPECT_TRUE(private_fallback_dir(mine));
  ::chmod(mine.c_str(), 0777);
  auto wide = private_fallback_dir(mine);
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("refusing the fallback data directory"), std::string::npos);
  ::chmod(mine.c_str(), 0700);
  const auto link = tmp.path() / "link";
  std::filesystem::create_directory_symlink(mine, link);
  EXPECT_FALSE(private_fallback_dir(link));
}

}  // namespace
}  // namespace vumo::cli::testing
