// The two ways a cloud body runs: a Docker container per agent, or a local
// shim process started with a Python interpreter.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <system_error>

#include "cloud_process.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/store/vault.hpp"
#include "vumo/sink/sink.hpp"
#include "vumo/sink/terminal.hpp"

// Set by the build (vumo-engine/agents/CMakeLists.txt); these fall-backs
// only serve a compile outside it.
#ifndef VUMO_CLOUD_DEFAULT_IMAGE
#define VUMO_CLOUD_DEFAULT_IMAGE "ghcr.io/vumo/agent-body:latest"
#endif
#ifndef VUMO_CLOUD_ROUTER_URL
#define VUMO_CLOUD_ROUTER_URL "https://router.vumo.dev"
#endif

namespace vumo::engine::cloud {

std::string_view default_cloud_image() { return VUMO_CLOUD_DEFAULT_IMAGE; }
std::string_view cloud_router_base_url() { return VUMO_CLOUD_ROUTER_URL; }

namespace {

constexpr const char* kClaudeDir = "/home/jaxo/.claude";
// Longest waits for one docker command. A pull may fetch a large image; the
// others answer at once from a healthy daemon.
constexpr std::chrono::minutes kPullTimeout{10};
constexpr std::chrono::minutes kRunTimeout{2};
constexpr std::chrono::seconds kQuickTimeout{30};

bool blank(std::string_view s) { return base::utf8_trim(s).empty(); }

// Only ASCII white space is trimmed here: values are copied, not reworded.
std::string_view trim_ascii(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

bool has_router(const BodySpec& spec) { return spec.router_token && !blank(*spec.router_token); }

std::vector<std::string> default_child_env(const EnvPairs& set) {
  std::vector<std::string> out;
  for (const char* name : {"PATH", "HOME"}) {
    if (auto v = base::env_raw(name)) out.push_back(std::string(name) + "=" + *v);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

std::vector<std::string> child_env(const SpawnerHooks& hooks, const EnvPairs& set) {
  return hooks.child_env ? hooks.child_env(set) : default_child_env(set);
}

void say(const SpawnerHooks& hooks, LogLevel level, std::string line) {
  if (hooks.log) hooks.log(level, line);
}

std::string lossy_trimmed(const std::string& bytes) { return std::string(trim_ascii(base::utf8_lossy(bytes))); }

class DockerHandle final : public BodyHandle {
 public:
  DockerHandle(std::string name, const SpawnerHooks& hooks) : name_(std::move(name)), hooks_(hooks) {}
  bool is_alive() override {
    auto run =
        run_captured("docker", {"inspect", "-f", "{{.State.Running}}", name_}, child_env(hooks_, {}), kQuickTimeout);
    return run && run->ok() && run->out.size() >= 4 && run->out.starts_with("true");
  }
  void kill() override { (void)run_captured("docker", {"rm", "-f", name_}, child_env(hooks_, {}), kQuickTimeout); }
  std::optional<uint32_t> pid() const override { return std::nullopt; }

 private:
  std::string name_;
  SpawnerHooks hooks_;
};

class DockerSpawner final : public BodySpawner {
 public:
  DockerSpawner(DockerSpawnerConfig config, SpawnerHooks hooks)
      : config_(std::move(config)), hooks_(std::move(hooks)) {}

  base::Result<std::unique_ptr<BodyHandle>> spawn(const BodySpec& spec) override {
    const std::string name = container_name(spec.agent_id);
    const auto plain_env = child_env(hooks_, {});
    if (auto pull = run_captured("docker", {"pull", config_.image}, plain_env, kPullTimeout); !pull) {
      say(hooks_, LogLevel::kWarning,
          fmt::format("[engine] docker pull {} errored (using cached): {}", config_.image, pull.error()));
    } else if (!pull->ok()) {
      say(hooks_, LogLevel::kWarning,
          fmt::format("[engine] docker pull {} failed (using cached): {}", config_.image, lossy_trimmed(pull->err)));
    }
    (void)run_captured("docker", {"rm", "-f", name}, plain_env, kQuickTimeout);
    DockerRun run = docker_run_arguments(spec, config_, config_.memory, hooks_.fs_allow, hooks_.log);
    auto done = run_captured("docker", run.args, child_env(hooks_, run.secret_env), kRunTimeout);
    if (!done) return base::Err("docker run: {}", done.error());
    if (!done->ok()) return base::Err("docker run failed: {}", lossy_trimmed(done->err));
    return std::unique_ptr<BodyHandle>(std::make_unique<DockerHandle>(name, hooks_));
  }

  base::Result<void> check() const override { return check_executable("docker", base::env_raw("PATH")); }

 private:
  DockerSpawnerConfig config_;
  SpawnerHooks hooks_;
};

class ProcessHandle final : public BodyHandle {
 public:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {}
  bool is_alive() override {
    if (reaped_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) reaped_ = true;
    return r == 0;
  }
  void kill() override {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  std::optional<uint32_t> pid() const override { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

class ShimSpawner final : public BodySpawner {
 public:
  explicit ShimSpawner(SpawnerHooks hooks)
      : hooks_(std::move(hooks)), program_dir_(hooks_.program_dir ? hooks_.program_dir : own_program_dir()) {}

  base::Result<std::unique_ptr<BodyHandle>> spawn(const BodySpec& spec) override {
    const ShimProgram program = shim_program(program_dir_);
    const std::string& shim = program.script;
    const std::string& python = program.interpreter;
    // A script that is not there would only make a body that dies at once.
    auto ready = check_shim_program(program, base::env_raw("PATH"));
    base::Result<StartedChild> child =
        ready ? start_child(python, {shim}, child_env(hooks_, shim_body_env(spec))) : base::Err(ready.error());
    if (!child) {
      const std::string message = fmt::format("spawn `{} {}`: {}", python, shim, child.error());
      sink::Fields f;
      f.agent_id = spec.agent_id;
      f.binary_name = python;
      f.detail = message;
      sink::sink_emit(sink::Severity::Error, sink::EventCode::EngineBodySpawnFailed, std::move(f));
      return base::Err(message);
    }
    std::error_code ec;
    std::filesystem::path dir = hooks_.log_dir;
    if (dir.empty()) dir = std::filesystem::temp_directory_path(ec);
    if (hooks_.pump_stderr) hooks_.pump_stderr(spec.agent_id, dir, child->stderr_pipe.release());
    return std::unique_ptr<BodyHandle>(std::make_unique<ProcessHandle>(child->pid));
  }

  base::Result<void> check() const override {
    return check_shim_program(shim_program(program_dir_), base::env_raw("PATH"));
  }

 private:
  SpawnerHooks hooks_;
  std::optional<std::filesystem::path> program_dir_;
};

void add_env(std::vector<std::string>& args, std::string entry) {
  args.emplace_back("-e");
  args.push_back(std::move(entry));
}

}  // namespace

DockerSpawnerConfig docker_spawner_config() {
  DockerSpawnerConfig c;
  c.image = base::env_raw("VUMO_CLOUD_IMAGE").value_or(std::string(default_cloud_image()));
  if (auto n = base::env_raw("VUMO_BODY_DOCKER_NETWORK"); n && !n->empty()) c.network = *n;
  if (auto m = base::env_raw("JAXO_BODY_MEM")) c.memory = *m;
  return c;
}

std::vector<std::filesystem::path> body_fs_allow_from_env() {
  std::vector<std::filesystem::path> out;
  const std::string raw = base::env_raw("VUMO_BODY_FS_ALLOW").value_or("");
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find(':', start);
    if (end == std::string::npos) end = raw.size();
    std::filesystem::path p(std::string(trim_ascii(std::string_view(raw).substr(start, end - start))));
    if (p.is_absolute()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

std::unique_ptr<BodySpawner> make_docker_spawner(DockerSpawnerConfig config, SpawnerHooks hooks) {
  return std::make_unique<DockerSpawner>(std::move(config), std::move(hooks));
}
std::unique_ptr<BodySpawner> make_shim_spawner(SpawnerHooks hooks) {
  return std::make_unique<ShimSpawner>(std::move(hooks));
}

std::string container_name(std::string_view agent_id) {
  std::string out = "jaxo-body-";
  for (char c : agent_id) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out.push_back(keep ? c : '-');
  }
  return out;
}

std::string capability_flag_name(std::string_view capability) {
  std::string out;
  // Each character, also one outside ASCII, becomes one "_".
  for (size_t i = 0; i < capability.size();) {
    const unsigned char c = static_cast<unsigned char>(capability[i]);
    size_t len = 1;
    if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
    }
    i += std::min(len, capability.size() - i);
  }
  return out;
}

base::Result<std::string> allowed_fs_mount(std::string_view path, const std::vector<std::filesystem::path>& fs_allow) {
  if (path.find(':') != std::string_view::npos || path.find(',') != std::string_view::npos)
    return base::Err("path holds ':' or ','");
  std::filesystem::path p{std::string(path)};
  if (!p.is_absolute()) return base::Err("not an absolute path");
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(p, ec);
  if (ec) return base::Err("{}", ec.message());
  const std::string text = real.string();
  if (text.find(':') != std::string::npos || text.find(',') != std::string::npos)
    return base::Err("path holds ':' or ','");
  for (const auto& allowed : fs_allow) {
    const auto root = std::filesystem::weakly_canonical(allowed, ec);
    if (ec) continue;
    auto r = root.begin();
    auto q = real.begin();
    for (; r != root.end() && q != real.end() && *r == *q; ++r, ++q) {
    }
    // A trailing separator leaves an empty last element on the root.
    if (r == root.end() || (std::next(r) == root.end() && r->empty())) return text;
  }
  return base::Err("not under VUMO_BODY_FS_ALLOW");
}

DockerRun docker_run_arguments(const BodySpec& spec, const DockerSpawnerConfig& config, const std::string& mem,
                               const std::vector<std::filesystem::path>& fs_allow, const LogFn& log) {
  DockerRun run;
  auto& a = run.args;
  const std::string name = container_name(spec.agent_id);
  a = {"run", "-d", "--name", name, "--restart", "no", "--memory", mem, "--memory-swap", mem};
  if (config.network) {
    a.emplace_back("--network");
    a.push_back(*config.network);
  }
  auto secret = [&](const std::string& var, const std::string& value) {
    add_env(a, var);
    run.secret_env.emplace_back(var, value);
  };
  add_env(a, "JAXO_ENGINE_URL=" + spec.engine_url);
  secret("JAXO_TOKEN", spec.token);
  if (!spec.mint.empty()) secret("JAXO_MINT", spec.mint);
  add_env(a, "AGENT_ID=" + spec.agent_id);
  add_env(a, "VUMO_ENGINE_URL=" + spec.engine_url);
  add_env(a, "VUMO_AGENT_NAME=" + spec.agent_id);
  a.emplace_back("-v");
  a.push_back(name + "-claude-state:" + kClaudeDir);
  add_env(a, std::string("CLAUDE_CONFIG_DIR=") + kClaudeDir);
  add_env(a, "JAXO_RAW_STREAM=1");
  if (has_router(spec)) {
    add_env(a, "ANTHROPIC_BASE_URL=" + std::string(cloud_router_base_url()));
    secret("ANTHROPIC_AUTH_TOKEN", *spec.router_token);
  } else {
    add_env(a, "JAXO_CLAUDE_STUB=1");
  }
  for (const auto& [k, v] : spec.env) {
    if (credential_name_allowed(k)) secret(k, v);
  }
  for (const auto& raw : spec.capabilities) {
    const std::string cap(trim_ascii(raw));
    if (cap.empty()) continue;
    std::string line = fmt::format("[engine] CW-2 capability '{}' applied to body for agent {}", cap, spec.agent_id);
    if (cap.starts_with("fs:")) {
      const std::string path(trim_ascii(std::string_view(cap).substr(3)));
      if (!path.empty()) {
        if (auto mount = allowed_fs_mount(path, fs_allow)) {
          a.emplace_back("-v");
          a.push_back(*mount + ":" + *mount);
        } else {
          line += fmt::format(" — mount refused: {}", mount.error());
        }
      }
    } else {
      add_env(a, "JAXO_CAP_" + capability_flag_name(cap) + "=1");
    }
    if (log) log(LogLevel::kInfo, line);
  }
  a.push_back(config.image);
  return run;
}

EnvPairs shim_body_env(const BodySpec& spec) {
  EnvPairs env = {{"JAXO_ENGINE_URL", spec.engine_url},
                  {"JAXO_TOKEN", spec.token},
                  {"JAXO_MINT", spec.mint},
                  {"AGENT_ID", spec.agent_id},
                  {"JAXO_RAW_STREAM", "1"}};
  if (has_router(spec)) {
    env.emplace_back("ANTHROPIC_BASE_URL", cloud_router_base_url());
    env.emplace_back("ANTHROPIC_AUTH_TOKEN", *spec.router_token);
  } else {
    env.emplace_back("JAXO_CLAUDE_STUB", "1");
  }
  for (const auto& pair : spec.env) {
    if (credential_name_allowed(pair.first)) env.push_back(pair);
  }
  return env;
}

std::optional<std::string> resolve_router_token(const store::StoreHandle* store) {
  if (auto v = base::env_raw("JAXO_ROUTER_TOKEN"); v && !blank(*v)) return v;
  if (auto v = base::env_raw("ANTHROPIC_API_KEY"); v && !blank(*v)) {
    sink::terminal_line(sink::Severity::Warn,
                        "[engine] DEPRECATED: reading the router token from ANTHROPIC_API_KEY. That variable names an "
                        "Anthropic credential but holds a router bearer. Set JAXO_ROUTER_TOKEN instead; this fallback "
                        "will be removed.");
    return v;
  }
  if (!store) return std::nullopt;
  const std::string key = base::env_raw("VUMO_CLOUD_ANTHROPIC_SECRET").value_or("secrets/api_key");
  auto read = store::read_secret(*store, key);
  if (!read || !*read) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
  if (!base::utf8_valid(text) || blank(text)) return std::nullopt;
  return std::string(base::utf8_trim(text));
}

}  // namespace vumo::engine::cloud
