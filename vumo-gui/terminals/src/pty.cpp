#include "vumo/gui/terminals/pty.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vumo::gui::terminals {
namespace {

base::UniqueFd dup_cloexec(int fd) { return base::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

std::optional<uint32_t> exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<uint32_t>(128 + WTERMSIG(status));
  return std::nullopt;
}

}  // namespace

bool PtyWriter::write(std::string_view bytes) {
  if (!fd_ || failed_) {
    error_ = fd_ ? error_ : "terminal closed";
    return false;
  }
  if (!pending_.empty()) (void)drain();
  if (pending_.size() + bytes.size() > kMaxPending) {  // the program has stopped reading
    overflowing_ = true;
    return false;
  }
  pending_.append(bytes);
  return drain();
}

bool PtyWriter::flush() { return fd_ && !failed_ && drain(); }

bool PtyWriter::drain() {
  size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_.get(), pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;  // the rest goes once the program reads
    } else {
      failed_ = true;  // EIO once the child side has closed
      error_ = std::strerror(errno);
      pending_.clear();
      return false;
    }
  }
  pending_.erase(0, done);
  if (pending_.empty()) overflowing_ = false;
  return true;
}

size_t PtyReader::read(char* buf, size_t size) {
  while (fd_) {
    const ssize_t n = ::read(fd_.get(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;  // EIO once the child side has closed
    // The descriptor does not block (for the writer's sake): wait here.
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
  }
  return 0;
}

bool PtyMaster::resize(uint16_t rows, uint16_t cols) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  return fd_ && ::ioctl(fd_.get(), TIOCSWINSZ, &ws) == 0;
}

PtyChild& PtyChild::operator=(PtyChild&& o) noexcept {
  if (this != &o) {
    this->~PtyChild();
    pid_ = std::exchange(o.pid_, -1);
    code_ = o.code_;
  }
  return *this;
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !code_) (void)try_wait();
}

std::optional<uint32_t> PtyChild::try_wait() {
  if (code_ || pid_ <= 0) return code_;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) code_ = exit_code_of(status).value_or(0);
  return code_;
}

void PtyChild::terminate_and_wait() {
  if (pid_ <= 0 || code_) return;
  ::kill(-pid_, SIGHUP);  // the child leads its own session and group
  ::kill(pid_, SIGHUP);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!try_wait() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (code_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  code_ = exit_code_of(status).value_or(0);
}

base::Result<PtyParts, PtySpawnError> spawn_pty(const PtySpawn& spec) {
  using Kind = PtySpawnError::Kind;
  auto path = find_program(spec.program, spec.env);
  if (!path) return PtySpawnError{Kind::NotFound, "program not found: " + spec.program};

  // Everything the child touches is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> argv_s{spec.program};
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = spec.env;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return PtySpawnError{Kind::OpenFailed, std::string("pipe: ") + std::strerror(errno)};
  }
  base::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  struct winsize ws {};
  ws.ws_row = spec.rows;
  ws.ws_col = spec.cols;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return PtySpawnError{Kind::OpenFailed, std::string("forkpty: ") + std::strerror(errno)};
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    int e = 0;
    if (cwd != nullptr && ::chdir(cwd) != 0) {
      e = errno;
    } else {
      ::execve(path->c_str(), argv.data(), envp.data());
      e = errno;
    }
    (void)!::write(err_write.get(), &e, sizeof e);
    ::_exit(127);
  }
  base::UniqueFd master_fd(master);
  (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
  err_write.reset();
  int child_errno = 0;
  ssize_t got;
  while ((got = ::read(err_read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  PtyChild child(pid);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    child.terminate_and_wait();
    return PtySpawnError{child_errno == ENOENT ? Kind::NotFound : Kind::SpawnFailed,
                         std::string(std::strerror(child_errno))};
  }
  base::UniqueFd w = dup_cloexec(master), r = dup_cloexec(master);
  // One open terminal for all three descriptors: non-blocking for them all,
  // so a write into a program that reads nothing cannot hold the frame.
  if (w && ::fcntl(w.get(), F_SETFL, ::fcntl(w.get(), F_GETFL) | O_NONBLOCK) != 0) w = base::UniqueFd();
  if (!w || !r) {
    child.terminate_and_wait();
    return PtySpawnError{Kind::OpenFailed, std::string("dup: ") + std::strerror(errno)};
  }
  return PtyParts{PtyMaster(std::move(master_fd)), PtyWriter(std::move(w)), PtyReader(std::move(r)), std::move(child)};
}

}  // namespace vumo::gui::terminals
