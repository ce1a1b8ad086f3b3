// login and logout: the two forms of cli-target.toml, the refusals that store
// nothing, and the owner-only writing of the file.

#include <sys/stat.h>

#include <toml++/toml.h>

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

constexpr const char* kUsage =
    "Usage: vumo-cli login <swarm-name>\n"
    "       vumo-cli login --url <url> --key <key>   (or --stdin)\n"
    "       vumo-cli login --token <cap_…> [--url <url>]   (authenticate AS an agent)\n"
    "       vumo-cli login --local                   (use the local engine)\n";

int mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class LoginTest : public CliTest {
 protected:
  LoginTest() {
    local_engine(engine.port(), "admin-key-123");
    engine.on("GET", "/api/v1/me", 200, R"({"principal_kind":"operator"})");
  }
  std::filesystem::path target() const { return dir.path() / "cli-target.toml"; }
  std::optional<std::string> target_text() const { return vumo::testing::read_text_file(target()); }
  StubHttp engine;
};

TEST_F(LoginTest, DirectFormIsWrittenOwnerOnlyThenWhoamiShowsIt) {
  // An older file left readable by others is replaced, not rewritten in place.
  write("cli-target.toml", "swarm = \"old\"\n");
  ::chmod(target().c_str(), 0644);
  auto r = run({"login", "--url", engine.url(), "--key", "k\"ey\\1-long"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(target_text(), "url = \"" + engine.url() + "\"\napi_key = \"k\\\"ey\\\\1-long\"\n");
  EXPECT_EQ(mode_of(target()), 0600);
  auto parsed = toml::parse_file(target().string());
  EXPECT_EQ(parsed["api_key"].value<std::string>(), "k\"ey\\1-long");
  EXPECT_EQ(r.out, "principal: operator (token-proven)\nswarm:     " + engine.url() +
                       "  (key k\"ey\\1…, via vumo-cli login (" + engine.url() + "))\n");
  auto me = engine.seen("GET", "/api/v1/me");
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(me.back().headers["authorization"], "Bearer k\"ey\\1-long");
}

TEST_F(LoginTest, KeyFromStdinIsTrimmedAndTokenFormsStoreTheTrimmedToken) {
  input = "  piped-key-99 \n";
  EXPECT_EQ(run({"login", "--url", engine.url(), "--stdin"}).code, 0);
  EXPECT_EQ(target_text(), "url = \"" + engine.url() + "\"\napi_key = \"piped-key-99\"\n");

  auto token = run({"login", "--token", "  cap_abc123  ", "--url", engine.url()});
  EXPECT_EQ(token.code, 0) << token.err;
  EXPECT_EQ(target_text(), "url = \"" + engine.url() + "\"\napi_key = \"cap_abc123\"\n");

  // Without --url a token targets the local engine of config.toml.
  EXPECT_EQ(run({"login", "--token", "cap_local"}).code, 0);
  EXPECT_EQ(target_text(), "url = \"" + engine.url() + "\"\napi_key = \"cap_local\"\n");

  // ... or where that engine listens, when config.toml names another address.
  StubHttp other;
  other.on("GET", "/api/v1/me", 200, R"({"principal_kind":"operator"})");
  local_engine(engine.port(), "admin-key-123");
  listening_engine(other.port());
  EXPECT_EQ(run({"login", "--token", "cap_live"}).code, 0);
  EXPECT_EQ(target_text(), "url = \"" + other.url() + "\"\napi_key = \"cap_live\"\n");
}

TEST_F(LoginTest, RefusalsStoreNothing) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  struct Case {
    std::vector<std::string> words;
    std::string input, err;
    int code = 2;
  } cases[] = {
      {{"login", "--token", "sess_x"},
       "",
       "login: --token expects a minted agent token (cap_…); got a session-style value. Mint one with `vumo-cli "
       "token <agent>`.\n"},
      {{"login", "--token", "plainkey"},
       "",
       "login: --token expects a minted agent token (cap_…); got a key-style value. Mint one with `vumo-cli token "
       "<agent>`.\n"},
      {{"login", "--url", "http://192.0.2.1:7777", "--key", "k"},
       "",
       "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine off "
       "this machine.\n",
       1},
      {{"login", "--token", "cap_x", "--url", "http://192.0.2.1:7777"},
       "",
       "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine off "
       "this machine.\n",
       1},
      {{"login", "--url", "https://e.example", "--stdin"}, " \n\t", "login: empty key\n"},
      {{"login", "--url", "https://e.example", "--key", ""}, "", "login: empty key\n"},
      {{"login", "--url", "https://e.example"},
       "",
       std::string("login --url needs the key too: add --key <key> or pipe it with --stdin.\n") + kUsage},
      {{"login", "--url", "https://e.example", "prod"},
       "",
       std::string("login: unexpected argument 'prod'\n") + kUsage},
      {{"login", "--local", "--bogus"}, "", std::string("login: unexpected argument '--bogus'\n") + kUsage},
      {{"login", "a", "b"}, "", std::string("login: unexpected argument 'b'\n") + kUsage},
      {{"login", "--key"}, "", std::string("login: unexpected argument '--key'\n") + kUsage},
      {{"login", "--key", "k"}, "", kUsage},
      {{"login", "ghost"},
       "",
       "login: no swarm named 'ghost' in swarms.toml (use the GUI's swarm menu, or login --url).\n",
       4},
      // A key that cannot be checked is not kept either.
      {{"login", "--url", dead, "--key", "k"}, "", "", 1},
  };
  for (const auto& c : cases) {
    input = c.input;
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.words.back();
    } else {
      EXPECT_TRUE(r.err.starts_with("login: could not reach the engine at " + dead + " to check the key: ")) << r.err;
      EXPECT_TRUE(r.err.ends_with(" — nothing was saved.\n")) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(target())) << c.words.back();
  }
}

