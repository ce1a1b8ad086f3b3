#pragma once
// UniqueFd: the one owner of a file descriptor. It closes the descriptor in
// its destructor; moving hands the descriptor on and leaves -1 behind.
//
//   UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) return Err("cannot open {}: {}", path, std::strerror(errno));
//   ...
//   if (auto c = fd.close(); !c) ...   // where a failed close matters (after writing)
//
// Promises: at most one UniqueFd holds a descriptor; close() and reset()
// close it exactly once and never retry. On Linux a close() interrupted by
// a signal (EINTR) has already released the descriptor, so a retry could
// close a descriptor another thread just opened under the same number.
//
// write_all is the loop every writer of a descriptor needs: short writes and
// EINTR are retried; the first other failure ends it with its errno.

#include <string_view>
#include <utility>

#include "vumo/base/result.hpp"

namespace vumo::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Closes the held descriptor (its error ignored) and takes `fd` instead.
  void reset(int fd = -1);
  // Gives the descriptor up without closing it; the caller owns it now.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes now and reports close()'s errno: after writing, the last chance to
  // hear of a failed write-back. Empty afterwards either way; closing an
  // empty UniqueFd succeeds.
  Result<void, int> close();

 private:
  int fd_ = -1;
};

enum class FdKind { File, Socket };

// Writes all of `data`. Sockets are written with MSG_NOSIGNAL, so a vanished
// peer is an error (EPIPE) rather than a SIGPIPE. The error is the errno.
Result<void, int> write_all(int fd, std::string_view data, FdKind kind = FdKind::File);

}  // namespace vumo::base
