#include "vumo/gui/common/runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vumo::gui::common {

std::filesystem::path private_runtime_path() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "jaxo";
  return std::filesystem::path(fmt::format("/tmp/jaxo-{}", ::getuid()));
}

base::Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Err("cannot create {}: {}", path.string(), std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Err("cannot read {}: {}", path.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return base::Err("refusing {}: not private", path.string());
  }
  return path;
}

base::Result<std::filesystem::path> private_runtime_dir() { return ensure_private_dir(private_runtime_path()); }

}  // namespace vumo::gui::common
