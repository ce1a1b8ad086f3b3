#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

fs::path resolve_log_dir() {
  if (auto v = base::setting_env("LOG_DIR")) return *v;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/') {
    return fs::path(x) / "jaxo" / "logs";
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

void sink_writer_loop(std::shared_ptr<SinkQueue> queue, const fs::path& path, uint64_t rotate_bytes,
                      int generations) {
  std::string error;
  if (!make_private_dirs(path.parent_path(), error)) {
    fmt::print(stderr, "[vumo-sink] log dir unavailable ({}) \u2014 stderr-only for this run\n", error);
    while (auto item = sink_queue_pop(*queue)) to_stderr(sink_item_record(*item));
    return;
  }
  base::UniqueFd fd = open_log(path);
  while (auto item = sink_queue_pop(*queue)) {
    sink_item_record(*item);
    if (!fd) fd = open_log(path);
    if (!fd) {
      to_stderr(item->line);
      continue;
    }
    auto w = base::write_all(fd.get(), item->line);
    if (w) w = base::write_all(fd.get(), "\n");
    if (!w) {
      fmt::print(stderr, "[vumo-sink] write failed: {}; line: {}\n", std::strerror(w.error()), item->line);
      fd.reset();
      continue;
    }
    if (item->sync) ::fsync(fd.get());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > rotate_bytes) {
      fd.reset();
      rotate(path, generations);
      fd = open_log(path);
    }
  }
}

}  // namespace vumo::sink