// The engine's own answer on the key comes before the file is touched: a
// refused key leaves the earlier login in place.
TEST_F(LoginTest, ARefusedKeyIsNotSaved) {
  write("cli-target.toml", "swarm = \"earlier\"\n");
  engine.on("GET", "/api/v1/me", 401, R"({"error":"unauthorized"})");
  struct Case {
    std::vector<std::string> words;
    std::string input;
  } cases[] = {
      {{"login", "--url", engine.url(), "--stdin"}, "wrongkey\n"},
      {{"login", "--url", engine.url(), "--key", "wrongkey"}, ""},
      {{"login", "--token", "cap_revoked", "--url", engine.url()}, ""},
  };
  for (const auto& c : cases) {
    input = c.input;
    auto r = run(c.words);
    EXPECT_EQ(r.code, 3) << c.words.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "login: the engine at " + engine.url() + " refused the key (unauthorized) — nothing was saved.\n");
    EXPECT_EQ(target_text(), "swarm = \"earlier\"\n");
  }
  EXPECT_EQ(engine.seen("GET", "/api/v1/me").back().headers["authorization"], "Bearer cap_revoked");

  // A swarm of the registry whose key the engine refuses is not taken either.
  write("swarms.toml", "[[swarm]]\nname = \"prod\"\nurl = \"" + engine.url() + "\"\napi_key = \"old-key\"\n");
  engine.on("GET", "/api/v1/me", 403, R"({"error":"forbidden"})");
  auto swarm = run({"login", "prod"});
  EXPECT_EQ(swarm.code, 3);
  EXPECT_EQ(target_text(), "swarm = \"earlier\"\n");
  EXPECT_EQ(engine.seen("GET", "/api/v1/me").back().headers["authorization"], "Bearer old-key");
}

TEST_F(LoginTest, SwarmFormFromTheRegistry) {
  write("swarms.toml",
        "[[swarm]]\nname = \"box\"\nkind = \"local\"\n\n"
        "[[swarm]]\nname = \"prod\"\nurl = \"" +
            engine.url() +
            "\"\napi_key = \"prod-key-1\"\n\n"
            "[[swarm]]\nname = \"bare\"\nkind = \"remote\"\nurl = \"https://bare.example\"\n");
  auto local = run({"login", "box"});
  EXPECT_EQ(local.code, 1);
  EXPECT_EQ(
      local.err,
      "login: swarm 'box' is kind=local, not remote. The CLI reaches a local swarm via VUMO_DATA_DIR, not login.\n");
  EXPECT_FALSE(std::filesystem::exists(target()));

  auto prod = run({"login", "prod"});
  EXPECT_EQ(prod.code, 0) << prod.err;
  EXPECT_EQ(target_text(), "swarm = \"prod\"\n");
  EXPECT_EQ(mode_of(target()), 0600);
  EXPECT_NE(prod.out.find("via vumo-cli login prod)"), std::string::npos) << prod.out;

  // A swarm name followed by --url and --key logs in directly.
  EXPECT_EQ(run({"login", "prod", "--url", engine.url(), "--key", "direct"}).code, 0);
  EXPECT_EQ(target_text(), "url = \"" + engine.url() + "\"\napi_key = \"direct\"\n");

  auto bare = run({"login", "bare"});
  EXPECT_TRUE(
      bare.err.starts_with("Warning: swarm 'bare' has no api_key in swarms.toml — `whoami` will fail until "
                           "you set one (login --url … --key …).\n"))
      << bare.err;
  EXPECT_EQ(target_text(), "swarm = \"bare\"\n");
}

