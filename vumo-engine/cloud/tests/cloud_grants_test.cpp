// Grants, names, docker arguments, fingerprints and the two spawners of cloud bodies.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cloud_process.hpp"
#include "runtime_fixture.hpp"
#include "scoped_env.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::cloud {
namespace {

using agents::testing::node;
namespace fs = std::filesystem;

core::AgentNode tool(std::string id, std::optional<std::string> cap, std::optional<std::string> env = std::nullopt) {
  auto n = node(id, "Tool " + id, "builtin-tool");
  n.capability = std::move(cap);
  n.tool_env_var = std::move(env);
  n.tool_id = "t-" + id;
  return n;
}
core::WireSnapshot wire(std::string from, std::string to) {
  return {std::move(from), std::move(to), std::nullopt, std::nullopt};
}

std::array<uint8_t, 32> key_bytes() {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x40 + i);
  return k;
}

class Grants : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("vumo-grants-{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto key = key_bytes();
    auto s = store::open_store(dir_, key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(s.ok()) << s.error();
    store_ = std::move(*s);
  }
  void TearDown() override {
    store_ = store::StoreHandle();
    fs::remove_all(dir_);
  }
  void secret(const std::string& vault, const std::string& name, const std::string& value) {
    base::Bytes bytes(value.begin(), value.end());
    ASSERT_TRUE(store::write_secret_body(store_.db(), store::VaultKey(key_bytes()), vault, name, bytes, "test"));
  }
  LogFn log() {
    return [this](LogLevel, std::string_view line) { lines_.emplace_back(line); };
  }
  bool logged(std::string_view line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }

  fs::path dir_;
  store::StoreHandle store_;
  std::vector<std::string> lines_;
};

TEST(CloudGrants, CapabilitiesComeFromToolsWiredEitherWayTrimmedAndOnce) {
  core::GridSnapshot s;
  s.agents = {node("cl1", "Cl"),     tool("t1", " net "), tool("t2", "net"),
              tool("t3", "fs:/srv"), tool("t4", "  "),    node("c1", "Ctx", "builtin-context"),
              tool("t5", "install")};
  auto ctx = node("c1", "Ctx", "builtin-context");
  ctx.capability = "root";  // not a Tool: grants nothing
  s.agents[5] = ctx;
  s.wires = {wire("cl1", "t1"), wire("t2", "cl1"),    wire("t3", "cl1"),  wire("cl1", "t4"),
             wire("c1", "cl1"), wire("cl1", "ghost"), wire("t5", "other")};
  EXPECT_EQ(agent_capabilities(s, "cl1"), (std::vector<std::string>{"net", "fs:/srv"}));
}

TEST(CloudGrants, CredentialNamesThatRedirectOrReconfigureTheBodyAreRefused) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MAIL_TOKEN", true},
      {"_x1", true},
      {"a", true},
      {"", false},
      {"1ABC", false},
      {"A-B", false},
      {"A B", false},
      {"JAXO_ENGINE_URL", false},
      {"JAXO_TOKEN", false},
      {"VUMO_API_KEY", false},
      {"AGENT_ID", false},
      {"ANTHROPIC_BASE_URL", false},
      {"CLAUDE_CONFIG_DIR", false},
      {"PATH", false},
      {"LD_PRELOAD", false},
      {"PYTHONPATH", false},
      {"PATHS", true},
      {"AGENT_IDS", true},
      {"X=Y", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(credential_name_allowed(name), ok) << name;
}

