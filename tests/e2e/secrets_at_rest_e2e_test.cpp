// What the real engine leaves in its data directory: webhook secrets and
// fetch header values only sealed (an older snapshot with them plain is read
// and written again sealed, and vumo-cli still lists it), and every file and
// folder the owner's alone.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/net/cmd_json.hpp"
#include "vumo/wasm/runtime.hpp"
#include "wat_output_guest.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
namespace trigger = protocol::trigger;

constexpr const char* kNetcodeKey = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
const std::string kOldHookSecret = "old-hook-secret-7d41";
const std::string kOldFetchToken = "old-fetch-token-7d42";
const std::string kNewHookSecret = "new-hook-secret-7d43";
const std::string kNewFetchToken = "new-fetch-token-7d44";
const std::string kVaultValue = "vault-value-7d45";
const std::string kDataValue = "data-value-7d46";

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

// The board as an engine from before sealing wrote it: the webhook's secret
// and the fetch's header in the clear. The fetch stays disabled.
std::string plain_board() {
  return snapshot_node("scout", "Scout", 0) + snapshot_node("hook", "Hook", 3, "builtin-webhook") +
         snapshot_node("fetch", "Fetch", 6, "builtin-fetch") + snapshot_node("s1", "Runner", 9, "builtin-script") +
         "[[webhook_loaders]]\nnode_id = \"hook\"\npath = \"deploy\"\nsecret = \"" + kOldHookSecret +
         "\"\nmethods = [\"Post\"]\norientation = \"Up\"\n\n"
         "[[http_fetch_loaders]]\nnode_id = \"fetch\"\nmethod = \"Get\"\nurl = \"http://127.0.0.1:9/x\"\n"
         "headers = [[\"Authorization\", \"Bearer " +
         kOldFetchToken + "\"]]\ninterval_ms = 3600000\norientation = \"Up\"\nenabled = false\n";
}

struct Engine {
  TempDir data;
  TempDir logs;
  std::string base;
  std::string ws;
  std::unique_ptr<Child> child;
  std::string logged;  // the standard error of every run so far

  void start() {
    auto env = isolated_engine_env(data);
    env["VUMO_NETCODE_KEY"] = kNetcodeKey;
    env["JAXO_COMMS"] = "0";
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    const int port = api_port(*child);
    ASSERT_NE(port, 0) << child->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    const int link = link_port(*child);
    ASSERT_NE(link, 0) << child->stderr_text();
    ws = "ws://127.0.0.1:" + std::to_string(link);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
  }
  void stop() {
    child->kill_now(SIGTERM);
    EXPECT_EQ(child->wait_exit(30s), 0) << child->stderr_text();
    logged += child->stderr_text();
  }
  int hook(const std::string& secret) {
    return http_request("POST", base + "/webhook/deploy", "{}", {{"X-Vumo-Secret", secret}}).status;
  }
  // The commands through a client link, as the desktop client sends them.
  void send(const std::vector<net::Cmd>& cmds) {
    std::vector<std::string> args = {"--url", ws, "--key", kNetcodeKey, "--client-id", "1", "--seconds", "1"};
    for (const auto& c : cmds) {
      args.push_back("--cmd");
      args.push_back(net::cmd_to_json_value(c).dump());
    }
    auto probe = run_program(program_path("vumo-netprobe"), args, {}, 30s);
    EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
  }
};

// Every file under `root` that holds one of `needles`, with the needle.
std::vector<std::string> files_holding(const fs::path& root, const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path());
    for (const auto& needle : needles)
      if (bytes.find(needle) != std::string::npos) found.push_back(entry.path().string() + ": " + needle);
  }
  return found;
}

