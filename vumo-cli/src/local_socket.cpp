#include "vumo/cli/local_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"

namespace fs = std::filesystem;

namespace vumo::cli {
namespace {

using base::UniqueFd;

// A reply that never comes must not hang the operator's shell.
constexpr int kReadDeadlineSeconds = 30;
constexpr size_t kCommandReplyCap = 256;
constexpr size_t kRecoveryReplyCap = 8192;

struct SocketRefusal {
  std::string text;      // the error after "{path}: "
  bool foreign = false;  // served by another user
};

// Connects and checks that the server runs as us: the socket's owner decides
// who reads our requests and who answers them.
base::Result<UniqueFd, SocketRefusal> connect_own_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return SocketRefusal{std::strerror(ENAMETOOLONG)};
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return SocketRefusal{std::strerror(errno)};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return SocketRefusal{std::strerror(errno)};
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return SocketRefusal{std::strerror(errno)};
  if (peer.uid != ::geteuid()) {
    return SocketRefusal{fmt::format("served by uid {}, not by you", peer.uid), true};
  }
  timeval deadline{kReadDeadlineSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  return fd;
}

Exit refuse_foreign(Cli& cli, const fs::path& path, const SocketRefusal& r) {
  cli.io.err_line(fmt::format("Cannot connect to VUMO engine at {}: {}", path.string(), r.text));
  return Exit{kExitFailure};
}

// Reads until `stop_at_newline` sees one, `cap` bytes, the end, or an error.
// Nothing read and an error: nullopt.
std::optional<std::string> read_reply(int fd, size_t cap, bool stop_at_newline) {
  std::string text;
  char buf[1024];
  while (text.size() < cap) {
    const size_t want = std::min(sizeof buf, cap - text.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (text.empty()) return std::nullopt;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (stop_at_newline && text.find('\n') != std::string::npos) break;
  }
  if (stop_at_newline) {
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl + 1);
  }
  return text;
}

Step<UniqueFd> send_request(Cli& cli, const nlohmann::json& request) {
  auto path = engine_socket_path();
  if (!path) {
    cli.io.err_line("Error: " + path.error());
    return Exit{kExitFailure};
  }
  auto fd = connect_own_socket(*path);
  if (!fd) return refuse_foreign(cli, *path, fd.error());
  const std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto w = base::write_all(fd->get(), line, base::FdKind::Socket); !w) {
    cli.io.err_line(fmt::format("Failed to send to VUMO engine: {}", std::strerror(w.error())));
    return Exit{kExitFailure};
  }
  ::shutdown(fd->get(), SHUT_WR);
  return std::move(*fd);
}

bool agent_session_variable(std::string* name) {
  for (const char* v : {"JAXO_TOKEN", "JAXO_MINT", "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME"}) {
    if (env_trimmed(v)) {
      *name = v;
      return true;
    }
  }
  return false;
}

}  // namespace

Step<std::string> socket_request(Cli& cli, const nlohmann::json& request) {
  auto fd = send_request(cli, request);
  if (!fd) return std::move(fd).take_error();
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::optional<std::string> socket_request_quietly(const nlohmann::json& request) {
  auto path = engine_socket_path();
  if (!path) return std::nullopt;
  auto fd = connect_own_socket(*path);
  if (!fd) return std::nullopt;
  const std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!base::write_all(fd->get(), line, base::FdKind::Socket)) return std::nullopt;
  ::shutdown(fd->get(), SHUT_WR);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

Step<void> socket_command(Cli& cli, const nlohmann::json& request) {
  auto fd = send_request(cli, request);
  if (!fd) return std::move(fd).take_error();
  auto reply = read_reply(fd->get(), kCommandReplyCap, true);
  if (!reply) return {};  // the command was sent; a lost acknowledgement is not a refusal
  const std::string text = base::utf8_lossy(*reply);
  if (text.starts_with("OK")) return {};
  cli.io.err_line("VUMO engine: " + text);
  return Exit{kExitFailure};
}

int run_auth_reset_command(Cli& cli, const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "reset") return usage_error(cli, grammar::kAuthReset, "").code;
  auto args = verb_args(cli, grammar::kAuthReset, words);
  if (!args) return args.error().code;
  // An agent must not be able to wipe its operator's accounts from its own
  // terminal, even though it runs as the same OS user.
  if (std::string variable; agent_session_variable(&variable)) {
    cli.io.err_line(fmt::format(
        "auth reset: refused inside an agent session ({} is set) — run it from an operator shell.", variable));
    return kExitNoAccess;
  }
  if (!args->has("--yes")) {
    return cli
        .fail(kExitUsage, {"auth reset is DESTRUCTIVE: every user credential and session on the",
                           "local engine will be wiped, and signup will reopen (first user bootstraps).", "",
                           "Re-run with --yes to confirm:  vumo-cli auth reset --yes"})
        .code;
  }
  auto dir = data_dir();
  if (!dir) {
    cli.io.err_line("Error: " + dir.error());
    return kExitFailure;
  }
  const fs::path path = *dir / "breakglass.sock";
  auto fd = connect_own_socket(path);
  if (!fd) {
    if (fd.error().foreign) return refuse_foreign(cli, path, fd.error()).code;
    cli.io.err_line(
        fmt::format("auth reset: cannot reach the engine socket at {}: {}", path.string(), fd.error().text));
    cli.io.err_line("Is the engine running? (The socket exists only while it is.)");
    return kExitFailure;
  }
  if (auto w = base::write_all(fd->get(), "auth-reset\n", base::FdKind::Socket); !w) {
    cli.io.err_line(fmt::format("auth reset: write failed: {}", std::strerror(w.error())));
    return kExitFailure;
  }
  auto reply = read_reply(fd->get(), kRecoveryReplyCap, true);
  std::string line = reply ? std::string(base::utf8_trim(base::utf8_lossy(*reply))) : std::string();
  if (line.empty()) {
    cli.io.err_line("auth reset: no reply from the engine");
    return kExitFailure;
  }
  cli.io.out_line(line);
  return line.starts_with("ok:") ? kExitOk : kExitFailure;
}

}  // namespace vumo::cli
