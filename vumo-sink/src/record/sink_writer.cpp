#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "sink_internal.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/sink/sink.hpp"

namespace fs = std::filesystem;

namespace vumo::sink {
namespace {

// Creates the missing folders of `dir` owner-only; existing ones are left as they are.
bool make_private_dirs(const fs::path& dir, std::string& error) {
  fs::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

base::UniqueFd open_log(const fs::path& path) {
  return base::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void to_stderr(std::string_view line) { fmt::print(stderr, "{}\n", line); }

void rotate(const fs::path& path, int generations) {
  ::unlink(rotated_log_path(path, generations).c_str());
  for (int g = generations - 1; g >= 1; --g) {
    ::rename(rotated_log_path(path, g).c_str(), rotated_log_path(path, g + 1).c_str());
  }
  if (::rename(path.c_str(), rotated_log_path(path, 1).c_str()) != 0) {
    fmt::print(stderr, "[vumo-sink] rotate failed ({}); continuing in current file\n", std::strerror(errno));
  }
}

// The log file as the writer fills it: the lines of a batch leave in one
// write, a line to be synced leaves with those before it and is synced, and
// the file rotates after the line that took it past its limit, as when each
// line was written on its own.
class LogFile {
 public:
  LogFile(fs::path path, uint64_t rotate_bytes, int generations, base::UniqueFd fd)
      : path_(std::move(path)), rotate_bytes_(rotate_bytes), generations_(generations), fd_(std::move(fd)) {
    measure();
  }

  void add(const std::string& line, bool sync) {
    if (!fd_) {
      fd_ = open_log(path_);
      measure();
    }
    if (!fd_) {
      to_stderr(line);
      return;
    }
    pending_ += line;
    pending_ += '\n';
    size_ += line.size() + 1;
    if (!sync && size_ <= rotate_bytes_) return;
    write_pending();
    if (sync && fd_) ::fsync(fd_.get());
    rotate_if_past();
  }

  // The end of a batch: what waits is written, and the file's real size looked at.
  void write_out() {
    write_pending();
    rotate_if_past();
  }

 private:
  void write_pending() {
    if (pending_.empty()) return;
    std::string text = std::exchange(pending_, {});
    if (auto w = base::write_all(fd_.get(), text); !w) {
      text.pop_back();
      fmt::print(stderr, "[vumo-sink] write failed: {}; line: {}\n", std::strerror(w.error()), text);
      fd_.reset();
    }
  }
  void measure() {
    struct stat st {};
    size_ = fd_ && ::lstat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  void rotate_if_past() {
    measure();
    if (size_ <= rotate_bytes_ || !fd_) return;
    fd_.reset();
    rotate(path_, generations_);
    fd_ = open_log(path_);
    measure();
  }

  fs::path path_;
  uint64_t rotate_bytes_;
  int generations_;
  base::UniqueFd fd_;
  std::string pending_;
  uint64_t size_ = 0;  // the file's, with what waits
};

}  // namespace

fs::path resolve_log_dir() {
  if (auto v = base::setting_env("LOG_DIR", base::PrefixOrder::kVumoFirst)) return *v;
  if (const auto x = base::env_raw("XDG_STATE_HOME"); x && x->starts_with('/')) {
    return fs::path(*x) / "jaxo" / "logs";
  }
  if (auto home = sink_home_dir()) return fs::path(*home) / ".local" / "state" / "jaxo" / "logs";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / "jaxo-logs";
}

fs::path rotated_log_path(const fs::path& path, int generation) {
  fs::path p = path;
  p += fmt::format(".{}", generation);
  return p;
}

void sink_writer_loop(std::shared_ptr<SinkQueue> queue, const fs::path& path, uint64_t rotate_bytes, int generations) {
  std::string error;
  if (!make_private_dirs(path.parent_path(), error)) {
    fmt::print(stderr, "[vumo-sink] log dir unavailable ({}) \u2014 stderr-only for this run\n", error);
    for (auto items = sink_queue_pop_all(*queue); !items.empty(); items = sink_queue_pop_all(*queue))
      for (auto& item : items) to_stderr(sink_item_record(item));
    return;
  }
  LogFile file{path, rotate_bytes, generations, open_log(path)};
  for (auto items = sink_queue_pop_all(*queue); !items.empty(); items = sink_queue_pop_all(*queue)) {
    for (auto& item : items) file.add(sink_item_record(item), item.sync);
    file.write_out();
  }
}

}  // namespace vumo::sink
