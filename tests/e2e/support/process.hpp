#pragma once
// Test support: temporary folders, child processes of the programs under
// test with their output captured to files, the ports those programs report,
// and a loopback port that refuses connections.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "wait_until.hpp"

namespace vumo::e2e {

using vumo::testing::TempDir;

// A loopback TCP port held bound but never listened on: a connection to it
// is refused, and no other socket can take the port while this lives. For a
// test that needs an address where nothing answers.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Path of a built program (VUMO_BIN_DIR, set by CTest).
std::filesystem::path program_path(const std::string& name);

// A running child process. Its environment is the test's own plus `env`
// (an empty value removes the variable). Standard output and error go to
// files in `log_dir`. It runs in `cwd` when one is given (a folder outside
// the checkout, as a user's shell would be), else in the test's own. The
// destructor kills it (SIGKILL) and reaps it.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const std::filesystem::path& log_dir,
        const std::filesystem::path& cwd = {});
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

using vumo::testing::wait_until;

// Runs a program to completion and returns {exit status, stdout, stderr}.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout,
                      const std::filesystem::path& cwd = {});

// The port in the first "<lead>127.0.0.1:<port>" the child writes to its
// standard output or error, once the line it is on is complete; 0 when none
// comes within `timeout`. A program told to bind port 0 says this way which
// port it got, so no other test can have taken it in between.
int reported_port(const Child& child, const std::string& lead, std::chrono::milliseconds timeout);

}  // namespace vumo::e2e
