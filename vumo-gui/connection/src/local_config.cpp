#include "vumo/gui/connection/local_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "vumo/base/unique_fd.hpp"

namespace vumo::gui::connection {
namespace {

base::Result<std::string> read_fd(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err("{}", std::strerror(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > (size_t{1} << 20)) return base::Err("file too large");
  }
}

base::Result<LocalConfig> parse_local_config(const std::string& text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return base::Err("{}", e.description());
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (auto v = table[key].value<std::string>()) return *v;
    return std::nullopt;
  };
  return LocalConfig{text_of("api_key"), text_of("engine_bind"), text_of("webhook_bind")};
}

}  // namespace

base::Result<LocalConfig> read_config_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Err("cannot read {}", path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse_local_config(text.str());
}

base::Result<LocalConfig> read_private_config(const std::filesystem::path& path) {
  // Checked on the open file itself, so the file judged is the file read.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ELOOP) return base::Err("refusing {}: not private", path.string());
    return base::Err("cannot read {}: {}", path.string(), std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::Err("cannot read {}: {}", path.string(), std::strerror(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return base::Err("refusing {}: not private", path.string());
  }
  auto text = read_fd(fd.get());
  if (!text) return base::Err("cannot read {}: {}", path.string(), text.error());
  return parse_local_config(*text);
}

}  // namespace vumo::gui::connection
