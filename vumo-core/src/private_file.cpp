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

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempRandomBytes = 6;

// A name write_temp gives a temporary file beside a file named `target`.
bool is_temp_name_of(std::string_view name, std::string_view target) {
  if (!name.starts_with(target) || name.substr(target.size()).substr(0, kTempMark.size()) != kTempMark) return false;
  const std::string_view digits = name.substr(target.size() + kTempMark.size());
  return digits.size() == 2 * kTempRandomBytes &&
         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Writes `text` into a new owner-only temporary file beside `path`; returns its path.
Result<std::filesystem::path> write_temp(const std::filesystem::path& path, std::string_view text) {
  auto tmp = path;
  tmp += std::string(kTempMark) + base::to_hex(base::random_bytes(kTempRandomBytes));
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

std::vector<std::string> remove_stale_temps(const std::filesystem::path& path) {
  std::vector<std::string> removed;
  const std::string target = path.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(parent_or_dot(path), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A symbolic link is never one of ours: they are created with O_NOFOLLOW.
    std::error_code type_ec;
    if (!is_temp_name_of(name, target) || it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err(os_error(errno));
  std::string out;
  // Sized once for the file as it stands: a long one is not copied as it grows.
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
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
