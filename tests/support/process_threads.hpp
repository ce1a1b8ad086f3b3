#pragma once
// Test helpers: this process's threads by the names the kernel shows, and
// the processes of a process group.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "wait_until.hpp"

namespace vumo::testing {

// How many threads of this process the kernel lists under `name` (a kernel
// name keeps at most 15 bytes).
inline size_t threads_named(const std::string& name) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    n += got == name;
  }
  return n;
}

// Waits until `count` threads carry `name`; whether they came to that within
// `timeout`. A thread whose join has returned can stay listed a moment
// longer, until the kernel has reaped it.
inline bool wait_threads_named(const std::string& name, size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
  return wait_until([&] { return threads_named(name) == count; }, timeout, std::chrono::milliseconds(5));
}

// How many processes of group `pgid` still run; a zombie waiting for its
// parent's reap does not count.
inline size_t running_in_group(long pgid) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(proc.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    n += group == pgid && state != 'Z' && state != 'X';
  }
  return n;
}

// Waits until no process of group `pgid` runs; whether that came within
// `timeout`.
inline bool wait_group_gone(long pgid, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
  return wait_until([&] { return running_in_group(pgid) == 0; }, timeout);
}

}  // namespace vumo::testing
