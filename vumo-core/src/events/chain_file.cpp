#include "vumo/core/chain_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vumo::core {

base::Result<void, int> FdChainFile::open(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno;
  // Also when an older file was wider.
  (void)::fchmod(fd.get(), 0600);
  fd_ = std::move(fd);
  return {};
}

base::Result<void, int> FdChainFile::append(std::string_view bytes) { return base::write_all(fd_.get(), bytes); }

base::Result<void, int> FdChainFile::sync() {
  if (::fsync(fd_.get()) != 0) return errno;
  return {};
}

base::Result<void, int> FdChainFile::cut(uint64_t size) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return errno;
  return {};
}

base::Result<size_t, int> FdChainFile::read_at(uint64_t offset, std::span<char> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd_.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

base::Result<uint64_t, int> FdChainFile::size() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return errno;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace vumo::core