// A swarms.toml that cannot be read is named with its fault and the copy the
// desktop client kept of it; the CLI leaves it, and the login, as they were.
TEST_F(LoginTest, ADamagedRegistryIsNamedWithItsFaultAndItsKeptCopy) {
  const auto file = dir.path() / "swarms.toml";
  const std::string damaged = "[[swarm]]\nname = \"prod\"\nurl = \"https://p.example\n";
  const std::string fault = "could not read " + file.string() +
                            ": Error while parsing string: unescaped control characters other than TAB (U+0009) are "
                            "explicitly prohibited (line 3, column 25); ";
  const std::string no_copy = "no copy of it was kept and the file is left as it is: repair it, or move it aside.";
  const auto kept_at = [&](const char* name) {
    return "the desktop client kept a copy of it at " + (dir.path() / name).string() + "; the file is left as it is.";
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> copies;  // beside the file: name, bytes
    std::string err;
  } cases[] = {
      {"no copy", {}, "login: " + fault + no_copy + "\n"},
      {"the copy of the same bytes",
       {{"swarms.toml.corrupt-1700000000", damaged}, {"swarms.toml.corrupt-1800000000", "older damage"}},
       "login: " + fault + kept_at("swarms.toml.corrupt-1700000000") + "\n"},
      {"the newest of two",
       {{"swarms.toml.corrupt-1700000000", damaged},
        {"swarms.toml.bad-1700000100", damaged},
        {"swarms.toml.corrupt-x", damaged}},
       "login: " + fault + kept_at("swarms.toml.bad-1700000100") + "\n"},
  };
  for (const auto& c : cases) {
    write("cli-target.toml", "swarm = \"earlier\"\n");
    write("swarms.toml", damaged);
    for (const auto& [name, bytes] : c.copies) write(name, bytes);
    auto r = run({"login", "prod"});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(vumo::testing::read_text_file(file), damaged) << c.what;
    EXPECT_EQ(target_text(), "swarm = \"earlier\"\n") << c.what;
    for (const auto& [name, bytes] : c.copies) std::filesystem::remove(dir.path() / name);
  }

  // Bytes that are no UTF-8, and a folder in the file's place.
  write("swarms.toml", "[[swarm]]\nname = 'b'\n\xff\xfe\n");
  auto bytes = run({"login", "b"});
  EXPECT_EQ(bytes.code, 1);
  EXPECT_EQ(bytes.err, "login: could not read " + file.string() +
                           ": Encountered invalid utf-8 sequence (line 2, column 11); " + no_copy + "\n");
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  auto folder = run({"login", "b"});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "login: could not read " + file.string() + ": not a regular file; " + no_copy + "\n");
  EXPECT_EQ(target_text(), "swarm = \"earlier\"\n");
}

TEST_F(LoginTest, LocalAndLogoutClearTheTarget) {
  write("cli-target.toml", "swarm = \"x\"\n");
  auto local = run({"login", "--local", "--url", "https://ignored.example"});
  EXPECT_EQ(local.code, 0);
  EXPECT_EQ(local.out, "vumo-cli → local engine (cleared login target).\n");
  EXPECT_FALSE(std::filesystem::exists(target()));

  write("cli-target.toml", "swarm = \"x\"\n");
  auto first = run({"logout", "extra"}, "jaxo");
  auto second = run({"logout"});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, "Logged out — jaxo now targets the local engine.\n");
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "Already targeting the local engine (no login target set).\n");
}

TEST_F(LoginTest, AMissingDataDirectoryIsCreatedOwnerOnly) {
  const auto fresh = dir.path() / "new" / "data";
  env.set("JAXO_DATA_DIR", fresh.string());
  auto r = run({"login", "--url", engine.url(), "--key", "k"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(mode_of(fresh), 0700);
  EXPECT_EQ(mode_of(fresh / "cli-target.toml"), 0600);
  // Only the finished file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fresh), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace vumo::cli::testing

namespace vumo::cli::testing {
namespace {

// The help states the order resolve_target follows: the environment's
// JAXO_ENGINE_URL pair is taken before the login target.
TEST_F(CliTest, LoginHelpStatesTheResolutionOrderTheResolverFollows) {
  auto r = run({"login", "--help"});
  EXPECT_EQ(r.code, 0);
  const size_t env_url = r.out.find("Resolution order for every command: VUMO_ENGINE_URL");
  const size_t body_pair = r.out.find("→ JAXO_ENGINE_URL + JAXO_TOKEN");
  const size_t login = r.out.find("→ this login target");
  const size_t local = r.out.find("→ local engine");
  ASSERT_NE(env_url, std::string::npos) << r.out;
  EXPECT_LT(env_url, body_pair);
  EXPECT_LT(body_pair, login);
  EXPECT_LT(login, local);
  EXPECT_NE(local, std::string::npos);
}

}  // namespace
}  // namespace vumo::cli::testing
