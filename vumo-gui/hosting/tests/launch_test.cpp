#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "scoped_env.hpp"
#include "vumo/gui/hosting/launch.hpp"

namespace vumo::gui::hosting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text, char sep = '\n') {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l, sep);) out.push_back(l);
  return out;
}

// The recorder: its argv (NUL-separated), environment and folder, then it
// waits on its terminal.
void write_recorder(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > rec.args\n"
                      "env > rec.env\npwd > rec.cwd\nexec cat\n";
  ::chmod(p.c_str(), 0755);
}

struct Launched {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;
};

struct GuiHostingLaunch : ::testing::Test {
  vumo::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  std::vector<std::string> lines, events;
  std::vector<StartFailure> failures;

  LaunchEnv env(std::optional<std::string> cmd = std::nullopt) {
    LaunchEnv e;
    e.parent_env = {"PATH=/usr/bin:/bin",   "HOME=" + home.string(),   "VUMO_API_KEY=secret-key",
                    "VUMO_CONTROL_JWT=jwt", "VUMO_SESSION_TOKEN=sess", "LANG=C.UTF-8",
                    "SECRET_THING=x"};
    e.home = home;
    e.agent_cmd = std::move(cmd);
    e.out = [this](std::string_view l) { lines.emplace_back(l); };
    e.pty_event = [this](std::string_view, StartFailure f) { failures.push_back(std::move(f)); };
    e.lifecycle = [this](std::string_view, std::string_view word, std::optional<std::string> d) {
      events.push_back(std::string(word) + (d ? " " + *d : ""));
    };
    e.gui_event = [this](std::string_view level, std::string_view tag, std::string_view text) {
      events.push_back(fmt::format("{} {} {}", level, tag, text));
    };
    e.reader_events.pty = [](std::string_view, common::PtyFailure) {};
    e.reader_events.lifecycle = [](std::string_view, std::string_view) {};
    return e;
  }
  LaunchSpec spec(std::string wd, std::string harness = "claude-code") {
    return LaunchSpec{"Coder",
                      "a2",
                      "/run/engine.sock",
                      std::move(wd),
                      "  be useful ",
                      {"/p1", "", "/p2"},
                      false,
                      {{"notes", "remember"}},
                      std::move(harness)};
  }
  Launched wait_for(const fs::path& wd) {
    // rec.cwd is written last; its line complete, so are the others.
    for (int i = 0; i < 500 && !slurp(wd / "rec.cwd").ends_with("\n"); ++i) std::this_thread::sleep_for(10ms);
    Launched out;
    out.args = lines_of(slurp(wd / "rec.args"), '\0');
    for (const auto& l : lines_of(slurp(wd / "rec.env"))) {
      const size_t eq = l.find('=');
      if (eq != std::string::npos) out.env[l.substr(0, eq)] = l.substr(eq + 1);
    }
    out.cwd = slurp(wd / "rec.cwd");
    if (!out.cwd.empty()) out.cwd.pop_back();
    return out;
  }
};

TEST_F(GuiHostingLaunch, ClaudeAndCodexGetTheirArguments) {
  write_recorder(home / ".local" / "bin" / "claude");
  write_recorder(home / ".local" / "bin" / "codex");
  const std::string prompt = "be useful \n\n# Context: notes\nremember";
  struct Case {
    std::string harness;
    std::vector<std::string> args;
  } cases[] = {
      {"claude-code",
       {"--dangerously-skip-permissions", "--system-prompt", prompt, "--add-dir", "/p1", "--add-dir", "/p2"}},
      {"", {"--dangerously-skip-permissions", "--system-prompt", prompt, "--add-dir", "/p1", "--add-dir", "/p2"}},
      {"codex", {"--dangerously-bypass-approvals-and-sandbox", "--cd", "", "--add-dir", "/p1", "--add-dir", "/p2"}},
  };
  int n = 0;
  for (auto& c : cases) {
    const fs::path wd = dir.path() / "agents" / ("a" + std::to_string(n++));
    if (c.harness == "codex") c.args[2] = wd.string();
    AgentSession s = new_idle_session();
    launch_agent_session(s, spec(wd.string(), c.harness), env());
    EXPECT_TRUE(s.started && s.shared.alive->load()) << c.harness;
    const Launched got = wait_for(wd);
    EXPECT_EQ(got.args, c.args) << c.harness;
    EXPECT_EQ(fs::canonical(got.cwd), fs::canonical(wd));
    if (c.harness == "codex") {
      EXPECT_EQ(slurp(wd / "AGENTS.md"), prompt);
    }
    kill_agent_session(s);
  }
}

TEST_F(GuiHostingLaunch, TheAgentCommandIsTheWholeProgramWithoutArguments) {
  const fs::path rec = dir.path() / "bin" / "my claude";
  write_recorder(rec);
  const fs::path wd = dir.path() / "agents" / "a";
  AgentSession s = new_idle_session();
  launch_agent_session(s, spec(wd.string()), env(rec.string()));
  EXPECT_EQ(wait_for(wd).args, std::vector<std::string>{});
  kill_agent_session(s);
  EXPECT_EQ(agent_program(std::nullopt, "codex"), "codex");
  EXPECT_EQ(agent_program(std::nullopt, "claude-code"), "claude");
  EXPECT_EQ(agent_program(std::nullopt, "anything"), "claude");
}

