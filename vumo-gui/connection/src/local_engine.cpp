#include "vumo/gui/connection/local_engine.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "vumo/base/unique_fd.hpp"
#include "vumo/core/config.hpp"
#include "vumo/core/engine_listen.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/gui/common/atomic_file.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::connection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool listed(const std::vector<uint16_t>& list, uint16_t port) {
  return std::find(list.begin(), list.end(), port) != list.end();
}

// A momentary check: another process may take the port before the engine
// binds it.
bool can_bind(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

uint16_t preferred_port(const std::optional<std::string>& hint, uint16_t fallback) {
  if (!hint) return fallback;
  auto addr = net::parse_socket_addr(trim(*hint));
  if (!addr || addr->port == 0) return fallback;
  return addr->port;
}

net::SocketAddr loopback(uint16_t port) { return net::SocketAddr::v4(127, 0, 0, 1, port); }

struct PortKind {
  const char* kind;
  uint16_t low, high;
  const char* pin;
};
constexpr PortKind kEngineKind{"engine/WS", kEnginePortLow, kEnginePortHigh, "VUMO_ENGINE_BIND"};
constexpr PortKind kHttpKind{"HTTP/webhook", kHttpPortLow, kHttpPortHigh, "VUMO_WEBHOOK_BIND"};

base::Result<net::SocketAddr> pick(const PortKind& k, uint16_t preferred, const std::vector<uint16_t>& avoid,
                                   const std::vector<uint16_t>& in_use) {
  if (auto port = find_free_port(preferred, k.low, k.high, avoid, in_use)) return loopback(*port);
  return base::Err(
      "no free {} port for a local engine: the preferred port {} and every port in {}..={} is already in use. Quit a "
      "local swarm you are not using, or pin this one explicitly with {}=127.0.0.1:<port>. (Refusing to fall back to "
      "an OS-assigned random port: a bind that moves on every launch silently brings down every live agent session "
      "and leaves no on-disk record to recover from.)",
      k.kind, preferred, k.low, k.high, k.pin);
}

std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;  // not our child any more: nothing left to wait for
    return std::nullopt;
  }
}

// In the forked child: only calls that are safe between fork and exec. The
// engine leads its own group, sees every signal (the client blocks its
// shutdown signals for its signal descriptor), and is told to end when the
// client dies however it dies, so no engine outlives its client.
[[noreturn]] void exec_engine(const char* program, char* const argv[], char* const envp[], int in, int out, int report,
                              pid_t parent) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);  // the client is already gone
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  }
  ::execve(program, argv, envp);
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::optional<net::SocketAddr> env_socket_addr(const char* name) {
  auto text = common::env_text(name);
  if (!text) return std::nullopt;
  auto addr = net::parse_socket_addr(trim(*text));
  if (!addr) return std::nullopt;
  return *addr;
}

std::optional<uint16_t> find_free_port(uint16_t preferred, uint16_t low, uint16_t high,
                                       const std::vector<uint16_t>& avoid, const std::vector<uint16_t>& in_use) {
  auto free = [&](uint16_t p) { return p != 0 && !listed(avoid, p) && !listed(in_use, p) && can_bind(p); };
  if (free(preferred)) return preferred;
  for (uint32_t p = low; p <= high; ++p) {
    if (free(static_cast<uint16_t>(p))) return static_cast<uint16_t>(p);
  }
  return std::nullopt;
}

base::Result<std::pair<net::SocketAddr, net::SocketAddr>> assign_local_ports(
    const std::optional<std::string>& engine_hint, const std::optional<std::string>& http_hint,
    const std::vector<uint16_t>& in_use) {
  const auto engine_pin = env_socket_addr("VUMO_ENGINE_BIND");
  const auto http_pin = env_socket_addr("VUMO_WEBHOOK_BIND");
  const uint16_t engine_pref = preferred_port(engine_hint, kEnginePortLow);
  const uint16_t http_pref = preferred_port(http_hint, kHttpPortLow);
  if (engine_pin && http_pin) return std::pair{*engine_pin, *http_pin};
  if (engine_pin) {
    auto http = pick(kHttpKind, http_pref, {engine_pin->port}, in_use);
    if (!http) return std::move(http).take_error();
    return std::pair{*engine_pin, *http};
  }
  if (http_pin) {
    auto engine = pick(kEngineKind, engine_pref, {http_pin->port}, in_use);
    if (!engine) return std::move(engine).take_error();
    return std::pair{*engine, *http_pin};
  }
  auto engine = pick(kEngineKind, engine_pref, {}, in_use);
  if (!engine) return std::move(engine).take_error();
  auto http = pick(kHttpKind, http_pref, {engine->port}, in_use);
  if (!http) return std::move(http).take_error();
  return std::pair{*engine, *http};
}

