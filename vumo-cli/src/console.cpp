#include "vumo/cli/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vumo/cli/entry.hpp"

namespace vumo::cli {

void Console::out(std::string_view text) {
  if (capture_) {
    out_ += text;
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void Console::err(std::string_view text) {
  if (capture_) {
    err_ += text;
  } else {
    // Diagnostics interleave with the data on a terminal in the order decided.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void Console::out_line(std::string_view text) {
  out(text);
  out("\n");
}

void Console::err_line(std::string_view text) {
  err(text);
  err("\n");
}

base::Result<std::string> Console::read_input() {
  if (capture_) return in_;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err(std::strerror(errno));
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

base::Result<std::string> Console::read_line() {
  if (capture_) {
    const size_t end = in_.find('\n');
    std::string line = in_.substr(0, end);
    in_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    return line;
  }
  std::fflush(stdout);
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err(std::strerror(errno));
    if (n == 0 || c == '\n') return line;
    line += c;
  }
}

void Console::flush() {
  if (!capture_) std::fflush(stdout);
}

void Console::pause(std::chrono::milliseconds length) {
  ++pauses_;
  if (!capture_) std::this_thread::sleep_for(length);
}

std::string Cli::named(std::string_view text) const { return with_program_name(program, text); }

Exit Cli::fail(ExitCode code, std::initializer_list<std::string_view> lines) {
  for (auto line : lines) io.err_line(named(line));
  return Exit{code};
}

ExitCode exit_for_status(long status) {
  switch (status) {
    case 401:
    case 403:
      return kExitNoAccess;
    case 404:
      return kExitNotFound;
    default:
      return kExitFailure;
  }
}

}  // namespace vumo::cli
