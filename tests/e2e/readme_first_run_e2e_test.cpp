// The README's "First run", word by word, on a fresh home folder and from a
// folder outside the checkout, as a newcomer with the built programs on the
// path would: the engine started on its own, then every shell block of the
// section run as printed (only the engine's port is the one this test got),
// so the README keeps saying what works.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

extern char** environ;

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text between "## <title>" and the next second-level heading.
std::string section(const std::string& markdown, const std::string& title) {
  const size_t start = markdown.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  const size_t end = markdown.find("\n## ", start + 1);
  return markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The contents of its ```sh fences, indentation of the list they sit in
// removed.
std::vector<std::string> shell_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  static const std::regex fence(R"(( *)```sh\n([\s\S]*?)\n *```)");
  for (std::sregex_iterator it(text.begin(), text.end(), fence), end; it != end; ++it) {
    const size_t indent = (*it)[1].length();
    std::string block;
    std::istringstream lines((*it)[2].str());
    for (std::string line; std::getline(lines, line);) block += line.substr(std::min(indent, line.size())) + "\n";
    blocks.push_back(block);
  }
  return blocks;
}

// A newcomer's environment: this home folder, none of a developer's
// settings, the built programs on the path.
std::map<std::string, std::string> newcomer_env(const TempDir& home) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    if (name.starts_with("VUMO_") || name.starts_with("JAXO_") || name.starts_with("XDG_")) env[name] = "";
  }
  for (const char* name : {"AGENT_ID", "http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) {
    env[name] = "";
  }
  env["HOME"] = home.path().string();
  const char* path = std::getenv("PATH");
  env["PATH"] = fs::absolute(program_path("vumo-cli")).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
  return env;
}

TEST(ReadmeFirstRun, EveryCommandWorksAsPrinted) {
  const std::string readme = read_file(fs::path(VUMO_E2E_SCRIPT_DIR) / ".." / ".." / "README.md");
  const std::string first_run = section(readme, "First run");
  const auto blocks = shell_blocks(first_run);
  ASSERT_GE(blocks.size(), 4u) << "the README's First run lost its commands";
  ASSERT_EQ(blocks[0], "make run\n") << "the first block starts the engine, which this test does itself";
  ASSERT_EQ(blocks[1], "make programs\n") << "the second builds the clients, which the test's build has built";

  // The line the README says the engine is ready at.
  std::smatch ready;
  ASSERT_TRUE(std::regex_search(first_run, ready,
                                std::regex(R"(it is ready, and `/healthz` answers `ok`, at\s+the line `([^`]+)`)")))
      << "the README's First run no longer names the line the engine is ready at";

  TempDir home, logs, elsewhere;
  auto engine_env = newcomer_env(home);
  // Only the listeners differ from the README's defaults: on ports of their own.
  engine_env["VUMO_WEBHOOK_BIND"] = "127.0.0.1:0";
  engine_env["VUMO_ENGINE_BIND"] = "127.0.0.1:0";
  engine_env["JAXO_COMMS_BIND"] = "127.0.0.1:0";
  // Started from a folder that is not the checkout, without a shim path of
  // its own: the cloud bodies' script is the engine's to find.
  Child engine(program_path("vumo-engine"), {}, engine_env, logs.path(), elsewhere.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output(ready[1].str(), 60s)) << engine.stderr_text();
  // Ready means ready: once that line is out, the health route says so.
  const auto health = http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  ASSERT_NE(link_port(engine), 0) << engine.stderr_text();

  // The desktop client's block needs a display: the windowed check
  // (gui_e2e.reconnect) runs that one as printed.
  std::string script = "trap 'echo \"@@failed $? :: $BASH_COMMAND\" >&2' ERR\n";
  size_t client_blocks = 0;
  for (size_t i = 2; i < blocks.size(); ++i) {
    if (blocks[i].find("vumo-gui") != std::string::npos)
      ++client_blocks;
    else
      script += blocks[i];
  }
  EXPECT_EQ(client_blocks, 1u) << "the First run shows the board in the desktop client once";
  script = std::regex_replace(script, std::regex(R"(127\.0\.0\.1:7777)"), "127.0.0.1:" + std::to_string(port));
  auto shell = run_program("/bin/bash", {"-c", script}, newcomer_env(home), 120s, elsewhere.path());
  SCOPED_TRACE(script + "\n--- out:\n" + shell.out + "\n--- err:\n" + shell.err);
  EXPECT_EQ(shell.status, 0);

  // What the README says each step shows, in order.
  size_t at = 0;
  for (const char* shown : {"api_key = \"", "\"token\":\"sess_", "principal: operator (token-proven)",
                            "\"slug\": \"alice\"", "\"slug\": \"bob\"", "wired: ", "=== AGENTS ===",
                            "] alice  kind=Cloud", "] bob  kind=Cloud", "(durable)", "delivered ", "exit 0"}) {
    const size_t found = shell.out.find(shown, at);
    EXPECT_NE(found, std::string::npos) << "not shown (in order): " << shown;
    if (found != std::string::npos) at = found;
  }
  // No command ends non-zero.
  EXPECT_EQ(shell.err.find("@@failed"), std::string::npos);
  EXPECT_TRUE(engine.wait_for_output("AGENT bob: stub body: prompt received", 30s)) << engine.stderr_text();

  // The help's first example works as printed on that board, and asking for
  // help sends nothing: the chain gains no prompt.
  const fs::path data = home.path() / ".local" / "share" / "jaxo";
  auto cli = [&](const std::vector<std::string>& words) {
    return run_program(program_path("vumo-cli"), words, newcomer_env(home), 60s);
  };
  const std::string help = cli({"help", "msg"}).out;
  std::smatch example;
  ASSERT_TRUE(std::regex_search(help, example, std::regex(R"(\n  (vumo-cli msg --as alice bob [^\n]*)\n)"))) << help;
  auto sent = run_program("/bin/bash", {"-c", example[1].str()}, newcomer_env(home), 60s);
  EXPECT_EQ(sent.status, 0) << example[1] << "\n" << sent.err;
  EXPECT_TRUE(sent.out.starts_with("queued ")) << sent.out;
  auto prompts = [&] {
    const std::string chain = read_file(data / "events.jsonl");
    size_t n = 0;
    for (size_t at = chain.find("prompt.routed"); at != std::string::npos; at = chain.find("prompt.routed", at + 1))
      ++n;
    return n;
  };
  // The chain is written behind the frame, in order: a prompt the CLI was
  // told is queued (its id that of its prompt.routed event) is in it once
  // the ones before it are.
  auto in_chain = [&](const RunResult& queued) {
    std::smatch id;
    if (!std::regex_search(queued.out, id, std::regex(R"(^queued (\S+) )"))) return false;
    return wait_until(
        [&] { return read_file(data / "events.jsonl").find("\"" + id[1].str() + "\"") != std::string::npos; }, 30s);
  };
  ASSERT_TRUE(in_chain(sent)) << sent.out;
  const size_t routed = prompts();
  EXPECT_GE(routed, 3u);
  auto asked = cli({"msg", "--as", "alice", "bob", "--help"});
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.out, help);
  auto unknown = cli({"list", "--frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "list: unknown flag '--frobnicate'\nUsage: vumo-cli list\n");
  // One more prompt after them: once it is in the chain, anything they had
  // sent would be too.
  auto after = run_program("/bin/bash", {"-c", example[1].str()}, newcomer_env(home), 60s);
  ASSERT_TRUE(in_chain(after)) << after.out << after.err;
  EXPECT_EQ(prompts(), routed + 1);

  // Where the README says data and logs live.
  for (const char* file : {"config.toml", "cli-target.toml", "events.jsonl", "store"}) {
    EXPECT_TRUE(fs::exists(data / file)) << file;
  }
  const fs::path log_dir = home.path() / ".local" / "state" / "jaxo" / "logs";
  EXPECT_TRUE(fs::is_directory(log_dir) && !fs::is_empty(log_dir)) << log_dir;

  // Ctrl-C (SIGINT) stops it cleanly.
  EXPECT_TRUE(fs::exists(data / "engine-listen.toml"));
  engine.kill_now(SIGINT);
  EXPECT_EQ(engine.wait_exit(30s), 0) << engine.stderr_text();
  EXPECT_TRUE(fs::exists(data / "snapshot.toml"));
  EXPECT_FALSE(fs::exists(data / "engine-listen.toml"));
  // Its bodies worked the first time: none failed to start or died.
  EXPECT_EQ(engine.stderr_text().find("CLOUD bodies cannot start"), std::string::npos) << engine.stderr_text();
  EXPECT_EQ(engine.stderr_text().find("CLOUD body for agent"), std::string::npos) << engine.stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