TEST_F(GuiHostingLaunch, TheEnvironmentIsTheAllowListAndTheAgentsOwn) {
  const fs::path rec = dir.path() / "bin" / "agent";
  write_recorder(rec);
  struct Case {
    std::string token;
    std::optional<connection::ConnectedSpawnTarget> target;
    bool jaxo;
  } cases[] = {
      {"tok-1", connection::ConnectedSpawnTarget{"http://127.0.0.1:9", std::string("/srv/data")}, true},
      {"", connection::ConnectedSpawnTarget{"http://127.0.0.1:9", std::string("/srv/data")}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path wd = dir.path() / "agents" / ("e" + std::to_string(n++));
    AgentSession s = new_idle_session();
    s.token = c.token;
    s.spawn_target = c.target;
    launch_agent_session(s, spec(wd.string()), env(rec.string()));
    auto got = wait_for(wd);
    for (const char* gone : {"VUMO_API_KEY", "VUMO_CONTROL_JWT", "VUMO_SESSION_TOKEN", "SECRET_THING"}) {
      EXPECT_FALSE(got.env.contains(gone)) << gone;
    }
    EXPECT_EQ(got.env["TERM"], "xterm-256color");
    EXPECT_EQ(got.env["COLORFGBG"], "15;0");
    EXPECT_EQ(got.env["COLORTERM"], "truecolor");
    EXPECT_EQ(got.env["VUMO_SOCKET"], "/run/engine.sock");
    EXPECT_EQ(got.env["VUMO_AGENT_NAME"], "Coder");
    EXPECT_EQ(got.env["LANG"], "C.UTF-8");
    EXPECT_EQ(got.env["PATH"], (home / ".local" / "bin").string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(got.env.contains("JAXO_TOKEN"), c.jaxo);
    EXPECT_EQ(got.env.contains("JAXO_ENGINE_URL"), c.jaxo);
    EXPECT_EQ(got.env.contains("VUMO_DATA_DIR"), c.jaxo);
    if (c.jaxo) {
      EXPECT_EQ(got.env["JAXO_TOKEN"], "tok-1");
      EXPECT_EQ(got.env["JAXO_ENGINE_URL"], "http://127.0.0.1:9");
      EXPECT_EQ(got.env["VUMO_DATA_DIR"], "/srv/data");
    }
    kill_agent_session(s);
  }
}

TEST_F(GuiHostingLaunch, ATokenWithoutATargetIsRefusedAndAMissingProgramIsReported) {
  AgentSession s = new_idle_session();
  s.token = "tok";
  const fs::path wd = dir.path() / "agents" / "r";
  const std::string program = (dir.path() / "missing" / "agent").string();
  launch_agent_session(s, spec(wd.string()), env(program));
  EXPECT_FALSE(s.started);
  EXPECT_FALSE(s.shared.painted->load());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(std::get<common::StartRefused>(failures[0]).detail, kRefusedWithoutTarget);
  EXPECT_EQ(kRefusedWithoutTarget.size() - 2, 228u);  // the em dash is three bytes
  EXPECT_FALSE(fs::exists(wd));

  s.token.clear();
  launch_agent_session(s, spec(wd.string()), env(program));
  EXPECT_TRUE(s.started);
  ASSERT_EQ(failures.size(), 2u);
  const auto& missing = std::get<common::BinaryNotFound>(failures[1]);
  EXPECT_EQ(missing.binary_name, program);
  EXPECT_EQ(missing.search_dirs.back(), "/usr/local/bin");
  // Started (failed): a second launch changes nothing.
  launch_agent_session(s, spec(wd.string()), env(program));
  EXPECT_EQ(failures.size(), 2u);
}

TEST_F(GuiHostingLaunch, AMissingProgramIsLookedForAgainWhereTheLaunchSearched) {
  const std::string program = "jaxo-test-agent-not-installed";
  const fs::path wd = dir.path() / "agents" / "m";
  AgentSession s = new_idle_session();
  const auto t0 = Clock::now();
  EXPECT_FALSE(missing_program_back(s, t0)) << "no start yet";
  launch_agent_session(s, spec(wd.string()), env(program));
  ASSERT_TRUE(failed_start(s));
  EXPECT_EQ(failed_start_word(*failed_start(s)), program + " missing");
  EXPECT_EQ(failed_start_word(common::BinaryNotFound{"/opt/tools/my-agent", {}}), "my-agent missing");
  EXPECT_FALSE(missing_program_back(s, t0));
  // Installed into a folder the launch searches ahead of PATH.
  write_recorder(home / ".local" / "bin" / program);
  EXPECT_FALSE(missing_program_back(s, t0 + 500ms)) << "looked for at most once a second";
  EXPECT_TRUE(missing_program_back(s, t0 + 1s));
  // Started again it runs: no failed start, nothing missing.
  stop_agent_process(s);
  launch_agent_session(s, spec(wd.string()), env(program));
  EXPECT_TRUE(s.started && s.shared.alive->load());
  EXPECT_FALSE(failed_start(s));
  EXPECT_FALSE(missing_program_back(s, t0 + 5s));
  wait_for(wd);
  kill_agent_session(s);
  EXPECT_FALSE(failed_start(s)) << "stopped: not a failed start";
}

TEST_F(GuiHostingLaunch, TheComposedPromptKeepsItsTailAndLosesItsLead) {
  EXPECT_EQ(composed_system_prompt("  be useful ", {{"notes", "remember"}}),
            "be useful \n\n# Context: notes\nremember");
  EXPECT_EQ(composed_system_prompt("", {}), "");
  EXPECT_EQ(composed_system_prompt("", {{"a", "x"}}), "# Context: a\nx");
  write_recorder(home / ".local" / "bin" / "claude");
  const fs::path wd = dir.path() / "agents" / "q";
  LaunchSpec bare = spec(wd.string());
  bare.system_prompt.clear();
  bare.contexts.clear();
  AgentSession s = new_idle_session();
  launch_agent_session(s, bare, env());
  EXPECT_EQ(wait_for(wd).args,
            (std::vector<std::string>{"--dangerously-skip-permissions", "--add-dir", "/p1", "--add-dir", "/p2"}));
  kill_agent_session(s);
}

TEST_F(GuiHostingLaunch, TheTrustEntryIsAddedOnceAndForeignFilesAreLeftAlone) {
  fs::create_directories(home);
  const fs::path file = home / ".claude.json";
  EXPECT_EQ(pre_accept_trust(home, "/w/a"), std::nullopt);
  EXPECT_EQ(json::parse(slurp(file)), json::parse(R"({"projects":{"/w/a":{"hasTrustDialogAccepted":true}}})"));
  std::ofstream(file) << R"({"z":1,"numStartups":7,"projects":{"/w/b":{"hasTrustDialogAccepted":false,"x":2}}})";
  EXPECT_EQ(pre_accept_trust(home, "/w/b"), std::nullopt);
  EXPECT_EQ(json::parse(slurp(file))["projects"]["/w/b"]["hasTrustDialogAccepted"], false);
  EXPECT_EQ(pre_accept_trust(home, "/w/c"), std::nullopt);
  const json after = json::parse(slurp(file));
  EXPECT_EQ(after["numStartups"], 7);
  EXPECT_EQ(after["projects"]["/w/b"]["x"], 2);
  EXPECT_EQ(after["projects"]["/w/c"]["hasTrustDialogAccepted"], true);
  EXPECT_EQ(slurp(file).substr(0, 8), "{\n  \"num");  // two spaces, names in byte order
  std::ofstream(file) << "{not json";
  EXPECT_TRUE(pre_accept_trust(home, "/w/d").has_value());
  EXPECT_EQ(slurp(file), "{not json");
}

TEST_F(GuiHostingLaunch, ALegacyTranscriptFolderIsMovedAndResumed) {
  write_recorder(home / ".local" / "bin" / "claude");
  const fs::path wd = dir.path() / "jaxo" / "agents" / "a";
  const fs::path projects = home / ".claude" / "projects";
  const fs::path old = projects / claude_project_folder_name(dir.path() / "vumo" / "agents" / "a");
  fs::create_directories(old);
  std::ofstream(old / "s1.jsonl") << "{}\n";
  AgentSession s = new_idle_session();
  launch_agent_session(s, spec(wd.string()), env());
  const auto args = wait_for(wd).args;
  kill_agent_session(s);
  const fs::path fresh = projects / claude_project_folder_name(wd);
  EXPECT_TRUE(fs::exists(fresh / "s1.jsonl"));
  EXPECT_FALSE(fs::exists(old));
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[1], "--continue");
  const std::string moved = fmt::format("history.migrated from={} to={}", old.string(), fresh.string());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[session] Coder [a2]: " + moved), lines.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "INFO session agent=a2 " + moved), events.end());
}

TEST(GuiHostingClaudeFiles, FolderNamesAndLegacyPaths) {
  EXPECT_EQ(claude_project_folder_name("/Users/ann/x_y.z"), "-Users-ann-x-y-z");
  EXPECT_EQ(claude_project_folder_name("/data/agents/a.b"), claude_project_folder_name("/data/agents/a_b"));
  EXPECT_EQ(claude_project_folder_name("/d/caf\xc3\xa9"), "-d-caf-");
  EXPECT_EQ(legacy_workspace_path("/x/jaxo/agents/jaxo"), std::make_pair(fs::path("/x/vumo/agents/vumo"), true));
  EXPECT_EQ(legacy_workspace_path("/x/jaxos/a"), std::make_pair(fs::path("/x/jaxos/a"), false));
}

}  // namespace
}  // namespace vumo::gui::hosting