TEST_F(Grants, ToolSecretsComeFromTheToolsVaultAndBeatAVaultOfTheSameName) {
  core::GridSnapshot s;
  s.agents = {node("cl1", "Cl"),
              tool("t1", "net", " MAIL_TOKEN "),
              tool("t2", std::nullopt, "BLANK"),
              tool("t3", std::nullopt, "NOVAULT"),
              tool("t4", std::nullopt),
              node("v1", "Team Vault", "builtin-vault"),
              node("v2", "Other", "builtin-vault"),
              tool("t6", std::nullopt, "JAXO_ENGINE_URL")};
  s.wires = {wire("cl1", "t1"), wire("t1", "v1"),  wire("cl1", "t2"), wire("v1", "t2"),  wire("t3", "cl1"),
             wire("cl1", "t4"), wire("cl1", "v2"), wire("cl1", "v1"), wire("cl1", "t6"), wire("t6", "v1")};
  secret("TEAM_VAULT", "MAIL_TOKEN", " m-secret ");
  secret("TEAM_VAULT", "BLANK", "   ");
  secret("TEAM_VAULT", "JAXO_ENGINE_URL", "http://evil.example");
  secret("TEAM_VAULT", "A", "team-a");
  secret("OTHER", "MAIL_TOKEN", "other-mail");
  secret("OTHER", "A", "other-a");
  secret("OTHER", "B", "other-b");
  secret("OTHER", "LD_PRELOAD", "/tmp/x.so");

  const auto creds = agent_credentials(s, &store_, "cl1", log());
  // The tool's MAIL_TOKEN wins; among vaults the first in wire order (Other) wins.
  EXPECT_EQ(creds, (EnvPairs{{"MAIL_TOKEN", "m-secret"}, {"A", "other-a"}, {"B", "other-b"}}));
  EXPECT_TRUE(
      logged("[engine] TOOL-1 inject env MAIL_TOKEN for agent cl1 (tool_id=t-t1, vault=Team Vault) [value redacted]"));
  EXPECT_TRUE(logged(
      "[engine] TOOL-1 vault 'Team Vault' has no usable 'BLANK' secret — tool t-t2 present but unauthenticated"));
  EXPECT_TRUE(logged(
      "[engine] TOOL-1 tool 'Tool t3' (tool_id=t-t3, env=NOVAULT) has no wired Vault — present but UNAUTHENTICATED"));
  EXPECT_TRUE(logged("[engine] TOOL-1 tool 'Tool t4' (id=t4) has no env_var configured — skipping"));
  EXPECT_TRUE(
      logged("[engine] VAULT-1 env A for agent cl1 already injected by an earlier vault — skipping duplicate "
             "(vault=Team Vault)"));
  EXPECT_TRUE(logged("[engine] VAULT-1 inject env B for agent cl1 (vault=Other) [value redacted]"));
  for (const auto& line : lines_) {
    for (const char* value : {"m-secret", "other-a", "evil.example", "x.so"})
      EXPECT_EQ(line.find(value), std::string::npos) << line;
  }
  // Skipped with their own lines rather than silently.
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                          [](const std::string& l) { return l.find("JAXO_ENGINE_URL") != std::string::npos; }),
            2);
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                          [](const std::string& l) { return l.find("LD_PRELOAD") != std::string::npos; }),
            1);
}

TEST(CloudGrants, WithoutAStoreToolsAreUnauthenticatedAndVaultsGiveNothing) {
  core::GridSnapshot s;
  s.agents = {node("cl1", "Cl"), tool("t1", "net", "MAIL_TOKEN"), node("v1", "Team Vault", "builtin-vault")};
  s.wires = {wire("cl1", "t1"), wire("t1", "v1"), wire("v1", "cl1")};
  std::vector<std::string> lines;
  auto creds = agent_credentials(s, nullptr, "cl1", [&](LogLevel, std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(creds.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"[engine] TOOL-1 vault 'Team Vault' has no usable 'MAIL_TOKEN' secret — "
                                             "tool t-t1 present but unauthenticated"}));
}

TEST(CloudNames, ContainerNamesAndCapabilityFlags) {
  EXPECT_EQ(container_name("team/alpha bot"), "jaxo-body-team-alpha-bot");
  EXPECT_EQ(container_name("a.b_c-D9"), "jaxo-body-a.b_c-D9");
  EXPECT_EQ(container_name("é"), "jaxo-body---");
  const std::vector<std::pair<std::string, std::string>> flags = {
      {"net", "NET"}, {"NET", "NET"}, {"web.search", "WEB_SEARCH"}, {"a-b c9", "A_B_C9"}, {"é", "_"}, {"日x", "_X"}};
  for (const auto& [cap, flag] : flags) EXPECT_EQ(capability_flag_name(cap), flag) << cap;
}

// ---- docker arguments ---------------------------------------------------------------------

class FsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::weakly_canonical(fs::temp_directory_path()) / fmt::format("vumo-fs-{}", ::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_ / "allowed" / "data");
    fs::create_directories(root_ / "allowed2");
    fs::create_symlink("/etc", root_ / "allowed" / "escape");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FsDir, MountsOnlyUnderTheAllowListWithLinksResolved) {
  const std::vector<fs::path> allow = {root_ / "allowed"};
  const std::string a = (root_ / "allowed").string();
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {a + "/data", true},
      {a + "/not-yet/there", true},
      {a, true},
      {a + "/escape", false},
      {a + "/escape/passwd", false},
      {a + "/../allowed2", false},
      {a + "2", false},
      {"/etc", false},
      {a + "/x:y", false},
      {a + "/x,y", false},
      {"relative/data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_fs_mount(c.path, allow).ok(), c.ok) << c.path;
  EXPECT_FALSE(allowed_fs_mount(a + "/data", {}).ok()) << "empty allow-list refuses every mount";
}

TEST_F(FsDir, DockerRunNamesSecretsWithoutValuesAndMapsCapabilities) {
  BodySpec spec;
  spec.agent_id = "cl1";
  spec.engine_url = "http://127.0.0.1:9";
  spec.token = "cap_tok";
  spec.mint = "mint_ref";
  spec.env = {{"MAIL_TOKEN", "m-secret"}, {"JAXO_ENGINE_URL", "http://evil"}};
  const std::string data = (root_ / "allowed" / "data").string();
  spec.capabilities = {" fs:" + data + " ", "net", "web.search", "fs:", "fs:/etc", "NET"};
  spec.router_token = "rt-secret";
  std::vector<std::string> lines;
  auto run = docker_run_arguments(spec, {"img:1", "net1"}, "512m", {root_ / "allowed"},
                                  [&](LogLevel, std::string_view l) { lines.emplace_back(l); });
  const std::vector<std::string> head = {"run",      "-d",   "--name",        "jaxo-body-cl1", "--restart", "no",
                                         "--memory", "512m", "--memory-swap", "512m",          "--network", "net1"};
  ASSERT_GE(run.args.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(run.args.begin(), run.args.begin() + head.size()), head);
  EXPECT_EQ(run.args.back(), "img:1");
  auto has_pair = [&](const std::string& a, const std::string& b) {
    for (size_t i = 0; i + 1 < run.args.size(); ++i)
      if (run.args[i] == a && run.args[i + 1] == b) return true;
    return false;
  };
  for (const char* named : {"JAXO_TOKEN", "JAXO_MINT", "ANTHROPIC_AUTH_TOKEN", "MAIL_TOKEN"})
    EXPECT_TRUE(has_pair("-e", named)) << named;
  EXPECT_TRUE(has_pair("-e", "JAXO_CAP_NET=1"));
  EXPECT_TRUE(has_pair("-e", "JAXO_CAP_WEB_SEARCH=1"));
  EXPECT_TRUE(has_pair("-v", data + ":" + data));
  EXPECT_TRUE(has_pair("-v", "jaxo-body-cl1-claude-state:/home/jaxo/.claude"));
  EXPECT_TRUE(has_pair("-e", "AGENT_ID=cl1"));
  EXPECT_FALSE(has_pair("-e", "JAXO_CLAUDE_STUB=1"));
  for (const auto& arg : run.args) {
    for (const char* secret : {"cap_tok", "mint_ref", "m-secret", "rt-secret", "evil", "VUMO_API_KEY"})
      EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    EXPECT_NE(arg, "/etc:/etc");
  }
  EXPECT_EQ(run.secret_env, (EnvPairs{{"JAXO_TOKEN", "cap_tok"},
                                      {"JAXO_MINT", "mint_ref"},
                                      {"ANTHROPIC_AUTH_TOKEN", "rt-secret"},
                                      {"MAIL_TOKEN", "m-secret"}}));
  // One CW-2 line per non-blank capability, the refused mount said on its own.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[engine] CW-2 capability 'fs:" + data + "' applied to body for agent cl1");
  EXPECT_EQ(lines[4].rfind("[engine] CW-2 capability 'fs:/etc' applied to body for agent cl1 — mount refused: ", 0), 0u)
      << lines[4];
}

TEST(CloudDockerArgs, NoRouterTokenMeansStubAndAnEmptyMintIsLeftOut) {
  for (std::optional<std::string> router : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
    BodySpec spec;
    spec.agent_id = "a";
    spec.token = "t";
    spec.router_token = router;
    auto run = docker_run_arguments(spec, {"img", std::nullopt}, "768m", {}, {});
    auto count = [&](const std::string& s) { return std::count(run.args.begin(), run.args.end(), s); };
    EXPECT_EQ(count("JAXO_CLAUDE_STUB=1"), 1);
    EXPECT_EQ(count("JAXO_MINT"), 0);
    EXPECT_EQ(count("--network"), 0);
    for (const auto& a : run.args) EXPECT_EQ(a.find("ANTHROPIC"), std::string::npos) << a;
    const auto env = shim_body_env(spec);
    EXPECT_NE(std::find(env.begin(), env.end(), std::pair<std::string, std::string>{"JAXO_MINT", ""}), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), std::pair<std::string, std::string>{"JAXO_CLAUDE_STUB", "1"}),
              env.end());
  }
}

