#include "vumo/engine/startup/body_stderr_pump.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "unique_fd.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/thread.hpp"

namespace vumo::engine::startup {

namespace {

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
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the log for writing, never through a link and never anything but a
// regular file (a FIFO planted there would otherwise block the pump forever).
UniqueFd open_log(const std::string& path, int mode_flags) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | mode_flags, 0600));
  if (!fd) return fd;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // A log left by an older engine may be readable by others; narrow it.
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  return fd;
}

bool size_passed(int fd, size_t cap) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) > cap;
}

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

void pump_body_stderr(std::string log_dir, std::string log_path, int stderr_fd, BodyStderrOptions options) {
  UniqueFd pipe(stderr_fd);
  UniqueFd log;
  if (create_private_dirs(log_dir)) log = open_log(log_path, O_APPEND);

  std::vector<char> buf(options.chunk_bytes == 0 ? 1 : options.chunk_bytes);
  for (;;) {
    ssize_t n = ::read(pipe.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto len = static_cast<size_t>(n);
    write_all(options.echo_fd, buf.data(), len);  // a closed stderr must not stop the file log
    if (!log) continue;
    if (!write_all(log.get(), buf.data(), len)) {
      log.reset();
      continue;
    }
    if (size_passed(log.get(), options.log_cap_bytes)) log = open_log(log_path, O_TRUNC);
  }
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

base::Result<void> spawn_body_stderr_pump(std::string_view agent, const std::filesystem::path& body_dir,
                                          int stderr_fd) {
  const auto log_path = body_stderr_log_path(body_dir, agent);
  try {
    std::thread([name = "body-stderr-" + std::string(agent), dir = log_path.parent_path().string(),
                 file = log_path.string(), stderr_fd] {
      base::set_current_thread_name(name);
      pump_body_stderr(dir, file, stderr_fd);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(stderr_fd);
    return base::Err("spawn body-stderr thread: {}", e.what());
  }
  return base::Ok();
}

}  // namespace vumo::engine::startup
