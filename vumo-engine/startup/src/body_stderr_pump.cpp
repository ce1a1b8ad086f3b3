#include "vumo/engine/startup/body_stderr_pump.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::engine::startup {

namespace {

using base::UniqueFd;

constexpr size_t kMaxStemBytes = 128;

// mkdir -p with owner-only folders; existing folders are left as they are.
bool create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the log for writing, never through a link and never anything but a
// regular file (a FIFO planted there would otherwise block the pump forever).
UniqueFd open_log(const std::string& path, int mode_flags) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | mode_flags, 0600));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // A log left by an older engine may be readable by others; narrow it.
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  return fd;
}

bool size_passed(int fd, size_t cap) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) > cap;
}

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Waits until the pipe has bytes (or has ended) or the stop event fires.
// Once stopping, the pipe is read without waiting: what the body wrote before
// the shutdown is still copied, a body that goes on writing cannot hold it up.
void wait_for_pipe(int pipe_fd, int stop_fd, bool& stopping) {
  if (stopping || stop_fd < 0) return;
  pollfd fds[2] = {{pipe_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return;  // the read reports it
  }
  if (fds[1].revents != 0) {
    stopping = true;
    ::fcntl(pipe_fd, F_SETFL, ::fcntl(pipe_fd, F_GETFL) | O_NONBLOCK);
  }
}

// Hands `echo` the complete lines of what came so far, none longer than
// `cap` (a longer one in pieces); `pending` keeps the start of a line still
// being written, shorter than `cap`.
void echo_lines(std::string& pending, std::string_view chunk, size_t cap, const BodyStderrOptions& options) {
  pending.append(chunk);
  auto echo = [&](std::string_view line) {
    do {
      if (options.echo_line) options.echo_line(line.substr(0, cap));
      line.remove_prefix(std::min(cap, line.size()));
    } while (!line.empty());
  };
  std::string_view rest = pending;
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
    echo(rest.substr(0, nl));
  if (rest.size() >= cap) {
    echo(rest.substr(0, rest.size() - rest.size() % cap));
    rest.remove_prefix(rest.size() - rest.size() % cap);
  }
  pending.erase(0, pending.size() - rest.size());
}

std::string terminal_tag(std::string_view agent) {
  std::string tag = "[body ";
  // The tag stays on its line whatever the id holds.
  for (char c : agent) tag.push_back(static_cast<unsigned char>(c) < 0x20 || c == ']' ? '_' : c);
  return tag + "] ";
}

}  // namespace

void pump_body_stderr(std::string log_dir, std::string log_path, int stderr_fd, BodyStderrOptions options) {
  UniqueFd pipe(stderr_fd);
  UniqueFd log;
  if (create_private_dirs(log_dir)) log = open_log(log_path, O_APPEND);

  std::vector<char> buf(options.chunk_bytes == 0 ? 1 : options.chunk_bytes);
  std::string pending;
  bool stopping = false;
  for (;;) {
    wait_for_pipe(pipe.get(), options.stop_fd, stopping);
    ssize_t n = ::read(pipe.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream, an error, or nothing more once stopping
    const std::string_view chunk(buf.data(), static_cast<size_t>(n));
    echo_lines(pending, chunk, std::max<size_t>(options.max_line_bytes, 1), options);
    if (!log) continue;
    if (!base::write_all(log.get(), chunk)) {
      log.reset();
      continue;
    }
    if (size_passed(log.get(), options.log_cap_bytes)) log = open_log(log_path, O_TRUNC);
  }
  if (!pending.empty() && options.echo_line) options.echo_line(pending);
}

std::string safe_file_stem(std::string_view agent) {
  std::string out;
  bool changed = agent.empty();
  for (char c : agent) {
    if (out.size() == kMaxStemBytes) {
      changed = true;
      break;
    }
    // A dot only between plain characters: no "..", no hidden file, and no
    // dot run with the ".stderr.log" suffix.
    const bool keep = is_plain(c) || (c == '.' && !out.empty() && out.back() != '.');
    out.push_back(keep ? c : '_');
    changed |= !keep;
  }
  if (!out.empty() && out.back() == '.') {
    out.back() = '_';
    changed = true;
  }
  if (out.empty()) out = "_";
  if (changed) out += "-" + base::sha256_hex(agent).substr(0, 12);
  return out;
}

std::filesystem::path body_stderr_log_path(const std::filesystem::path& body_dir, std::string_view agent) {
  return body_dir / "agents" / (safe_file_stem(agent) + ".stderr.log");
}

struct BodyStderrPumps::Pump {
  std::atomic<bool> done{false};
  std::thread thread;
};

BodyStderrPumps::BodyStderrPumps() : stop_(::eventfd(0, EFD_CLOEXEC)) {}

BodyStderrPumps::~BodyStderrPumps() { stop_all(); }

base::Result<void> BodyStderrPumps::spawn(std::string_view agent, const std::filesystem::path& body_dir,
                                          int stderr_fd) {
  UniqueFd pipe(stderr_fd);
  std::lock_guard lock(mu_);
  if (stopped_) return base::Err("spawn body-stderr thread: the engine is shutting down");
  if (!stop_) return base::Err("spawn body-stderr thread: {}", std::strerror(EMFILE));
  join_finished();
  const auto log_path = body_stderr_log_path(body_dir, agent);
  auto pump = std::make_unique<Pump>();
  try {
    pump->thread = std::thread([p = pump.get(), name = "body-stderr-" + std::string(agent),
                                agent_id = std::string(agent), dir = log_path.parent_path().string(),
                                file = log_path.string(), fd = pipe.get(), stop = stop_.get()] {
      base::set_current_thread_name(name);
      BodyStderrOptions options;
      options.stop_fd = stop;
      options.echo_line = [tag = terminal_tag(agent_id)](std::string_view line) {
        sink::terminal_line(sink::Severity::Info, tag + std::string(line));
      };
      pump_body_stderr(dir, file, fd, options);
      p->done = true;
    });
  } catch (const std::system_error& e) {
    return base::Err("spawn body-stderr thread: {}", e.what());
  }
  (void)pipe.release();  // the pump owns it now
  pumps_.push_back(std::move(pump));
  return base::Ok();
}

void BodyStderrPumps::join_finished() {
  std::erase_if(pumps_, [](const std::unique_ptr<Pump>& p) {
    if (!p->done) return false;
    p->thread.join();
    return true;
  });
}

void BodyStderrPumps::stop_all() {
  std::vector<std::unique_ptr<Pump>> pumps;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pumps.swap(pumps_);
  }
  if (stop_) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
  }
  for (auto& p : pumps) {
    if (p->thread.joinable()) p->thread.join();
  }
}

}  // namespace vumo::engine::startup
