#include "process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"

extern char** environ;

namespace vumo::e2e {
namespace fs = std::filesystem;

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path program_path(const std::string& name) {
  const char* dir = std::getenv("VUMO_BIN_DIR");
  return fs::path(dir ? dir : ".") / name;
}

namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Child::Child(const fs::path& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const fs::path& log_dir, const fs::path& cwd) {
  std::string tag = program.filename().string() + "-" + base::to_hex(base::random_bytes(3));
  out_ = log_dir / (tag + ".out");
  err_ = log_dir / (tag + ".err");
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out_fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int Child::wait_exit(std::chrono::milliseconds timeout) {
  const bool ended = wait_until(
      [&] {
        int st = 0;
        if (reaped_ || ::waitpid(pid_, &st, WNOHANG) != pid_) return reaped_;
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return true;
      },
      timeout);
  return ended ? status_ : INT_MIN;
}

void Child::kill_now(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::string Child::stdout_text() const { return read_file(out_); }
std::string Child::stderr_text() const { return read_file(err_); }

bool Child::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&] {
        return stdout_text().find(needle) != std::string::npos || stderr_text().find(needle) != std::string::npos;
      },
      timeout, std::chrono::milliseconds(20));
}

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout,
                      const fs::path& cwd) {
  TempDir logs;
  Child child(program, args, env, logs.path(), cwd);
  RunResult r;
  r.status = child.wait_exit(timeout);
  r.out = child.stdout_text();
  r.err = child.stderr_text();
  return r;
}

int reported_port(const Child& child, const std::string& lead, std::chrono::milliseconds timeout) {
  const std::string head = lead + "127.0.0.1:";
  auto port_in = [&head](const std::string& text) {
    const size_t at = text.find(head);
    if (at == std::string::npos) return 0;
    const size_t digits = at + head.size();
    size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A line still being written may yet have more digits.
    if (end == digits || text.find('\n', end) == std::string::npos) return 0;
    return std::stoi(text.substr(digits, end - digits));
  };
  int port = 0;
  (void)wait_until([&] { return (port = port_in(child.stderr_text())) || (port = port_in(child.stdout_text())); },
                   timeout, std::chrono::milliseconds(20));
  return port;
}

}  // namespace vumo::e2e