base::Result<fs::path> locate_engine_binary(const std::optional<fs::path>& self) {
  std::vector<std::string> tried;
  std::error_code ec;
  if (auto bin = common::env_text("VUMO_ENGINE_BIN")) {
    if (fs::exists(*bin, ec)) return fs::path(*bin);
    tried.push_back(fmt::format("{} (from {})", *bin, "VUMO_ENGINE_BIN"));
  }
  if (self && self->has_parent_path()) {
    const fs::path dir = self->parent_path();
    for (const fs::path& candidate :
         {dir / "vumo-engine", dir / ".." / "vumo-engine" / "vumo-engine", dir / ".." / "bin" / "vumo-engine"}) {
      const fs::path p = candidate.lexically_normal();
      if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
      tried.push_back(p.string());
    }
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
  return base::Err("could not find the vumo-engine binary (tried: {}). Set {} to its path.", list, "VUMO_ENGINE_BIN");
}

base::Result<void> make_private_dirs(const fs::path& path) {
  fs::path at;
  for (const auto& part : path) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return base::Err("{}", std::strerror(errno));
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return base::Err("{} is not a folder", path.string());
  return base::Ok();
}

std::vector<std::string> local_engine_environment(const std::string& data_dir, const net::SocketAddr& engine_bind,
                                                  const net::SocketAddr& webhook_bind) {
  const common::EnvPairs extra = {{"JAXO_DATA_DIR", data_dir},
                                  {"VUMO_DATA_DIR", data_dir},
                                  {"VUMO_ENGINE_BIND", engine_bind.to_string()},
                                  {"VUMO_WEBHOOK_BIND", webhook_bind.to_string()},
                                  {"VUMO_DIRECT_INBOX", "1"},
                                  {"VUMO_MAILBOX_LOCAL", "1"}};
  return common::child_environment(extra);
}

LocalEngine::LocalEngine(std::string name, pid_t pid, net::SocketAddr engine_bind, net::SocketAddr webhook_bind)
    : name_(std::move(name)), pid_(pid), engine_bind_(engine_bind), webhook_bind_(webhook_bind) {}

LocalEngine::~LocalEngine() { stop(); }

bool LocalEngine::exited() {
  if (status_) return true;
  status_ = reap(pid_, false);
  return status_.has_value();
}

bool LocalEngine::terminate() {
  if (exited()) return false;
  // The whole group: helpers the engine started end with it.
  if (!signalled_) ::kill(-pid_, SIGTERM);
  signalled_ = true;
  return true;
}

void LocalEngine::finish(std::chrono::steady_clock::time_point deadline) {
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      status_ = reap(pid_, true);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void LocalEngine::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || !terminate()) return;
  finish(std::chrono::steady_clock::now() + grace);
}

base::Result<std::unique_ptr<LocalEngine>> spawn_local_engine(const std::string& name, const std::string& data_dir,
                                                              const net::SocketAddr& engine_bind,
                                                              const net::SocketAddr& webhook_bind) {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  auto binary = locate_engine_binary(ec ? std::nullopt : std::optional<fs::path>(self));
  if (!binary) return std::move(binary).take_error();
  return spawn_engine_binary(*binary, name, data_dir, engine_bind, webhook_bind);
}

