#include "cloud_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vumo::engine::cloud {

namespace {

using base::UniqueFd;

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read, write;
};
base::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Err("{}", std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawnp with stdin from /dev/null, stdout and stderr onto the given
// descriptors (-1: /dev/null).
base::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  // The engine blocks its shutdown signals in every thread (and may ignore
  // SIGPIPE); a body must start with them unblocked and at their defaults,
  // or it could not be asked to stop.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Err("{}", std::strerror(rc));
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

base::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  auto out = make_pipe();
  if (!out) return base::Err(out.error());
  auto err = make_pipe();
  if (!err) return base::Err(err.error());
  auto pid = spawn(program, args, env, out->write.get(), err->write.get());
  out->write.reset();
  err->write.reset();
  if (!pid) return base::Err(pid.error());

  CapturedRun run;
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buf[8192];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ::kill(*pid, SIGKILL);
      wait_exit(*pid);
      return base::Err("{} {} timed out after {} ms", program, args.empty() ? "" : args.front(), timeout.count());
    }
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
  run.exit_code = wait_exit(*pid);
  return run;
}

base::Result<StartedChild> start_child(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env) {
  auto err = make_pipe();
  if (!err) return base::Err(err.error());
  auto pid = spawn(program, args, env, -1, err->write.get());
  err->write.reset();
  if (!pid) return base::Err(pid.error());
  return StartedChild{*pid, std::move(err->read)};
}

}  // namespace vumo::engine::cloud
