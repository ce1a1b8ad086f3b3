// vumo-cli's data and secret verbs against the real engine: what is written
// reads back byte for byte, names resolve, reserved characters stay inside
// their key, and a secret value shows only where it is asked for.

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/store/vault.hpp"
#include "vumo/gui/connection/engine_data.hpp"
#include "vumo/gui/panels/vault_panel.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

class CliDataOnRealEngine : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    auto env = isolated_engine_env(data);
    env["VUMO_SECRET_KEY"] = base::to_hex(kVaultKey);
    engine = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    port = api_port(*engine);
    ASSERT_NE(port, 0) << engine->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine->stderr_text();
    // The client's own view of the data directory: a separate folder whose
    // config.toml names the engine's port and key.
    std::ofstream(client_dir.path() / "config.toml")
        << "webhook_bind = \"127.0.0.1:" << port << "\"\napi_key = \"" << kE2eApiKey << "\"\n";
    for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY",
                          "VUMO_API_KEY", "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS",
                          "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_SOCKET"}) {
      cli_env[v] = "";
    }
    cli_env["JAXO_DATA_DIR"] = client_dir.path().string();
  }

  RunResult cli(const std::vector<std::string>& args) {
    return run_program(program_path("vumo-cli"), args, cli_env, 30s);
  }
  // The client with `input` on its standard input.
  RunResult cli_fed(const std::string& input, const std::string& args) {
    return run_program("/bin/sh",
                       {"-c", "printf '%s' \"$1\" | \"$0\" " + args, program_path("vumo-cli").string(), input}, cli_env,
                       30s);
  }

  void stop() {
    engine->kill_now(SIGTERM);
    ASSERT_EQ(engine->wait_exit(20s), 0) << engine->stderr_text();
  }

  // A secret as an older engine kept it: under the name as it was typed.
  void store_as_typed(const std::string& record_key, const std::string& value) {
    auto key = kVaultKey;
    auto store = vumo::engine::store::open_store(data.path(), key, [](vumo::engine::LogLevel, std::string_view) {});
    ASSERT_TRUE(store) << store.error();
    auto sealed = vumo::engine::store::seal_secret(vumo::engine::store::VaultKey(kVaultKey),
                                                   base::Bytes(value.begin(), value.end()));
    ASSERT_TRUE(sealed) << sealed.error();
    const nlohmann::json row{{"ciphertext", sealed->ciphertext_b64},
                             {"nonce", sealed->nonce_b64},
                             {"updated_at", 1},
                             {"updated_by", "ann"},
                             {"vault", record_key.substr(0, record_key.find('/'))}};
    auto put = store->db().put_record("_secret", record_key, row);
    ASSERT_TRUE(put) << put.error();
  }

  static constexpr std::array<uint8_t, 32> kVaultKey{0x5e, 0xc1, 0x2e, 0x70, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8,
                                                     8,    7,    6,    5,    4, 3, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  TempDir data, logs, client_dir;
  int port = 0;
  std::string base;
  std::map<std::string, std::string> cli_env;
  std::unique_ptr<Child> engine;
};