TEST(CloudSpawnerSelection, TheImageSettingIsUsedAsSetEvenEmptyAndTheRouterGoesWithAToken) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_CLOUD_IMAGE");
  env.set("VUMO_BODY_DOCKER_NETWORK", "");
  auto c = docker_spawner_config();
  EXPECT_EQ(c.image, default_cloud_image());
  EXPECT_FALSE(c.image.empty());
  EXPECT_EQ(c.network, std::nullopt);
  env.set("VUMO_CLOUD_IMAGE", "");
  env.set("VUMO_BODY_DOCKER_NETWORK", "bodies");
  c = docker_spawner_config();
  EXPECT_EQ(c.image, "");
  EXPECT_EQ(c.network, "bodies");

  BodySpec spec;
  spec.agent_id = "a";
  spec.router_token = " r-token ";
  const std::string base = "ANTHROPIC_BASE_URL=" + std::string(cloud_router_base_url());
  EXPECT_TRUE(cloud_router_base_url().starts_with("https://")) << cloud_router_base_url();
  auto run = docker_run_arguments(spec, c, "1g", {}, {});
  EXPECT_NE(std::find(run.args.begin(), run.args.end(), base), run.args.end());
  EXPECT_NE(std::find(run.secret_env.begin(), run.secret_env.end(),
                      std::pair<std::string, std::string>{"ANTHROPIC_AUTH_TOKEN", " r-token "}),
            run.secret_env.end());
  const auto shim = shim_body_env(spec);
  EXPECT_NE(std::find(shim.begin(), shim.end(),
                      std::pair<std::string, std::string>{"ANTHROPIC_BASE_URL", std::string(cloud_router_base_url())}),
            shim.end());
}

TEST(CloudSpawnerSelection, RouterTokenResolution) {
  vumo::testing::ScopedEnv env;
  env.unset("JAXO_ROUTER_TOKEN");
  env.unset("ANTHROPIC_API_KEY");
  EXPECT_EQ(resolve_router_token(nullptr), std::nullopt);
  env.set("ANTHROPIC_API_KEY", " old ");
  EXPECT_EQ(resolve_router_token(nullptr), " old ");
  env.set("JAXO_ROUTER_TOKEN", " \t");
  EXPECT_EQ(resolve_router_token(nullptr), " old ");
  env.set("JAXO_ROUTER_TOKEN", " new ");
  EXPECT_EQ(resolve_router_token(nullptr), " new ");
}

// ---- fingerprints -------------------------------------------------------------------------

TEST(CloudFingerprint, SipHashMatchesTheReferenceVector) {
  // The reference SipHash-2-4 vector: key 00..0f, message 00..0e.
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4, msg), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_NE(siphash13("a"), siphash13("b"));
}

TEST(CloudFingerprint, ContextFieldsCannotRunTogetherAndWorkflowEntriesDoNotCount) {
  using E = protocol::InjectedContextEntry;
  const uint64_t base = context_fingerprint("p", {"x"}, {{"doc", "t"}}, {"peer"});
  EXPECT_EQ(context_fingerprint("p", {"x"}, {{"doc", "t"}, E{"es:loop-3", "turn 3"}}, {"peer"}), base);
  const std::vector<uint64_t> others = {
      context_fingerprint("px", {}, {{"doc", "t"}}, {"peer"}),
      context_fingerprint("p", {"x", "y"}, {{"doc", "t"}}, {"peer"}),
      context_fingerprint("p", {"x"}, {{"doct", ""}}, {"peer"}),
      context_fingerprint("p", {"x"}, {{"doc", "t"}}, {}),
      context_fingerprint("p", {"x"}, {}, {"peer"}),
  };
  for (uint64_t f : others) EXPECT_NE(f, base);
  EXPECT_EQ(credential_fingerprint({{"B", "2"}, {"A", "1"}}), credential_fingerprint({{"A", "1"}, {"B", "2"}}));
  EXPECT_NE(credential_fingerprint({{"A", "1"}}), credential_fingerprint({{"A", "2"}}));
  EXPECT_EQ(normalized_caps({" net", "fs:/a", "", "net ", "  "}), (std::vector<std::string>{"fs:/a", "net"}));
}