base::Result<std::unique_ptr<LocalEngine>> spawn_engine_binary(const fs::path& binary, const std::string& name,
                                                               const std::string& data_dir,
                                                               const net::SocketAddr& engine_bind,
                                                               const net::SocketAddr& webhook_bind) {
  if (auto made = make_private_dirs(data_dir); !made) {
    return base::Err("create data dir {}: {}", data_dir, made.error());
  }
  std::printf("[swarm] spawning local engine '%s': bin=%s data_dir=%s ws=ws://%s http=%s\n", name.c_str(),
              binary.c_str(), data_dir.c_str(), engine_bind.to_string().c_str(), webhook_bind.to_string().c_str());
  std::fflush(stdout);
  const fs::path log_path = fs::path(data_dir) / "engine.log";
  base::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!log) return base::Err("spawn {}: open {}: {}", binary.string(), log_path.string(), std::strerror(errno));

  std::vector<std::string> env = local_engine_environment(data_dir, engine_bind, webhook_bind);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = binary.string();
  char* argv[] = {program.data(), nullptr};
  base::UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int report[2];
  if (!devnull || ::pipe2(report, O_CLOEXEC) != 0) return base::Err("spawn {}: {}", program, std::strerror(errno));
  base::UniqueFd report_read(report[0]), report_write(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return base::Err("spawn {}: {}", program, std::strerror(errno));
  if (pid == 0) exec_engine(program.c_str(), argv, envp.data(), devnull.get(), log.get(), report_write.get(), parent);
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    reap(pid, true);
    return base::Err("spawn {}: {}", program, std::strerror(child_errno));
  }
  return std::make_unique<LocalEngine>(name, pid, engine_bind, webhook_bind);
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

base::Result<void> wait_for_engine_http(common::HttpClient& http, const net::SocketAddr& addr,
                                        std::chrono::milliseconds limit, bool need_ok, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last_error;
  common::HttpRequest req;
  req.url = fmt::format("http://{}/healthz", addr.to_string());
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stop.stop_requested()) {
      return base::Err("engine HTTP at {} did not come up within {}: {}", addr.to_string(), duration_text(limit),
                       last_error);
    }
    common::HttpLimits limits;
    limits.timeout = std::min<std::chrono::milliseconds>(
        1000ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms);
    limits.stop = stop;
    auto answer = http.request(req, limits);
    if (answer && (!need_ok || core::health_answer_says_up(answer->status, answer->body))) return base::Ok();
    last_error = answer ? fmt::format("/healthz answered {}", status_text(answer->status)) : answer.error();
    std::this_thread::sleep_for(150ms);
  }
}

base::Result<void> persist_local_binds(const std::string& data_dir, const net::SocketAddr& engine_bind,
                                       const net::SocketAddr& webhook_bind) {
  const fs::path file = fs::path(data_dir) / "config.toml";
  std::error_code ec;
  core::VumoConfig config = core::default_config();
  if (fs::exists(file, ec)) {
    auto read = core::read_text_file(file);
    if (!read) return base::Err("read {}: {}", file.string(), read.error());
    // Read as the engine reads it, so a file the engine could not use is
    // not replaced by defaults here either.
    auto parsed = core::parse_config(*read);
    if (!parsed) {
      return base::Err(
          "refusing to rewrite {} \u2014 it exists but did not parse ({}); the engine's api_key/secret_key/netcode_key "
          "live there and defaulting would rotate them. Fix or move the file.",
          file.string(), parsed.error());
    }
    config = std::move(*parsed);
  } else if (auto made = make_private_dirs(data_dir); !made) {
    return base::Err("create {}: {}", data_dir, made.error());
  }
  config.engine_bind = engine_bind.to_string();
  config.webhook_bind = webhook_bind.to_string();
  // The engine's own writer: the file reads the same whoever wrote it last.
  auto text = core::serialize_config(config);
  if (!text) return base::Err("serialize {}: {}", file.string(), text.error());
  return common::atomic_write_file(file, *text);
}

void stop_local_engines(std::vector<std::shared_ptr<LocalEngine>>& engines, std::chrono::milliseconds grace) {
  for (auto& e : engines) {
    if (e) e->terminate();
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& e : engines) {
    if (e) e->finish(deadline);
  }
}

LocalEngines::~LocalEngines() { stop_local_engines(engines); }

}  // namespace vumo::gui::connection