TEST_F(CliDataOnRealEngine, WriteReadAndList) {
  auto wrote = cli({"write-context", "notes/today", "remember", "the", "milk"});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_EQ(wrote.out, "OK wrote notes/today (sha256 " + base::sha256_hex("remember the milk") + ")\n");

  auto read = cli({"read", "notes/today"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "remember the milk");
  auto as_json = cli({"read", "notes/today", "--json"});
  EXPECT_EQ(as_json.out, "{\"key\":\"notes/today\",\"value\":\"remember the milk\"}\n");

  for (std::vector<std::string> words : {std::vector<std::string>{"ls", "notes"}, {"data", "list", "notes"}}) {
    auto listed = cli(words);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "notes/  (1 row(s))\n  today  (17 bytes)\n");
  }
  auto all = cli({"ls"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("  notes/today  size=17  sha256=" + base::sha256_hex("remember the milk") + "  updated_at="),
            std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("  by="), std::string::npos) << all.out;

  auto missing = cli({"read", "notes/none"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err, "no node or key 'notes/none' — try `jaxo ls` or `jaxo connections`\n");
  EXPECT_EQ(cli({"write", "notes/a"}).status, 2);

  // "?" stays part of the key: it can neither write notes/x nor pass as a query.
  auto odd = cli({"write", "notes/x?y", "v"});
  EXPECT_NE(odd.status, 0) << odd.out;
  EXPECT_EQ(cli({"read", "notes/x"}).status, 4);
}

TEST_F(CliDataOnRealEngine, ARowReadsBackAsTheObjectWritten) {
  const std::map<std::string, std::string> admin = {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  auto table =
      http_request("POST", base + "/api/v1/place", R"({"name":"inventory","node_kind":"table","gx":4,"gy":4})", admin);
  ASSERT_EQ(table.status, 200) << table.body;
  const std::string id = nlohmann::json::parse(table.body)["id"];
  bool listed = false;
  for (int i = 0; i < 400 && !listed; ++i) {
    listed = http_request("GET", base + "/api/v1/nodes", {}, admin).body.find(id) != std::string::npos;
    if (!listed) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(listed) << engine->stderr_text();

  auto wrote = cli({"write", "inventory", "sku-1", R"({"ab":123})"});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  auto read = cli({"read", "inventory", "sku-1"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, R"({"content":"{\"ab\":123}"})");
  auto as_json = cli({"read", "inventory/sku-1", "--json"});
  EXPECT_EQ(as_json.out, R"({"key":"inventory/sku-1","value":"{\"content\":\"{\\\"ab\\\":123}\"}"})"
                         "\n");
}

// A row of a placed table is listed whatever its value: an object (kept as
// a row of the table's collection), or anything else (kept as a document).
TEST_F(CliDataOnRealEngine, EveryRowOfATableIsListed) {
  auto placed = cli({"place", "table", "t1", "2", "2"});
  ASSERT_EQ(placed.status, 0) << placed.out << placed.err;
  const std::map<std::string, std::string> admin = {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  bool table_listed = false;
  for (int i = 0; i < 400 && !table_listed; ++i) {
    table_listed = http_request("GET", base + "/api/v1/nodes", {}, admin).body.find("\"t1\"") != std::string::npos;
    if (!table_listed) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(table_listed) << engine->stderr_text();

  const struct {
    std::string row, value;
  } rows[] = {
      {"arr", "[1,2,3]"},          {"nil", "null"}, {"num", "42"}, {"obj", R"({"title":"a"})"},
      {"txt", "plain text value"}, {"yes", "true"},
  };
  for (const auto& r : rows) {
    auto wrote = cli({"write", "t1/" + r.row, r.value});
    ASSERT_EQ(wrote.status, 0) << r.row << ": " << wrote.out << wrote.err;
  }

  std::string expected = "t1/  (6 row(s))\n";
  for (const auto& r : rows) expected += "  " + r.row + "  (" + std::to_string(r.value.size()) + " bytes)\n";
  auto listed = cli({"ls", "t1"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, expected);

  auto api = http_request("GET", base + "/api/v1/data?prefix=t1/", {}, admin);
  ASSERT_EQ(api.status, 200) << api.body;
  std::vector<std::string> keys;
  for (const auto& entry : nlohmann::json::parse(api.body)) keys.push_back(entry.value("key", ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"t1/arr", "t1/nil", "t1/num", "t1/obj", "t1/txt", "t1/yes"}));

  // The listing of every keyspace names the row with the digest of what a read answers.
  auto all = cli({"ls"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("  t1/obj  size=13  sha256=" + base::sha256_hex(R"({"title":"a"})")), std::string::npos)
      << all.out;
  auto read = cli({"read", "t1/obj"});
  EXPECT_EQ(read.out, R"({"content":"{\"title\":\"a\"}"})");
}

TEST_F(CliDataOnRealEngine, SecretsShowOnlyWhenRevealed) {
  auto set = cli_fed("pl4nk9", "secret set creds/token --stdin");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "OK set secret creds/token\n");

  auto revealed = cli({"secret", "get", "creds/token", "--reveal"});
  EXPECT_EQ(revealed.status, 0) << revealed.err;
  EXPECT_EQ(revealed.out, "pl4nk9");
  auto hidden = cli({"secret", "get", "creds/token"});
  EXPECT_EQ(hidden.status, 3);
  EXPECT_EQ(hidden.out, "");
  auto missing = cli({"secret", "get", "creds/missing", "--reveal"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err, "not found: creds/missing\n");

  auto spaced = cli({"secret", "set", "my vault/api", "x"});
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  auto listed = cli({"secret", "list", "my vault"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("=== VAULT my vault ===\n  API  updated_at=")) << listed.out;
  auto creds = cli({"secret", "list", "creds"});
  EXPECT_TRUE(creds.out.starts_with("=== VAULT creds ===\n  TOKEN  updated_at=")) << creds.out;

  for (const auto& text : {set.out, set.err, hidden.err, missing.err, spaced.out, listed.out, creds.out,
                           engine->stdout_text(), engine->stderr_text()}) {
    EXPECT_EQ(text.find("pl4nk9"), std::string::npos) << text;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path() / "logs")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find("pl4nk9"), std::string::npos) << entry.path();
    }
  }
}

// A vault's secret names are capital snake case whichever road sets them:
// the vault inspector's, the HTTP API's or the command line's; any spelling
// of a name reads the secret back, one an older engine stored as typed too.
TEST_F(CliDataOnRealEngine, SecretNamesResolveInAnySpellingOnEveryRoad) {
  stop();
  store_as_typed("VAULT_9/old_token", "v-old-3c1f");
  start();

  // What "Set secret" in the vault inspector of the node VAULT_9 sends for
  // the typed name gh_token.
  auto inspector =
      gui::connection::upload_engine_secret(base, std::string(kE2eApiKey), gui::panels::vault_scope("VAULT_9"),
                                            core::sanitize_identifier("gh_token"), "v-gh-91ad");
  ASSERT_EQ(inspector, std::nullopt) << *inspector;
  const std::map<std::string, std::string> admin{{"authorization", "Bearer " + std::string(kE2eApiKey)}};
  auto put = http_request("PUT", base + "/api/v1/secret/Vault%209/Api-Key", "v-api-5e07", admin);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(nlohmann::json::parse(put.body)["name"], "API_KEY");
  EXPECT_EQ(nlohmann::json::parse(put.body)["vault"], "VAULT_9");
  auto set = cli_fed("v-db-77b2", "secret set vault_9/db.pass --stdin");
  ASSERT_EQ(set.status, 0) << set.err;

  const struct {
    std::string cli_key, http_path, value;
  } reads[] = {
      {"VAULT_9/GH_TOKEN", "vault_9/Gh-Token", "v-gh-91ad"},
      {"VAULT_9/API_KEY", "VAULT_9/api_key", "v-api-5e07"},
      {"VAULT_9/DB_PASS", "vault-9/db_pass", "v-db-77b2"},
      {"VAULT_9/OLD_TOKEN", "%20Vault%209%20/Old-Token", "v-old-3c1f"},
  };
  for (const auto& r : reads) {
    auto got = cli({"secret", "get", r.cli_key, "--reveal"});
    EXPECT_EQ(got.status, 0) << r.cli_key << ": " << got.err;
    EXPECT_EQ(got.out, r.value) << r.cli_key;
    auto answer = http_request("GET", base + "/api/v1/secret/" + r.http_path + "?reveal=true", {}, admin);
    EXPECT_EQ(answer.status, 200) << r.http_path << ": " << answer.body;
    EXPECT_EQ(answer.body, r.value) << r.http_path;
  }
  auto missing = cli({"secret", "get", "VAULT_9/GH_TOKENS", "--reveal"});
  EXPECT_EQ(missing.status, 4) << missing.err;

  auto names = [&] {
    auto listed = cli({"secret", "list", "vault 9"});
    std::vector<std::string> out;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("  ")) out.push_back(line.substr(2, line.find("  updated_at=") - 2));
    }
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"API_KEY", "DB_PASS", "GH_TOKEN", "old_token"}));
  // Setting the older secret again keeps one record, under the canonical name.
  auto again = cli_fed("v-old-2nd-8d4a", "secret set vault_9/Old_Token --stdin");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(names(), (std::vector<std::string>{"API_KEY", "DB_PASS", "GH_TOKEN", "OLD_TOKEN"}));
  EXPECT_EQ(cli({"secret", "get", "vault_9/old_token", "--reveal"}).out, "v-old-2nd-8d4a");

  for (const char* value : {"v-gh-91ad", "v-api-5e07", "v-db-77b2", "v-old-3c1f", "v-old-2nd-8d4a"}) {
    EXPECT_EQ(engine->stdout_text().find(value), std::string::npos) << value;
    EXPECT_EQ(engine->stderr_text().find(value), std::string::npos) << value;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path() / "logs")) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(read_file(entry.path()).find(value), std::string::npos) << entry.path();
      }
    }
  }
}

TEST_F(CliDataOnRealEngine, WebhookTestPrintsTheEnginesAnswer) {
  auto r = cli({"webhook", "test", "deploy", "--body", R"({"a":1})", "--url", base});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("404 Not Found\n")) << r.out;
  EXPECT_GT(r.out.size(), std::string("404 Not Found\n").size());
  auto bad = cli({"webhook", "test", "deploy", "--body"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "Unknown flag: --body\nUsage: vumo-cli webhook test <path> [--method POST] [--body \"...\"] [--header "
            "\"K: V\"]... [--secret \"...\"] [--url http://host:port]\n");
}

}  // namespace
}  // namespace vumo::e2e