TEST(SecretsAtRest, SnapshotSecretsAreSealedAndStillListed) {
  Engine e;
  std::ofstream(e.data.path() / "snapshot.toml") << plain_board();

  // The plain snapshot is read as it stands and written again sealed, with
  // nothing on the board changed.
  e.start();
  ASSERT_TRUE(e.child->wait_for_output("were stored unsealed — the snapshot is written again with them sealed", 30s))
      << e.child->stderr_text();
  ASSERT_TRUE(e.child->wait_for_output("[engine] chain replay: ", 30s)) << e.child->stderr_text();
  std::string snapshot = read_file(e.data.path() / "snapshot.toml");
  EXPECT_EQ(snapshot.find(kOldHookSecret), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find(kOldFetchToken), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("secret = \"sealed:v1:"), std::string::npos) << snapshot;
  EXPECT_EQ(e.hook(kOldHookSecret), 200);
  EXPECT_EQ(e.hook("wrong"), 401);

  // New values set through a client link.
  e.send(
      {net::cmd::UpdateTrigger{"hook", trigger::Webhook{"deploy", kNewHookSecret, {protocol::HttpMethod::Post}}, true},
       net::cmd::UpdateTrigger{"fetch",
                               trigger::HttpFetch{protocol::HttpMethod::Get,
                                                  "http://127.0.0.1:9/x",
                                                  {{"Authorization", "Bearer " + kNewFetchToken}},
                                                  "",
                                                  3600000},
                               false}});
  ASSERT_TRUE(e.child->wait_for_output("APPLY UpdateTrigger fetch", 30s)) << e.child->stderr_text();
  EXPECT_EQ(e.hook(kNewHookSecret), 200);
  e.stop();

  // The sealed values open again at the next start.
  e.start();
  EXPECT_EQ(e.hook(kNewHookSecret), 200);
  EXPECT_EQ(e.hook(kOldHookSecret), 401);
  e.stop();

  const std::vector<std::string> secrets = {kOldHookSecret, kOldFetchToken, kNewHookSecret, kNewFetchToken};
  EXPECT_EQ(files_holding(e.data.path(), secrets), std::vector<std::string>{});
  for (const auto& s : secrets) EXPECT_EQ(e.logged.find(s), std::string::npos) << s;

  // vumo-cli, which has no key, still reads the board from the file.
  std::map<std::string, std::string> cli_env;
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY",
                        "AGENT_ID", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_SOCKET"})
    cli_env[v] = "";
  cli_env["JAXO_DATA_DIR"] = e.data.path().string();
  // A desktop client running on this machine would answer on the default
  // socket with its own board: point the CLI at one nobody listens on.
  cli_env["VUMO_SOCKET"] = (e.data.path() / "no-client.sock").string();
  auto listed = run_program(program_path("vumo-cli"), {"list"}, cli_env, 30s);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("  [scout] Scout  pos=(0,0)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  [hook] Hook  pos=(3,0)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  Total: 4 agents, 0 pipes"), std::string::npos) << listed.out;
}

TEST(SecretsAtRest, EverythingInTheDataDirectoryIsTheOwnersAlone) {
  Engine e;
  std::ofstream(e.data.path() / "snapshot.toml") << plain_board();
  e.start();
  auto wasm = wasm::wat_to_wasm(vumo::testing::output_guest({"", "(call $out (local.get $in) (local.get $n))"}));
  ASSERT_TRUE(wasm.ok()) << wasm.error();
  const std::string module_b64 =
      base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(wasm->data()), wasm->size()));
  auto attached =
      http_request("POST", e.base + "/api/v1/script/s1/module", json{{"wasm_b64", module_b64}}.dump(), admin());
  ASSERT_EQ(attached.status, 200) << attached.body;
  auto secret = http_request("PUT", e.base + "/api/v1/secret/keys/token", kVaultValue, admin());
  ASSERT_EQ(secret.status, 200) << secret.body;
  auto data = http_request("PUT", e.base + "/api/v1/data/notes/hello", kDataValue, admin());
  ASSERT_EQ(data.status, 200) << data.body;
  e.send({net::cmd::UpdateTrigger{"hook", trigger::Webhook{"deploy", kNewHookSecret, {}}, true}});
  ASSERT_TRUE(e.child->wait_for_output("APPLY UpdateTrigger hook", 30s)) << e.child->stderr_text();
  e.stop();

  ASSERT_TRUE(fs::exists(e.data.path() / "modules" / "s1.wasm"));
  ASSERT_TRUE(fs::exists(e.data.path() / "store"));
  auto found = run_program("/usr/bin/find", {e.data.path().string(), "-perm", "/077"}, {}, 30s);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "");
  // The vault value is sealed in the store; the data value is not a secret.
  EXPECT_EQ(files_holding(e.data.path(), {kVaultValue, kNewHookSecret}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vumo::e2e
