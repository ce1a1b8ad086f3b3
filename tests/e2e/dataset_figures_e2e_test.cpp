// The figures of a placed table on a real engine: the record count every
// client is sent (the tile and the inspector show it), the sizes `vumo-cli
// ls` lists and what `vumo-cli read` answers, while rows of every kind are
// written and overwritten, and again after a restart.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board_engine.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kNetKey = "6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b";

class DatasetFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    for (const char* v :
         {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY", "AGENT_ID",
          "AGENT_NAME", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_SOCKET"}) {
      cli_env[v] = "";
    }
    cli_env["JAXO_DATA_DIR"] = client_dir.path().string();
  }
  void TearDown() override { stop(); }

  // The client finds the engine through its own config.toml.
  void start() {
    auto env = isolated_engine_env(data);
    env["VUMO_NETCODE_KEY"] = kNetKey;
    env["VUMO_LEGACY_NETCODE_KEY"] = "";
    engine.emplace(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    api = api_port(*engine);
    ASSERT_NE(api, 0) << engine->stderr_text();
    link = link_port(*engine);
    ASSERT_NE(link, 0) << engine->stderr_text();
    ASSERT_TRUE(engine->wait_for_output("first Update tick complete", 60s)) << engine->stderr_text();
    std::ofstream(client_dir.path() / "config.toml")
        << "webhook_bind = \"127.0.0.1:" << api << "\"\napi_key = \"" << kE2eApiKey << "\"\n";
  }
  void stop() {
    if (!engine) return;
    engine->kill_now(SIGTERM);
    EXPECT_EQ(engine->wait_exit(30s), 0);
    engine.reset();
  }

  RunResult cli(const std::vector<std::string>& args) {
    return run_program(program_path("vumo-cli"), args, cli_env, 30s);
  }

  // The record count a freshly connected client is sent for the node.
  std::optional<uint64_t> published_count(const std::string& node_id) {
    auto r = run_program(program_path("vumo-netprobe"),
                         {"--url", fmt::format("ws://127.0.0.1:{}", link), "--key", kNetKey, "--client-id",
                          std::to_string(++probes), "--seconds", "0.6"},
                         {}, 30s);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      const json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == "summary" && j["record_counts"].contains(node_id))
        return j["record_counts"][node_id].get<uint64_t>();
    }
    return std::nullopt;
  }
  // Waits for the count to reach `want`; answers the last one seen.
  std::optional<uint64_t> count_once_settled(const std::string& node_id, uint64_t want) {
    std::optional<uint64_t> seen;
    eventually([&] { return (seen = published_count(node_id)) == want; }, 8s);
    return seen;
  }

  std::string table_id(const std::string& name) {
    const std::map<std::string, std::string> admin = {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
    std::string id;
    eventually(
        [&] {
          const json nodes =
              json::parse(http_request("GET", fmt::format("http://127.0.0.1:{}/api/v1/nodes", api), {}, admin).body,
                          nullptr, false);
          if (!nodes.is_object() || !nodes["nodes"].is_array()) return false;
          for (const auto& n : nodes["nodes"])
            if (n.value("name", "") == name) id = n.value("id", "");
          return !id.empty();
        },
        10s);
    return id;
  }

  TempDir data, logs, client_dir;
  int api = 0, link = 0, probes = 0;
  std::map<std::string, std::string> cli_env;
  std::optional<Child> engine;
};

TEST_F(DatasetFigures, CountSizesAndReadsFollowEveryWrite) {
  auto placed = cli({"place", "table", "rows", "2", "2"});
  ASSERT_EQ(placed.status, 0) << placed.out << placed.err;
  const std::string id = table_id("rows");
  ASSERT_FALSE(id.empty()) << engine->stderr_text();
  EXPECT_EQ(count_once_settled(id, 0), 0u);

  // Each write, then what the table shows: its record count, and the row as
  // `read` answers it and `ls` sizes it (an object is kept as a row of the
  // table's collection and read back as one).
  const struct Step {
    const char* what;
    std::string row, value;
    uint64_t count;
    std::string read;
    size_t size;
  } steps[] = {
      {"an object row", "r1", R"({"name":"first","n":1})", 1, R"({"content":"{\"n\":1,\"name\":\"first\"}"})", 22},
      {"a text row", "r2", "plain words", 2, "plain words", 11},
      {"an array row", "r3", "[1,2]", 3, "[1,2]", 5},
      {"object overwritten by text", "r1", "now plain text", 3, "now plain text", 14},
      {"text overwritten by an object", "r2", R"({"v":2})", 3, R"({"content":"{\"v\":2}"})", 7},
      {"array overwritten by an array", "r3", "[1,2,3,4]", 3, "[1,2,3,4]", 9},
      {"object overwritten by an object", "r2", R"({"v":22222})", 3, R"({"content":"{\"v\":22222}"})", 11},
  };
  std::map<std::string, size_t> sizes;
  auto listing = [&] {
    std::string out = fmt::format("rows/  ({} row(s))\n", sizes.size());
    for (const auto& [row, size] : sizes) out += fmt::format("  {}  ({} bytes)\n", row, size);
    return out;
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    auto wrote = cli({"write", "rows/" + s.row, s.value});
    ASSERT_EQ(wrote.status, 0) << wrote.out << wrote.err;
    sizes[s.row] = s.size;
    EXPECT_EQ(count_once_settled(id, s.count), s.count);
    auto read = cli({"read", "rows/" + s.row});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, s.read);
    auto listed = cli({"ls", "rows"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, listing());
  }

  // A restart counts the table afresh from the store.
  stop();
  start();
  EXPECT_EQ(count_once_settled(id, 3), 3u) << engine->stderr_text();
  EXPECT_EQ(cli({"ls", "rows"}).out, listing());
}

}  // namespace
}  // namespace vumo::e2e
