#include "vumo/cli/environment.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "vumo/base/private_dir.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"

namespace fs = std::filesystem;

namespace vumo::cli {
namespace {

std::optional<std::string> home_dir() {
  if (auto h = env_raw("HOME"); h && !h->empty()) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// /tmp is shared: a /tmp/jaxo that someone else made (or can write to) could
// hand us their config.toml, login file or sockets.
base::Result<fs::path> private_fallback_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return dir;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Err(
        "refusing the fallback data directory {}: it is not a folder of yours that only you can write "
        "(owner uid {}, mode {:o}). Set VUMO_DATA_DIR to your data directory.",
        dir.string(), st.st_uid, st.st_mode & 07777);
  }
  return dir;
}

std::optional<std::string> env_raw(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || !base::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_trimmed(const std::string& name) {
  auto v = env_raw(name);
  if (!v) return std::nullopt;
  std::string t(base::utf8_trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> env_either(std::string_view name) {
  if (auto j = env_trimmed("JAXO_" + std::string(name))) return j;
  return env_trimmed("VUMO_" + std::string(name));
}

base::Result<fs::path> data_dir() {
  if (auto named = base::setting_env("DATA_DIR")) return fs::path(*named);
  std::optional<fs::path> platform;
  if (auto x = env_raw("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') {
    platform = fs::path(*x);
  } else if (auto home = home_dir()) {
    platform = fs::path(*home) / ".local" / "share";
  }
  if (!platform) return private_fallback_dir("/tmp/jaxo");
  fs::path current = *platform / "jaxo";
  fs::path legacy = *platform / "vumo";
  fs::path chosen = (!path_exists(current) && path_exists(legacy)) ? legacy : current;
  std::error_code ec;
  fs::path canonical = fs::canonical(chosen, ec);
  return ec ? chosen : canonical;
}

base::Result<fs::path> engine_socket_path() {
  fs::path path = base::private_runtime_path() / "engine.sock";
  if (auto s = env_raw("VUMO_SOCKET"); s && !s->empty()) path = *s;
  // Whoever can write the socket's folder can put a server of theirs in the
  // desktop client's place; a missing folder is left to the connect to report.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return path;
  if (auto checked = base::check_private_dir(folder); !checked) return std::move(checked).take_error();
  return path;
}

}  // namespace vumo::cli