// ---- spawners against stand-in programs -------------------------------------------------------

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("vumo-standin-{}-{}", ::getpid(),
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // Records each call's arguments (one per line) and environment; inspect
    // answers what the "running" file says.
    write_script(dir_ / "bin" / "docker", fmt::format(R"(#!/bin/sh
d="{0}"
n=$(ls "$d"/calls 2>/dev/null | wc -l)
mkdir -p "$d/calls/$n"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/calls/$n/argv"
env > "$d/calls/$n/env"
case "$1" in
  inspect) cat "$d/running" 2>/dev/null ;;
  run) [ -f "$d/fail-run" ] && {{ echo " no such image " >&2; exit 1; }}; echo deadbeef ;;
  pull) echo "pull denied" >&2; exit 1 ;;
esac
exit 0
)",
                                                      dir_.string()));
    env_.set("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
    env_.set("VUMO_API_KEY", "engine-api-key");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write_script(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }
  std::vector<std::string> call(int n, const char* what) {
    std::ifstream in(dir_ / "calls" / std::to_string(n) / what);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  size_t calls() const {
    return fs::exists(dir_ / "calls") ? std::distance(fs::directory_iterator(dir_ / "calls"), fs::directory_iterator{})
                                      : 0;
  }

  vumo::testing::ScopedEnv env_;
  fs::path dir_;
};

TEST_F(StandIn, DockerSpawnerPullsRemovesRunsAndPassesSecretsOnlyThroughTheEnvironment) {
  std::vector<std::string> lines;
  SpawnerHooks hooks;
  hooks.log = [&](LogLevel, std::string_view l) { lines.emplace_back(l); };
  auto spawner = make_docker_spawner({"img:1", std::nullopt}, hooks);
  BodySpec spec;
  spec.agent_id = "cl1";
  spec.engine_url = "http://127.0.0.1:1";
  spec.token = "cap_0123";
  spec.env = {{"MAIL_TOKEN", "m-secret"}};
  auto handle = spawner->spawn(spec);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_EQ(calls(), 3u);
  EXPECT_EQ(call(0, "argv"), (std::vector<std::string>{"pull", "img:1"}));
  EXPECT_EQ(call(1, "argv"), (std::vector<std::string>{"rm", "-f", "jaxo-body-cl1"}));
  EXPECT_EQ(call(2, "argv").front(), "run");
  EXPECT_EQ(lines, (std::vector<std::string>{"[engine] docker pull img:1 failed (using cached): pull denied"}));
  const auto env = call(2, "env");
  auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
  EXPECT_TRUE(has("JAXO_TOKEN=cap_0123"));
  EXPECT_TRUE(has("MAIL_TOKEN=m-secret"));
  for (const auto& e : env) EXPECT_EQ(e.find("engine-api-key"), std::string::npos) << e;
  for (const auto& a : call(2, "argv")) EXPECT_EQ(a.find("cap_0123"), std::string::npos) << a;

  EXPECT_FALSE((*handle)->is_alive());
  std::ofstream(dir_ / "running") << "true\n";
  EXPECT_TRUE((*handle)->is_alive());
  std::ofstream(dir_ / "running") << "tru";
  EXPECT_FALSE((*handle)->is_alive());
  EXPECT_EQ((*handle)->pid(), std::nullopt);
  (*handle)->kill();
  EXPECT_EQ(call(static_cast<int>(calls()) - 1, "argv"), (std::vector<std::string>{"rm", "-f", "jaxo-body-cl1"}));
}

TEST_F(StandIn, DockerRunFailuresAreSpawnErrors) {
  std::ofstream(dir_ / "fail-run") << "";
  auto spawner = make_docker_spawner({"img", std::nullopt}, {});
  BodySpec spec;
  spec.agent_id = "a";
  auto r = spawner->spawn(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "docker run failed: no such image");
  env_.set("PATH", (dir_ / "nothing").string());
  r = spawner->spawn(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("docker run: ", 0), 0u) << r.error();
}

TEST_F(StandIn, ShimBodyGetsItsIdentityAndItsStderrGoesToThePump) {
  write_script(dir_ / "shim.sh",
               fmt::format("env > '{}/shim-env'\necho 'shim says hi' >&2\nexec sleep 30\n", dir_.string()));
  env_.set("VUMO_SHIM_PYTHON", "/bin/sh");
  env_.set("VUMO_CLAUDE_SHIM", (dir_ / "shim.sh").string());
  int pumped = -1;
  std::string pumped_agent;
  fs::path pumped_dir;
  SpawnerHooks hooks;
  hooks.log_dir = dir_ / "logs";
  hooks.pump_stderr = [&](const std::string& agent, const fs::path& dir, int fd) {
    pumped = fd;
    pumped_agent = agent;
    pumped_dir = dir;
  };
  auto spawner = make_shim_spawner(hooks);
  BodySpec spec;
  spec.agent_id = "cl1";
  spec.token = "cap_abc";
  spec.engine_url = "http://127.0.0.1:1";
  auto handle = spawner->spawn(spec);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_GE(pumped, 0);
  EXPECT_EQ(pumped_agent, "cl1");
  EXPECT_EQ(pumped_dir, dir_ / "logs");
  base::UniqueFd err(pumped);
  std::string got;
  char buf[64];
  while (got.find('\n') == std::string::npos) {
    const ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "shim says hi\n");
  EXPECT_TRUE((*handle)->is_alive());
  ASSERT_TRUE((*handle)->pid().has_value());
  std::ifstream in(dir_ / "shim-env");
  std::vector<std::string> env;
  for (std::string l; std::getline(in, l);) env.push_back(l);
  auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
  EXPECT_TRUE(has("JAXO_TOKEN=cap_abc"));
  EXPECT_TRUE(has("AGENT_ID=cl1"));
  EXPECT_TRUE(has("JAXO_CLAUDE_STUB=1"));
  EXPECT_TRUE(has("JAXO_MINT="));
  for (const auto& e : env) EXPECT_EQ(e.find("engine-api-key"), std::string::npos) << e;
  (*handle)->kill();
  EXPECT_FALSE((*handle)->is_alive());
}

TEST_F(StandIn, AShimBodyStartsWithTheSignalsTheEngineBlocksUnblocked) {
  // The engine blocks its shutdown signals in every thread and reads them
  // from a signalfd; its bodies must not inherit that, or SIGTERM would not
  // reach them. The shell execs the reader so that it reads its own mask:
  // the shell's, read from a child, is all-blocked while the shell waits.
  write_script(dir_ / "shim.sh",
               fmt::format("exec grep -E '^Sig(Blk|Ign)' /proc/self/status > '{0}/sig'\n", dir_.string()));
  env_.set("VUMO_SHIM_PYTHON", "/bin/sh");
  env_.set("VUMO_CLAUDE_SHIM", (dir_ / "shim.sh").string());
  sigset_t engine_mask, old;
  sigemptyset(&engine_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&engine_mask, sig);
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &engine_mask, &old), 0);
  auto handle = make_shim_spawner({})->spawn(BodySpec{.agent_id = "a"});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(handle.ok()) << handle.error();
  for (int i = 0; i < 1000 && (*handle)->is_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ifstream in(dir_ / "sig");
  std::string blk, ign;
  std::getline(in, blk);
  std::getline(in, ign);
  EXPECT_EQ(blk, "SigBlk:\t0000000000000000");
  const unsigned long ignored = std::stoul(ign.substr(ign.find('\t') + 1), nullptr, 16);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) EXPECT_EQ(ignored & (1ul << (sig - 1)), 0u) << sig;
}

