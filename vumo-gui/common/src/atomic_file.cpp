#include "vumo/gui/common/atomic_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "vumo/core/private_file.hpp"

namespace vumo::gui::common {

base::Result<void> atomic_write_file(const std::filesystem::path& path, std::string_view text) {
  std::optional<mode_t> kept;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) kept = st.st_mode & 07777;
  auto written = core::write_private_file(path, text);
  if (!written) return written;
  if (kept && *kept != 0600 && ::chmod(path.c_str(), *kept) != 0) {
    return base::Err("{}", std::strerror(errno));
  }
  return base::Ok();
}

}  // namespace vumo::gui::common
