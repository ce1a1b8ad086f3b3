// A fresh engine generates its vault key into config.toml (owner-only), a
// second start on the same data directory generates nothing, and a key that
// went missing beside sealed secrets is never replaced by a new one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/engine/store/store_endpoints.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

const char* kStarted = "[engine] starting headless authoritative server";

TEST(EngineStartup, FirstStartGeneratesTheVaultKeyAndASecondStartReusesIt) {
  TempDir data;
  TempDir logs1;
  std::string first_err;
  {
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs1.path());
    ASSERT_TRUE(engine.wait_for_output(kStarted, 30s)) << engine.stderr_text();
    first_err = engine.stderr_text();
  }
  EXPECT_NE(first_err.find("[engine] generated vault secret key ("), std::string::npos) << first_err;
  EXPECT_NE(first_err.find("— saved to config.toml"), std::string::npos) << first_err;
  EXPECT_NE(first_err.find("[engine] netcode key fingerprint: "), std::string::npos) << first_err;

  auto config = data.path() / "config.toml";
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = read_file(config);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("secret_key = \"([0-9a-f]{64})\""))) << text;
  std::string key = m[1];
  EXPECT_EQ(first_err.find(key.substr(0, 8)), std::string::npos) << "key characters reached the log";

  TempDir logs2;
  Child again(program_path("vumo-engine"), {}, isolated_engine_env(data), logs2.path());
  ASSERT_TRUE(again.wait_for_output(kStarted, 30s)) << again.stderr_text();
  std::string second_err = again.stderr_text();
  EXPECT_EQ(second_err.find("[engine] generated"), std::string::npos) << second_err;
  EXPECT_NE(read_file(config).find(key), std::string::npos);
}

TEST(EngineStartup, BrokenConfigIsReportedAndKeptAndTheEngineRunsWithoutStore) {
  TempDir data;
  TempDir logs;
  auto config = data.path() / "config.toml";
  const std::string broken = "secret_key = \"abc\"\n[[[ not toml\n";
  std::ofstream(config) << broken;
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  ASSERT_TRUE(engine.wait_for_output(kStarted, 30s)) << engine.stderr_text();
  std::string err = engine.stderr_text();
  EXPECT_NE(err.find("config.toml exists but cannot be used"), std::string::npos) << err;
  EXPECT_NE(err.find("[engine] database unavailable"), std::string::npos) << err;
  EXPECT_EQ(err.find("[engine] generated vault secret key"), std::string::npos) << err;
  EXPECT_EQ(read_file(config), broken);
}

// A config.toml that parses as TOML but lacks a required field leaves the
// engine without its store; the data routes and the client's "unavailable"
// line then say which field, not only that the database did not open.
TEST(EngineStartup, DegradedEngineNamesTheCauseInItsAnswers) {
  TempDir data;
  TempDir logs;
  const std::string no_model = "default_working_dir = \"/tmp\"\n";
  std::ofstream(data.path() / "config.toml") << no_model;
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 30s)) << engine.stderr_text();

  const std::string head =
      "data API unavailable (database failed to open — engine is degraded): config.toml unreadable (";
  auto listed =
      http_request("GET", base + "/api/v1/data", "", {{"Authorization", "Bearer " + std::string(kE2eApiKey)}});
  EXPECT_EQ(listed.status, 503);
  EXPECT_NE(listed.body.find(head), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find("default_model"), std::string::npos) << listed.body;
  auto secrets =
      http_request("GET", base + "/api/v1/secret/ops", "", {{"Authorization", "Bearer " + std::string(kE2eApiKey)}});
  EXPECT_EQ(secrets.status, 503);
  EXPECT_NE(secrets.body.find("default_model"), std::string::npos) << secrets.body;
  // Without a credential the answer says nothing about the engine's files.
  auto anonymous = http_request("GET", base + "/api/v1/data");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body.find("default_model"), std::string::npos) << anonymous.body;

  auto ls = run_program(program_path("vumo-cli"), {"ls"},
                        {{"VUMO_ENGINE_URL", base},
                         {"VUMO_API_KEY", std::string(kE2eApiKey)},
                         {"JAXO_DATA_DIR", data.path().string()},
                         {"JAXO_TOKEN", ""},
                         {"JAXO_API_KEY", ""}},
                        30s);
  EXPECT_EQ(ls.status, 1);
  EXPECT_TRUE(ls.err.starts_with("unavailable: " + head)) << ls.err;
  EXPECT_NE(ls.err.find("default_model"), std::string::npos) << ls.err;
  EXPECT_EQ(read_file(data.path() / "config.toml"), no_model);
}

// The operator's old key, the one that sealed the store's secret.
std::array<uint8_t, 32> old_key() {
  std::array<uint8_t, 32> key{};
  key[0] = 0x5e, key[1] = 0xc1, key[2] = 0x2e, key[3] = 0x70, key[31] = 0x01;
  return key;
}

base::Bytes bytes(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

// A config.toml that parses but has lost its secret_key, beside a store that
// holds a sealed secret: the engine says why it makes no key, runs without the
// store and leaves config.toml alone; with the key restored the secret opens.
TEST(EngineStartup, MissingKeyBesideSealedSecretsIsNeverReplaced) {
  TempDir data;
  {
    auto key = old_key();
    auto store = engine::store::open_store(data.path(), key, [](engine::LogLevel, std::string_view) {});
    ASSERT_TRUE(store) << store.error();
    auto put =
        engine::store::make_store_endpoints(*store).secrets->put_secret("ops", "token", bytes("s3cret"), "ann").get();
    ASSERT_TRUE(put) << put.error();
  }
  const auto config = data.path() / "config.toml";
  const std::string keyless = "default_model = \"opus\"\ndefault_working_dir = \"/tmp\"\n";
  std::ofstream(config) << keyless;

  {
    TempDir logs;
    // A netcode key of its own would be saved into config.toml: give it one,
    // so the file shows only what the vault key's resolution does to it.
    auto env = isolated_engine_env(data);
    env["VUMO_NETCODE_KEY"] = std::string(64, 'e');
    Child engine(program_path("vumo-engine"), {}, env, logs.path());
    ASSERT_TRUE(engine.wait_for_output(kStarted, 30s)) << engine.stderr_text();
    engine.kill_now(SIGTERM);
    EXPECT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
    const std::string err = engine.stderr_text();
    EXPECT_NE(err.find("REFUSING to generate a new vault key"), std::string::npos) << err;
    EXPECT_NE(err.find("[engine] database unavailable"), std::string::npos) << err;
    EXPECT_EQ(err.find("[engine] generated vault secret key"), std::string::npos) << err;
  }
  EXPECT_EQ(read_file(config), keyless);

  std::ofstream(config) << keyless << "secret_key = \"" << base::to_hex(old_key()) << "\"\n";
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_TRUE(engine.wait_for_output(kStarted, 30s)) << engine.stderr_text();
    engine.kill_now(SIGTERM);
    EXPECT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
    const std::string err = engine.stderr_text();
    EXPECT_NE(err.find("[engine] database open on RocksDB"), std::string::npos) << err;
    EXPECT_EQ(err.find("[engine] database unavailable"), std::string::npos) << err;
  }

  auto key = old_key();
  auto store = engine::store::open_store(data.path(), key, [](engine::LogLevel, std::string_view) {});
  ASSERT_TRUE(store) << store.error();
  auto secret = engine::store::read_secret(*store, "ops/token");
  ASSERT_TRUE(secret) << secret.error();
  ASSERT_TRUE(secret->has_value());
  EXPECT_EQ(**secret, bytes("s3cret"));
}

}  // namespace
}  // namespace vumo::e2e
