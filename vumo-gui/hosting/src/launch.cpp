#include "vumo/gui/hosting/launch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"

#include "vumo/core/data_dir.hpp"
#include "vumo/gui/common/child_env.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/launch.hpp"
#include "vumo/gui/common/runtime_dir.hpp"

extern char** environ;

namespace vumo::gui::hosting {
namespace {

std::vector<std::string> process_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      out = e.substr(name.size() + 1);
    }
  }
  return out;
}

std::optional<fs::path> own_exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool reads_as_not_found(const std::string& text) {
  const std::string l = lower(text);
  for (const char* needle : {"no such file", "not found", "cannot find", "enoent", "no viable candidates"}) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string ltrim(std::string s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

LaunchEnv launch_env_from_process() {
  LaunchEnv env;
  env.parent_env = process_environment();
  env.home = home_folder();
  env.exe_dir = own_exe_dir();
  env.agent_cmd = common::env_text("VUMO_AGENT_CMD");
  env.out = [](std::string_view line) {
    std::fputs(fmt::format("{}\n", line).c_str(), stdout);
    std::fflush(stdout);
  };
  env.pty_event = [](std::string_view id, StartFailure f) { common::emit_pty_event(id, std::move(f)); };
  env.lifecycle = [](std::string_view id, std::string_view word, std::optional<std::string> detail) {
    common::emit_agent_lifecycle_event(id, word, std::move(detail));
  };
  env.gui_event = common::sink_gui_events();
  return env;
}

std::string agent_program(const std::optional<std::string>& agent_cmd, std::string_view harness) {
  if (agent_cmd) return *agent_cmd;
  return harness == "codex" ? "codex" : "claude";
}

std::vector<std::string> launch_search_dirs(const std::optional<fs::path>& exe_dir,
                                            const std::optional<fs::path>& home) {
  std::vector<std::string> searched;
  if (exe_dir) searched.push_back(exe_dir->string());
  if (home) searched.push_back((*home / ".local" / "bin").string());
  searched.emplace_back("/opt/homebrew/bin");
  searched.emplace_back("/usr/local/bin");
  return searched;
}

std::string launch_path(const std::vector<std::string>& searched, const std::optional<std::string>& own_path) {
  std::string path;
  for (const auto& d : searched) path += (path.empty() ? "" : ":") + d;
  if (own_path && !own_path->empty()) path += ":" + *own_path;
  return path;
}

bool missing_program_back(AgentSession& session, Clock::time_point now) {
  const auto failure = failed_start(session);
  const auto* missing = failure ? std::get_if<common::BinaryNotFound>(&*failure) : nullptr;
  if (missing == nullptr) {
    session.program_looked_at.reset();
    session.program_back = false;
    return false;
  }
  if (session.program_looked_at && now - *session.program_looked_at < kProgramLookEvery) return session.program_back;
  session.program_looked_at = now;
  const std::string path = launch_path(missing->search_dirs, common::env_text("PATH"));
  session.program_back = common::find_program(missing->binary_name, {"PATH=" + path}).has_value();
  return session.program_back;
}

std::string composed_system_prompt(std::string_view system_prompt, const std::vector<InjectedContextEntry>& contexts) {
  std::string out(system_prompt);
  for (const auto& c : contexts) out += "\n\n# Context: " + c.name + "\n" + c.text;
  return ltrim(std::move(out));
}

std::string agent_folder_name(std::string_view agent_id) {
  std::string out;
  for (size_t i = 0; i < agent_id.size(); ++i) {
    const char c = agent_id[i];
    if (c == '/' || c == '\\' || c == '\0' || c == '%' || (i == 0 && c == '.')) {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  if (out.empty()) return "%00";  // never the agents folder itself
  if (out.size() > kMaxAgentFolderBytes) {
    // Cut on a character boundary, and keep distinct ids distinct.
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the whole id
    for (const char c : agent_id) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const std::string tail = fmt::format("~{:016x}", h);
    out = std::string(base::utf8_cut_bytes(out, kMaxAgentFolderBytes - tail.size())) + tail;
  }
  return out;
}

fs::path agent_data_path(const fs::path& data_dir, std::string_view agent_id) {
  return data_dir / "agents" / agent_folder_name(agent_id);
}

fs::path agent_data_path(std::string_view agent_id) {
  fs::path base;
  if (auto dir = core::resolve_data_dir()) {
    base = dir->root;
  } else if (auto runtime = common::private_runtime_dir()) {
    base = *runtime;  // no home folder: the owner-only runtime folder, never a shared /tmp one
  } else {
    base = common::private_runtime_path();
  }
  std::error_code ec;
  if (fs::path canonical = fs::canonical(base, ec); !ec) base = std::move(canonical);
  return agent_data_path(base, agent_id);
}

void launch_agent_session(AgentSession& session, const LaunchSpec& spec, const LaunchEnv& env) {
  if (session.started) return;
  session.started = true;
  session.started_at = Clock::now();
  session.shared.start_failure->lock()->reset();
  const std::string tag = fmt::format("[session] {} [{}]", spec.agent_name, spec.agent_id);
  auto say = [&](const std::string& text) {
    if (env.out) env.out(tag + ": " + text);
  };
  auto lifecycle = [&](std::string_view word, std::optional<std::string> detail) {
    if (env.lifecycle) env.lifecycle(spec.agent_id, word, std::move(detail));
  };
  lifecycle("start", std::nullopt);
  session.harness = spec.harness;

  common::EnvPairs vars{{"COLORFGBG", "15;0"}, {"COLORTERM", "truecolor"}};
  // The local socket's path, once the client serves one.
  if (!spec.socket_path.empty()) vars.emplace_back("VUMO_SOCKET", spec.socket_path);
  vars.emplace_back("VUMO_AGENT_NAME", spec.agent_name);
  if (auto user = env_value(env.parent_env, "VUMO_USER")) vars.emplace_back("VUMO_USER", *user);
  if (!session.token.empty()) {
    if (!session.spawn_target) {
      record_start_failure(session, spec.agent_id, common::StartRefused{std::string(kRefusedWithoutTarget)},
                           env.pty_event);
      session.started = false;
      return;
    }
    vars.emplace_back("JAXO_TOKEN", session.token);
    vars.emplace_back("JAXO_ENGINE_URL", session.spawn_target->engine_url);
    if (session.spawn_target->data_dir) vars.emplace_back("VUMO_DATA_DIR", *session.spawn_target->data_dir);
  }
  session.shared.painted->store(false);

  std::string appendix_names;
  for (const auto& c : spec.contexts) appendix_names += (appendix_names.empty() ? "" : ", ") + c.name;
  if (!spec.contexts.empty()) {
    say(fmt::format("injecting {} context(s) into system prompt: {}", spec.contexts.size(), appendix_names));
  }
  const std::string program = agent_program(env.agent_cmd, spec.harness);

  const std::vector<std::string> searched = launch_search_dirs(env.exe_dir, env.home);
  vars.emplace_back("PATH", launch_path(searched, env_value(env.parent_env, "PATH")));

  std::error_code ec;
  fs::create_directories(spec.working_dir, ec);
  if (program == "claude" && env.home) {
    if (auto note = pre_accept_trust(*env.home, spec.working_dir)) {
      if (env.gui_event) env.gui_event("WARN", "session", fmt::format("agent={} {}", spec.agent_id, *note));
    }
  }
  const std::string prompt = composed_system_prompt(spec.system_prompt, spec.contexts);
  say(fmt::format("COMPOSED-SYSTEM-PROMPT <<<{}>>>", prompt));

  terminals::PtySpawn cmd;
  cmd.program = program;
  cmd.cwd = spec.working_dir;
  cmd.rows = static_cast<uint16_t>(session.rows);
  cmd.cols = static_cast<uint16_t>(session.cols);
  auto add_dirs = [&] {
    for (const auto& d : spec.extra_dirs) {
      if (d.empty()) continue;
      cmd.args.push_back("--add-dir");
      cmd.args.push_back(d);
    }
  };
  if (program == "claude") {
    cmd.args.push_back("--dangerously-skip-permissions");
    if (auto message = migrate_history(env.home, spec.working_dir)) {
      say(*message);
      if (env.gui_event) {
        env.gui_event(message->starts_with("history.migrated") ? "INFO" : "WARN", "session",
                      fmt::format("agent={} {}", spec.agent_id, *message));
      }
    }
    if (spec.resume || has_claude_history(env.home, spec.working_dir)) {
      say("resuming prior Claude session (--continue)");
      cmd.args.push_back("--continue");
    }
    if (!prompt.empty()) {
      cmd.args.push_back("--system-prompt");
      cmd.args.push_back(prompt);
    }
    add_dirs();
  } else if (program == "codex") {
    if (!prompt.empty()) {
      std::ofstream agents(fs::path(spec.working_dir) / "AGENTS.md", std::ios::binary | std::ios::trunc);
      agents << prompt;
      agents.flush();
      if (!agents) lifecycle("context-write-failed", "AGENTS.md: cannot write");
    }
    cmd.args.push_back("--dangerously-bypass-approvals-and-sandbox");
    cmd.args.push_back("--cd");
    cmd.args.push_back(spec.working_dir);
    add_dirs();
  }
  cmd.env = common::child_environment(env.parent_env, vars);

  auto spawned = terminals::spawn_pty(cmd);
  if (!spawned) {
    const auto& err = spawned.error();
    if (err.kind == terminals::PtySpawnError::Kind::OpenFailed) {
      record_start_failure(session, spec.agent_id, common::PtyOpenFailed{err.text}, env.pty_event);
    } else if (err.kind == terminals::PtySpawnError::Kind::NotFound || reads_as_not_found(err.text)) {
      record_start_failure(session, spec.agent_id, common::BinaryNotFound{program, searched}, env.pty_event);
    } else {
      record_start_failure(session, spec.agent_id, common::SpawnFailed{program, err.text}, env.pty_event);
    }
    return;
  }
  terminals::PtyParts parts = std::move(*spawned);
  *session.shared.writer->lock() = std::make_unique<terminals::PtyWriter>(std::move(parts.writer));
  *session.shared.child->lock() = std::move(parts.child);
  session.shared.alive->store(true);
  lifecycle("spawned", std::nullopt);
  terminals::start_pty_reader(terminals::ReaderContext{spec.agent_id, spec.agent_name, Clock::now(),
                                                       std::move(parts.reader), session.shared, env.reader_events});
  session.master = std::move(parts.master);
}

}  // namespace vumo::gui::hosting
