#include "vumo/base/private_dir.hpp"

#include "vumo/base/setting_env.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vumo::base {

std::filesystem::path private_runtime_path() {
  const auto xdg = env_raw("XDG_RUNTIME_DIR");
  if (xdg && xdg->starts_with('/')) return std::filesystem::path(*xdg) / "jaxo";
  return std::filesystem::path(fmt::format("/tmp/jaxo-{}", ::getuid()));
}

Result<std::filesystem::path> check_private_dir(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err("cannot read {}: {}", path.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Err("refusing {}: not private", path.string());
  }
  return path;
}

Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err("cannot create {}: {}", path.string(), std::strerror(errno));
  }
  return check_private_dir(path);
}

}  // namespace vumo::base
