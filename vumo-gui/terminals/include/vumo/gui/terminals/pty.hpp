#pragma once
// A pseudo-terminal with a program on its child side (forkpty): the master
// that is resized, the writer that types into the program, the reader of its
// output and the child process. Each part owns its own descriptor (the
// writer and reader hold duplicates of the master), so the reader thread can
// keep reading after the session dropped the master and the writer.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/gui/common/launch.hpp"

namespace vumo::gui::terminals {

// What types into a terminal's program. The panel, the input and the reader's
// replies write through it; tests record.
class TermWriter {
 public:
  virtual ~TermWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
  virtual bool flush() { return true; }
  // Set by a write the queue had no room for, until the queue has drained.
  virtual bool overflowing() const { return false; }
  // Why the last write or flush failed; empty when it did not.
  virtual std::string last_error() const { return {}; }
};

// Writes never wait on the frame: the terminal's descriptor does not block,
// and what the program has not read yet waits here (at most kMaxPending
// bytes; a write that does not fit is refused whole and the writer counts
// as overflowing until the queue is empty again) until a later write or flush.
class PtyWriter final : public TermWriter {
 public:
  static constexpr size_t kMaxPending = 1u << 20;
  explicit PtyWriter(base::UniqueFd fd) : fd_(std::move(fd)) {}
  bool write(std::string_view bytes) override;
  bool flush() override;
  bool overflowing() const override { return overflowing_; }
  std::string last_error() const override { return error_; }
  size_t pending_bytes() const { return pending_.size(); }

 private:
  bool drain();
  base::UniqueFd fd_;
  std::string pending_;
  std::string error_;
  bool failed_ = false;
  bool overflowing_ = false;
};

class PtyReader {
 public:
  explicit PtyReader(base::UniqueFd fd) : fd_(std::move(fd)) {}
  // Bytes read into `buf`; 0 at the end of the output or on an error.
  size_t read(char* buf, size_t size);

 private:
  base::UniqueFd fd_;
};

class PtyMaster {
 public:
  explicit PtyMaster(base::UniqueFd fd) : fd_(std::move(fd)) {}
  bool resize(uint16_t rows, uint16_t cols);
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

// The program. Dropping the handle neither signals nor waits for it (a
// child that has exited by then is reaped).
class PtyChild {
 public:
  explicit PtyChild(pid_t pid) : pid_(pid) {}
  PtyChild(PtyChild&& o) noexcept : pid_(std::exchange(o.pid_, -1)), code_(o.code_) {}
  PtyChild& operator=(PtyChild&& o) noexcept;
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();

  pid_t pid() const { return pid_; }
  // Asks it to end (SIGHUP to its process group, then SIGKILL after a grace
  // of 500 ms) and reaps it.
  void terminate_and_wait();
  // Without blocking: the exit code once it has exited (128 + signal for a
  // signal), none while it runs.
  std::optional<uint32_t> try_wait();

 private:
  pid_t pid_ = -1;
  std::optional<uint32_t> code_;
};

struct PtySpawn {
  std::string program;            // a path, or a name looked up in PATH of `env`
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // "NAME=value", the child's whole environment
  std::string cwd;                // empty: the client's own
  uint16_t rows = 24, cols = 80;
};

struct PtyParts {
  PtyMaster master;
  PtyWriter writer;
  PtyReader reader;
  PtyChild child;
};

struct PtySpawnError {
  enum class Kind : uint8_t { NotFound, SpawnFailed, OpenFailed };
  Kind kind = Kind::SpawnFailed;
  std::string text;
};

// The program's path as execve takes it (common/launch.hpp).
using common::find_program;

base::Result<PtyParts, PtySpawnError> spawn_pty(const PtySpawn& spec);

}  // namespace vumo::gui::terminals
