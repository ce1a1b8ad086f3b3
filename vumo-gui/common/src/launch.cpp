#include "vumo/gui/common/launch.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "vumo/gui/common/child_env.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::common {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::optional<std::string> find_program(std::string_view program, const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string p(program);
    return ::access(p.c_str(), X_OK) == 0 ? std::optional(p) : std::nullopt;
  }
  std::string path;
  bool found = false;
  for (const auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) {
      path = e.substr(5);
      found = true;
    }
  }
  if (!found) {
    const char* own = std::getenv("PATH");
    path = own != nullptr ? own : "/usr/bin:/bin";
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

base::Result<void> start_detached(std::vector<std::string> argv, std::string reaper) {
  if (argv.empty()) return base::Err("nothing to start");
  std::vector<std::string> env = child_environment();
  auto argv_c = c_strings(argv);
  auto env_c = c_strings(env);

  // The client keeps its shutdown signals blocked; the child must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv_c[0], nullptr, &attr, argv_c.data(), env_c.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Err("{}", std::strerror(rc));

  spawn_worker(std::move(reaper), [pid](std::stop_token stop) {
    // A child that lingers is left to the process's end once the client stops.
    while (!stop.stop_requested()) {
      const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  return base::Ok();
}

}  // namespace vumo::gui::common
