#pragma once
// Child processes of the developer verbs: started with posix_spawnp, owned
// until reaped. A ChildProcess that goes out of scope unwaited is killed and
// reaped, so no verb leaves a stray engine behind.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::cli {

struct ChildEnd {
  bool signaled = false;
  int code = 0;  // the exit code, or the signal
  bool success() const { return !signaled && code == 0; }
};

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH) in `cwd` (or here). With `capture`,
  // its standard output is kept for take_output(); otherwise it inherits the
  // terminal. The error is an errno value.
  static base::Result<ChildProcess, int> start(const std::vector<std::string>& argv,
                                               const std::optional<std::filesystem::path>& cwd, bool capture);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  // Reads the captured output to its end (if any) and reaps the child.
  ChildEnd wait();
  void kill_and_wait();
  const std::string& output() const { return output_; }

 private:
  ChildProcess(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
};

}  // namespace vumo::cli
