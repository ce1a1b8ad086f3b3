// The whole road of one prompt with real programs: an engine with a board
// of two agents, the headless agent host connected to it running a fake
// agent in a terminal, and the command-line client's `msg --wait`. The
// prompt is pasted into the agent's terminal, submitted, acknowledged as
// injected, turned into the agent's transcript, and the agent
// never sees the client's credentials.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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
namespace fs = std::filesystem;

// a1 "Planner" -> a2 "Coder" by a Comms wire.
const std::string kBoard =
    snapshot_node("a1", "Planner", 0) + snapshot_node("a2", "Coder", 4) + snapshot_wire("a1", "a2", "Comms");

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

struct Engine : BoardEngine {
  Engine() : BoardEngine(kBoard) {}
};

// The fake agent as VUMO_AGENT_CMD names it: the whole value is the program.
fs::path fake_agent(const TempDir& dir) {
  const fs::path p = dir.path() / "fake-agent";
  fs::copy_file(fs::path(VUMO_E2E_SCRIPT_DIR) / "fake_agent.py", p, fs::copy_options::overwrite_existing);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

std::string folder_name(const fs::path& workspace) {
  std::string out = workspace.string();
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// The headless host's environment: attached to `engine` by VUMO_CONNECT_URL,
// hosting with the fake agent, its folders in `dir`.
std::map<std::string, std::string> host_env(const Engine& engine, const TempDir& dir) {
  auto env = isolated_client_env(dir);
  env["VUMO_SKIP_LOGIN"] = "1";
  env["VUMO_CONNECT_URL"] = engine.base;
  env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  env["VUMO_AGENT_CMD"] = fake_agent(dir).string();
  return env;
}

// Starts a2 ("Coder") on `host` through the engine's API, asking again until
// the board has reached the host; true once its terminal runs (the fake
// agent's input file in `workspace`, when one is given).
bool start_coder(const Engine& engine, Child& host, const std::optional<fs::path>& workspace) {
  return eventually(
      [&] {
        auto r = http_request("POST", engine.base + "/api/v1/agent/a2/start", "{}", admin());
        if (r.status != 200 || !host.wait_for_output("[gui] START agent Coder [a2]", 2s)) return false;
        return !workspace || eventually([&] { return fs::exists(*workspace / "fake-agent.in"); }, 5s);
      },
      30s);
}

// The engine and the headless agent host connected to it, running the fake
// agent as a2 "Coder" in its terminal.
struct HostedCoder {
  Engine engine;
  TempDir dir;
  fs::path workspace = dir.path() / "data" / "agents" / "a2";
  std::optional<Child> host;

  void start() {
    auto env = host_env(engine, dir);
    env["VUMO_CONTROL_JWT"] = "operator-control-jwt";
    host.emplace(program_path("vumo-gui"), std::vector<std::string>{"--headless-host"}, env, dir.path());
    ASSERT_TRUE(host->wait_for_output("[gui] dialing engine at ws://", 30s))
        << host->stderr_text() << host->stdout_text();
    ASSERT_TRUE(engine.child->wait_for_output("attached replication sender", 20s)) << engine.log();
    ASSERT_TRUE(start_coder(engine, *host, workspace)) << host->stdout_text() << host->stderr_text() << engine.log();
  }
  void stop() {
    host->kill_now(SIGTERM);
    EXPECT_EQ(host->wait_exit(10s), 0) << host->stderr_text();
  }
};

TEST(gui_hosting_e2e, APromptTravelsFromTheCliIntoAHostedTerminal) {
  HostedCoder hosted;
  ASSERT_NO_FATAL_FAILURE(hosted.start());
  Engine& engine = hosted.engine;
  TempDir& dir = hosted.dir;
  Child& host = *hosted.host;
  const fs::path& workspace = hosted.workspace;

  auto cli_env = isolated_client_env(dir);
  cli_env["VUMO_ENGINE_URL"] = engine.base;
  cli_env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  auto sent = run_program(program_path("vumo-cli"), {"msg", "--wait=20", "--as", "a1", "Coder", "hello", "there"},
                          cli_env, 60s);
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err << host.stdout_text() << host.stderr_text();
  ASSERT_NE(sent.out.find("delivered "), std::string::npos) << sent.out;
  const size_t at = sent.out.find("delivered ") + 10;
  const std::string id = sent.out.substr(at, sent.out.find_first_of("\r\n", at) - at);
  ASSERT_FALSE(id.empty());

  const std::string input = read_file(workspace / "fake-agent.in");
  const size_t open = input.find("\x1b[200~"), close = input.find("\x1b[201~");
  ASSERT_NE(open, std::string::npos) << input;
  ASSERT_NE(close, std::string::npos) << input;
  EXPECT_NE(input.substr(open, close - open).find("hello there"), std::string::npos) << input;
  EXPECT_EQ(input.substr(close + 6, 1), "\r") << input;
  // "delivered" came from the agent's transcript: the submitted paste became
  // its user turn, which the forwarder posted; the host sends no ack.
  EXPECT_TRUE(eventually([&] { return engine.events_of("prompt.delivered", id) == 1; }, 10s)) << id;
  EXPECT_EQ(engine.events_of("prompt.injected", id), 0u) << id;
  const auto transcript =
      read_file(dir.path() / "home" / ".claude" / "projects" / folder_name(workspace) / "fake-session.jsonl");
  EXPECT_NE(transcript.find("\"content\": \"hello there\""), std::string::npos) << transcript;

  // The agent's environment: its own variables, none of the client's keys.
  const json agent_env = json::parse(read_file(workspace / "fake-agent.env"));
  EXPECT_FALSE(agent_env.contains("VUMO_API_KEY"));
  EXPECT_FALSE(agent_env.contains("VUMO_CONTROL_JWT"));
  EXPECT_EQ(agent_env.value("JAXO_ENGINE_URL", ""), engine.base);
  EXPECT_FALSE(agent_env.value("JAXO_TOKEN", "").empty());
  EXPECT_EQ(agent_env.value("VUMO_AGENT_NAME", ""), "Coder");
  EXPECT_EQ(agent_env.value("TERM", ""), "xterm-256color");

  // A prompt that tries to end the paste and press keys stays inside it.
  auto hostile = http_request("POST", engine.base + "/api/v1/prompt",
                              json{{"from", "a1"}, {"to", "a2"}, {"content", "x\x1b[201~\x03ls\r"}}.dump(), admin());
  ASSERT_EQ(hostile.status, 202) << hostile.body;
  std::string second;
  ASSERT_TRUE(eventually(
      [&] {
        const std::string all = read_file(workspace / "fake-agent.in");
        const size_t at = all.find("\x1b[200~", open + 1);
        if (at == std::string::npos) return false;
        second = all.substr(at);
        return second.find("\x1b[201~") != std::string::npos;
      },
      10s))
      << read_file(workspace / "fake-agent.in");
  const std::string body = second.substr(6, second.find("\x1b[201~") - 6);
  EXPECT_EQ(body.find('\x1b'), std::string::npos) << body;
  EXPECT_EQ(body.find('\x03'), std::string::npos) << body;
  EXPECT_NE(body.find("ls\n"), std::string::npos) << body;

  hosted.stop();
}

// The client pastes a prompt without its controls, so the agent's transcript
// shows it so; the engine still knows it for the prompt it routed.
TEST(gui_hosting_e2e, PromptsHoldingControlsAreDelivered) {
  HostedCoder hosted;
  ASSERT_NO_FATAL_FAILURE(hosted.start());
  const struct {
    const char* name;
    std::string content;
  } prompts[] = {
      {"escape", "look\x1b[2Jhere"},
      {"interrupt", "stop\x03now"},
      {"carriage return", "ls\rpwd"},
      {"tab", "one\ttwo"},
  };
  std::vector<std::string> ids;
  for (const auto& p : prompts) {
    auto sent = http_request("POST", hosted.engine.base + "/api/v1/prompt",
                             json{{"from", "a1"}, {"to", "a2"}, {"content", p.content}}.dump(), admin());
    ASSERT_EQ(sent.status, 202) << p.name << ": " << sent.body;
    ids.push_back(json::parse(sent.body).value("prompt_id", ""));
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(eventually([&] { return hosted.engine.events_of("prompt.delivered", ids[i]) == 1; }, 30s))
        << prompts[i].name << "\n"
        << read_file(hosted.workspace / "fake-agent.in") << hosted.engine.log();
  }
  hosted.stop();
}

// The engine keeps who hosts an agent per link: restarted under a client
// whose terminal still runs, it learns it again from the client's redial,
// and `vumo-cli list` reads hosted=true before and after.
TEST(gui_hosting_e2e, TheHostedFlagComesBackWithTheLinkAfterAnEngineRestart) {
  Engine engine;
  TempDir dir;
  Child host(program_path("vumo-gui"), {"--headless-host"}, host_env(engine, dir), dir.path());
  ASSERT_TRUE(host.wait_for_output("[gui] dialing engine at ws://", 30s)) << host.stderr_text() << host.stdout_text();
  ASSERT_TRUE(start_coder(engine, host, dir.path() / "data" / "agents" / "a2"))
      << host.stdout_text() << host.stderr_text() << engine.log();

  auto cli_env = isolated_client_env(dir);
  cli_env["VUMO_ENGINE_URL"] = engine.base;
  cli_env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  auto coder_hosted = [&] {
    auto listed = run_program(program_path("vumo-cli"), {"list"}, cli_env, 30s);
    return listed.status == 0 && listed.out.find("] Coder  kind=") != std::string::npos &&
           listed.out.find("hosted=true") != std::string::npos;
  };
  ASSERT_TRUE(eventually(coder_hosted, 10s));

  // The same engine again: its data folder, its HTTP port.
  const std::string port = engine.base.substr(engine.base.rfind(':') + 1);
  engine.child->kill_now(SIGTERM);
  ASSERT_EQ(engine.child->wait_exit(30s), 0) << engine.log();
  auto again_env = isolated_engine_env(engine.data);
  again_env["VUMO_WEBHOOK_BIND"] = "127.0.0.1:" + port;
  const TempDir again_logs;
  Child again(program_path("vumo-engine"), {}, again_env, again_logs.path());
  ASSERT_TRUE(again.wait_for_output("first Update tick complete", 60s)) << again.stderr_text();
  EXPECT_TRUE(eventually(coder_hosted, 30s)) << host.stdout_text() << host.stderr_text() << again.stderr_text();
  ASSERT_TRUE(host.wait_for_output("[gui] HOSTING a2", 5s)) << host.stdout_text();
  EXPECT_FALSE(host.stdout_text().find("[gui] START agent Coder [a2]", host.stdout_text().find("[gui] HOSTING a2")) !=
               std::string::npos)
      << "the running terminal was kept, not started again";

  host.kill_now(SIGTERM);
  EXPECT_EQ(host.wait_exit(10s), 0) << host.stderr_text();
}

// A second client watches the hosted terminal through the engine.
TEST(gui_hosting_e2e, ASecondClientWatchesTheHostedTerminal) {
  Engine engine;
  TempDir dir, other;
  auto env = host_env(engine, dir);
  env["VUMO_USER"] = "hoster";
  Child host(program_path("vumo-gui"), {"--headless-host"}, env, dir.path());
  ASSERT_TRUE(host.wait_for_output("[gui] dialing engine at ws://", 30s)) << host.stderr_text();
  ASSERT_TRUE(start_coder(engine, host, std::nullopt)) << host.stdout_text() << engine.log();
  EXPECT_TRUE(host.wait_for_output("[gui] SPECTATE-UP streaming a2 (40x100) as hoster", 20s)) << host.stderr_text();

  auto watcher_env = isolated_client_env(other);
  watcher_env["VUMO_SKIP_LOGIN"] = "1";
  watcher_env["VUMO_CONNECT_URL"] = engine.base;
  watcher_env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  // The spectating run: the plain headless client hosts nothing, so it has
  // no terminal views either. The host streams both agents' terminals, in
  // either order; the run ends on the view that shows the prompt below.
  watcher_env["VUMO_SPECTATE_PROBE"] = "watch this";
  Child watcher(program_path("vumo-gui"), {"--headless-spectate"}, watcher_env, other.path());
  ASSERT_TRUE(watcher.wait_for_output("[NET] STATUS a2 -> ", 30s)) << watcher.stdout_text() << watcher.stderr_text();
  // New output after the watcher joined: the agent echoes a prompt.
  auto sent = http_request("POST", engine.base + "/api/v1/prompt",
                           json{{"from", "a1"}, {"to", "a2"}, {"content", "watch this"}}.dump(), admin());
  ASSERT_EQ(sent.status, 202) << sent.body;
  EXPECT_TRUE(watcher.wait_for_output("[gui] SPECTATE a2 from hoster (40x100)", 20s))
      << watcher.stdout_text() << watcher.stderr_text() << engine.log();
  EXPECT_EQ(host.stdout_text().find("[gui] SPECTATE a2 from "), std::string::npos);
  host.kill_now(SIGTERM);
  EXPECT_EQ(host.wait_exit(10s), 0) << host.stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
