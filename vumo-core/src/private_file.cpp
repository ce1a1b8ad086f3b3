#include "vumo/core/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::core {
namespace {

using base::Err;
using base::Ok;
using base::Result;
using base::UniqueFd;

std::string os_error(int err) { return std::strerror(err); }

// Writes `text` into a new owner-only temporary file beside `path`; returns its path.
Result<std::filesystem::path> write_temp(const std::filesystem::path& path, std::string_view text) {
  auto tmp = path;
  tmp += ".tmp-" + base::to_hex(base::random_bytes(6));
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Err(os_error(errno));
  auto fail = [&](int err) -> Result<std::filesystem::path> {
    ::unlink(tmp.c_str());
    return Err(os_error(err));
  };
  // The umask may only narrow 0600; set it explicitly so the mode never depends on it.
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
  if (auto w = base::write_all(fd.get(), text); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (auto c = fd.close(); !c) return fail(c.error());
  return tmp;
}

std::filesystem::path parent_or_dot(const std::filesystem::path& p) {
  auto parent = p.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

Result<void> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Err(os_error(errno));
  if (::fsync(fd.get()) != 0) return Err(os_error(errno));
  return Ok();
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view text) {
  auto tmp = write_temp(path, text);
  if (!tmp) return std::move(tmp).take_error();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return Err(os_error(err));
  }
  return sync_folder(parent_or_dot(path));
}

Result<void> create_private_file(const std::filesystem::path& path, std::string_view text) {
  auto tmp = write_temp(path, text);
  if (!tmp) return std::move(tmp).take_error();
  // link() refuses an existing target, so a file another process wrote in the
  // meantime is never replaced.
  int rc = ::link(tmp->c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp->c_str());
  if (rc != 0 && err != EEXIST) return Err(os_error(err));
  return sync_folder(parent_or_dot(path));
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err(os_error(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace vumo::core
