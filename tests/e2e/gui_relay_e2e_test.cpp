// The desktop client's local socket with real programs: an engine with a
// board of two agents and a Script node, the headless client connected to
// it serving engine.sock in its private runtime folder, and both socat and
// `vumo-cli` talking to that socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board_engine.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/wasm/runtime.hpp"
#include "wat_output_guest.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kBoard = snapshot_node("a1", "Planner", 0) + snapshot_node("a2", "Coder", 4) +
                           snapshot_node("s1", "Runner", 8, "builtin-script") + snapshot_wire("a1", "a2", "Comms");

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

struct Engine : BoardEngine {
  Engine() : BoardEngine(kBoard) {}
  size_t nodes() const {
    auto r = http_request("GET", base + "/api/v1/nodes", {}, admin());
    if (r.status != 200) return 0;
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("nodes")) body = body["nodes"];
    return body.is_array() ? body.size() : 0;
  }
};

// A headless client of `engine` with its own folders; `run` is its runtime folder.
struct Client {
  TempDir dir;
  std::map<std::string, std::string> env;
  std::optional<Child> child;
  explicit Client(const Engine& engine) {
    env = isolated_client_env(dir);
    env["VUMO_SKIP_LOGIN"] = "1";
    env["VUMO_CONNECT_URL"] = engine.base;
    env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  }
  void start() {
    child.emplace(program_path("vumo-gui"), std::vector<std::string>{"--headless-host"}, env, dir.path());
  }
  fs::path run() const { return dir.path() / "run"; }
  fs::path sock() const { return run() / "jaxo" / "engine.sock"; }
  std::string log() const { return child->stderr_text() + child->stdout_text(); }
};

// One request line through socat, as an operator would type it.
std::string socat(const fs::path& sock, const std::string& lines) {
  const fs::path in = sock.parent_path().parent_path() / "request.txt";
  std::ofstream(in) << lines;
  auto r = run_program(
      "/usr/bin/bash",
      {"-c", "exec /usr/bin/socat - UNIX-CONNECT:\"$1\" < \"$2\"", "socat", sock.string(), in.string()}, {}, 20s);
  return r.out;
}

