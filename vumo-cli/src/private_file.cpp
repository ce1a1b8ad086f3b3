#include "private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "vumo/base/unique_fd.hpp"

namespace fs = std::filesystem;

namespace vumo::cli {

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

base::Result<void> write_private_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::exists(folder, ec)) {
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::Err(std::strerror(errno));
  }
  const fs::path temp = path.string() + fmt::format(".tmp.{}", ::getpid());
  ::unlink(temp.c_str());
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::Err(std::strerror(errno));
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return base::Err(std::strerror(error));
  };
  // A umask cannot widen the mode, but it can narrow it below what the owner
  // needs to read the file back.
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
  if (auto w = base::write_all(fd.get(), text); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (auto c = fd.close(); !c) return fail(c.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace vumo::cli
