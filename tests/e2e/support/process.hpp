#pragma once
// Test support: temporary folders, free loopback ports and child processes of
// the programs under test, with their output captured to files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace vumo::e2e {

using vumo::testing::TempDir;

// A loopback TCP port that was free a moment ago.
int free_port();

// Path of a built program (VUMO_BIN_DIR, set by CTest).
std::filesystem::path program_path(const std::string& name);

// A running child process. Its environment is the test's own plus `env`
// (an empty value removes the variable). Standard output and error go to
// files in `log_dir`. The destructor kills it (SIGKILL) and reaps it.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const std::filesystem::path& log_dir);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the process to end; returns its exit status, or -signal, or
  // nullopt-like INT32_MIN on time-out.
  int wait_exit(std::chrono::milliseconds timeout);
  void kill_now(int signal);
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until standard output or error contains `needle`.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path out_, err_;
};

// Runs a program to completion and returns {exit status, stdout, stderr}.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout);

}  // namespace vumo::e2e