std::string echo_module_b64() {
  const std::string wat = vumo::testing::output_guest(
      {"", "(call $out (local.get $in) (local.get $n))", "", R"((data (i32.const 1200) "capped"))", 1, true});
  auto bytes = wasm::wat_to_wasm(wat);
  EXPECT_TRUE(bytes.ok());
  if (!bytes.ok()) return "";
  return base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

TEST(gui_relay_e2e, TheHeadlessClientServesTheBoardOverItsSocket) {
  if (!fs::exists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (scripts/setup)";
  Engine engine;
  Client client(engine);
  client.start();
  ASSERT_TRUE(
      client.child->wait_for_output("[gui] socket relay listening on " + client.sock().string() + " (0600)", 30s))
      << client.log();
  EXPECT_EQ(mode_of(client.run() / "jaxo") & 07777, 0700u);
  EXPECT_EQ(mode_of(client.sock()) & 07777, 0600u);

  std::string got;
  ASSERT_TRUE(eventually(
      [&] {
        got = socat(client.sock(), "{\"type\":\"list\"}\n");
        return got.starts_with("OK 2\n");
      },
      30s))
      << got << client.log();
  EXPECT_EQ(got, "OK 2\n  [a1] Planner  status=Idle\n  [a2] Coder  status=Idle\n");

  // The edge cases on one connection: every non-blank line answered, in order.
  const std::string edges =
      socat(client.sock(),
            "{\"type\":\"result\",\"id\":\"nobody\"}\n"
            "\n"
            "{\"type\":\"run_script\"}\n"
            "{\"type\":\"set_script_module\",\"id\":\"s1\"}\n"
            "{\"type\":\"place_from_template\",\"template_id\":\"builtin-belt\",\"gx\":1.5,\"gy\":0}\n"
            "not json\n"
            "{}\n"
            "{\"type\":3}\n");
  const std::string expected_head =
      "OK 0 -\nERR run_script needs id\nERR set_script_module needs id + wasm_b64\n"
      "ERR place_from_template needs template_id + gx + gy\nERR parse: ";
  EXPECT_TRUE(edges.starts_with(expected_head)) << edges;
  EXPECT_TRUE(edges.ends_with("\nERR unsupported in split mode: \nERR unsupported in split mode: \n")) << edges;

  // vumo-cli finds the socket by XDG_RUNTIME_DIR alone.
  TempDir cli_dir;
  auto cli_env = isolated_client_env(cli_dir);
  cli_env["XDG_RUNTIME_DIR"] = client.run().string();
  const size_t before = engine.nodes();
  auto placed = run_program(program_path("vumo-cli"), {"place", "belt", "2", "9"}, cli_env, 30s);
  ASSERT_EQ(placed.status, 0) << placed.out << placed.err << client.log();
  EXPECT_TRUE(placed.out.starts_with("[cli] OK placed ")) << placed.out;
  EXPECT_TRUE(eventually([&] { return engine.nodes() == before + 1; }, 20s)) << engine.nodes() << engine.log();

  auto sent = run_program(program_path("vumo-cli"), {"msg", "--as", "a1", "Coder", "hi"}, cli_env, 30s);
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
  EXPECT_TRUE(client.child->wait_for_output("[gui] relay -> Cmd::Prompt a1 -> Coder", 20s)) << client.log();
  EXPECT_TRUE(eventually([&] { return engine.events_of("prompt.routed", "a2") >= 1; }, 20s)) << engine.log();

  // A module and a run through the socket; the result comes back in a later "result".
  const std::string module = json{{"type", "set_script_module"}, {"id", "s1"}, {"wasm_b64", echo_module_b64()}}.dump();
  EXPECT_TRUE(socat(client.sock(), module + "\n").starts_with("OK queued to relay")) << client.log();
  std::string result;
  ASSERT_TRUE(eventually(
      [&] {
        socat(client.sock(), json{{"type", "run_script"}, {"id", "s1"}, {"input", "ping"}}.dump() + "\n");
        result = socat(client.sock(), "{\"type\":\"result\",\"id\":\"s1\"}\n");
        return result != "OK 0 -\n" && !result.empty();
      },
      30s))
      << result << client.log() << engine.log();
  EXPECT_TRUE(result.starts_with("OK ")) << result;
  EXPECT_NE(result.find(" true ping"), std::string::npos) << result;
}

TEST(gui_relay_e2e, TheSocketPathIsClaimedOnlyWhenItIsSafe) {
  if (!fs::exists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (scripts/setup)";
  Engine engine;
  Client first(engine);
  first.start();
  const std::string listening = "[gui] socket relay listening on " + first.sock().string() + " (0600)";
  ASSERT_TRUE(first.child->wait_for_output(listening, 30s)) << first.log();

  // A second client on the same folder leaves the first one serving.
  Client second(engine);
  second.env["XDG_RUNTIME_DIR"] = first.run().string();
  second.start();
  EXPECT_TRUE(second.child->wait_for_output(
      "[gui] socket relay DISABLED: " + first.sock().string() + " is owned by a live process", 30s))
      << second.log();
  EXPECT_TRUE(socat(first.sock(), "{\"type\":\"list\"}\n").starts_with("OK ")) << first.log();
  second.child.reset();

  // A killed client's socket is stale: the next one replaces it.
  first.child->kill_now(SIGKILL);
  first.child->wait_exit(10s);
  ASSERT_TRUE(fs::exists(fs::symlink_status(first.sock())));
  first.start();
  ASSERT_TRUE(first.child->wait_for_output(listening, 30s)) << first.log();
  EXPECT_TRUE(socat(first.sock(), "{\"type\":\"list\"}\n").starts_with("OK ")) << first.log();
  first.child->kill_now(SIGKILL);
  first.child->wait_exit(10s);

  // What someone planted at the path is neither followed nor removed, and a
  // folder others can read keeps the relay off.
  const fs::path target = first.dir.path() / "target";
  std::ofstream(target) << "keep";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string line;
  } cases[] = {
      {"symlink", [&] { fs::create_symlink(target, first.sock()); },
       first.sock().string() + " is not a socket of yours; left in place"},
      {"regular file", [&] { std::ofstream(first.sock()) << "x"; },
       first.sock().string() + " is not a socket of yours; left in place"},
      {"open folder",
       [&] {
         fs::permissions(first.run() / "jaxo", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
       },
       "refusing " + (first.run() / "jaxo").string() + ": not private"},
  };
  for (const auto& c : cases) {
    fs::remove(first.sock());
    fs::permissions(first.run() / "jaxo", fs::perms::owner_all);
    c.plant();
    Client other(engine);
    other.env["XDG_RUNTIME_DIR"] = first.run().string();
    other.start();
    EXPECT_TRUE(other.child->wait_for_output(
        "[gui] socket relay DISABLED: " + first.sock().string() + " \u2014 " + c.line, 30s))
        << c.what << other.log();
    EXPECT_EQ(read_file(target), "keep") << c.what;
    if (std::string(c.what) != "open folder") {
      EXPECT_TRUE(fs::exists(fs::symlink_status(first.sock()))) << c.what;
    }
  }
}

}  // namespace
}  // namespace vumo::e2e