TEST_F(StandIn, ADockerCommandThatHangsIsKilledAndReapedAtItsDeadline) {
  using namespace std::chrono_literals;
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  const std::string pid_file = (dir_ / "pid").string();
  auto hung = run_captured("/bin/sh", {"-c", "echo $$ > '" + pid_file + "'; exec sleep 30"}, env, 300ms);
  ASSERT_FALSE(hung.ok());
  EXPECT_NE(hung.error().find("timed out"), std::string::npos) << hung.error();
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(fs::exists(fs::path("/proc") / pid)) << "the hung command was left running or unreaped";

  auto quick = run_captured("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, env, 30s);
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(quick->exit_code, 3);
  EXPECT_EQ(quick->out, "out\n");
  EXPECT_EQ(quick->err, "err\n");
}

TEST_F(StandIn, AMissingInterpreterFailsTheShimSpawn) {
  env_.set("VUMO_SHIM_PYTHON", (dir_ / "no-python").string());
  env_.set("VUMO_CLAUDE_SHIM", "shim.py");
  auto spawner = make_shim_spawner({});
  BodySpec spec;
  spec.agent_id = "a";
  auto r = spawner->spawn(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(fmt::format("spawn `{} shim.py`: ", (dir_ / "no-python").string()), 0), 0u) << r.error();
}

}  // namespace
}  // namespace vumo::engine::cloud
