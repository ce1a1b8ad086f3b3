#include "vumo/core/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "home_dir.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/sink/terminal.hpp"

namespace fs = std::filesystem;

namespace vumo::core {
namespace {

void data_line(sink::Severity severity, const std::string& line) { sink::terminal_line(severity, "[data] " + line); }

std::optional<std::string> data_dir_override() { return base::setting_env("DATA_DIR"); }

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<fs::path> platform_folder() {
  if (const auto x = base::env_raw("XDG_DATA_HOME"); x && x->starts_with('/')) return fs::path(*x);
  if (auto home = home_dir()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

fs::path migrate_data_dir(const fs::path& legacy, const fs::path& current) {
  if (::rename(legacy.c_str(), current.c_str()) != 0) {
    data_line(sink::Severity::Error,
              fmt::format("data.dir.migrate_failed from={} to={} err={} — CONTINUING ON THE OLD PATH (no data lost)",
                          legacy.string(), current.string(), std::strerror(errno)));
    return legacy;
  }
  if (::symlink(current.c_str(), legacy.c_str()) != 0) {
    data_line(
        sink::Severity::Warn,
        fmt::format(
            "data.dir.symlink_failed at={} -> {} err={} — migration SUCCEEDED; older builds will not find the old path",
            legacy.string(), current.string(), std::strerror(errno)));
  } else {
    data_line(sink::Severity::Info, fmt::format("data.dir.migrated from={} to={} (compatibility symlink left behind)",
                                                legacy.string(), current.string()));
  }
  return current;
}

// Creates `root` (parents with the usual mode, root itself owner-only); true
// when this call made it.
Result<bool> create_root(const fs::path& root) {
  std::error_code ec;
  if (root.has_parent_path()) {
    fs::create_directories(root.parent_path(), ec);
    if (ec) return Err("Failed to create {}: {}", root.string(), ec.message());
  }
  if (::mkdir(root.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return Err("Failed to create {}: {}", root.string(), std::strerror(errno));
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err("Failed to create {}: {}", root.string(), std::strerror(ENOTDIR));
  }
  return false;
}

// Owner-only access, but only on a folder that this call created or that the
// user owns and that is not a shared (sticky) folder: an override may point at
// someone else's folder, which is not ours to change. The explicit chmod also
// undoes a umask that took the owner's own bits away.
void restrict_root(const fs::path& root, bool created) {
  if (!created) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    if (st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) != 0) return;
  }
  ::chmod(root.c_str(), 0700);
}

}  // namespace

DataDirChoice choose_data_dir(bool has_override, bool current_exists, bool legacy_exists, bool legacy_is_link) {
  if (has_override) return DataDirChoice::kOverride;
  if (legacy_is_link) return DataDirChoice::kUseCurrentLegacyLink;
  if (!current_exists) return legacy_exists ? DataDirChoice::kMigrate : DataDirChoice::kFresh;
  return legacy_exists ? DataDirChoice::kAmbiguous : DataDirChoice::kUseCurrent;
}

Result<DataDir> resolve_data_dir() {
  auto override_dir = data_dir_override();
  auto platform = platform_folder();
  if (!platform) return Err("Could not determine platform data directory");
  fs::path current = *platform / "jaxo";
  fs::path legacy = *platform / "vumo";

  struct stat st {};
  bool current_exists = ::stat(current.c_str(), &st) == 0;
  bool legacy_exists = ::lstat(legacy.c_str(), &st) == 0;
  bool legacy_is_link = legacy_exists && S_ISLNK(st.st_mode);

  fs::path root;
  switch (choose_data_dir(override_dir.has_value(), current_exists, legacy_exists, legacy_is_link)) {
    case DataDirChoice::kOverride:
      root = *override_dir;
      break;
    case DataDirChoice::kMigrate:
      root = migrate_data_dir(legacy, current);
      break;
    case DataDirChoice::kAmbiguous:
      data_line(sink::Severity::Warn, fmt::format("data.dir.ambiguous using={} ignoring={} — BOTH exist as real "
                                                  "directories; the ignored one is NOT being read",
                                                  current.string(), legacy.string()));
      root = current;
      break;
    default:
      root = current;
      break;
  }

  auto created = create_root(root);
  if (!created) return std::move(created).take_error();
  for (const char* sub : {"types", "projects", "agents", "templates", "blueprints"}) {
    if (auto made = ensure_private_folder(root / sub); !made) return std::move(made).take_error();
  }
  restrict_root(root, *created);

  DataDir dir{root};
  fs::path cfg = config_path(dir);
  if (::stat(cfg.c_str(), &st) != 0) {
    auto text = serialize_config(default_config());
    if (!text) return Err("Failed to serialize config: {}", text.error());
    if (auto w = create_private_file(cfg, *text); !w) {
      return Err("Failed to write {}: {}", cfg.string(), w.error());
    }
  }
  return dir;
}

Result<void> ensure_private_folder(const fs::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code ec;  // a parent that cannot be made fails the mkdir below
    fs::create_directories(folder.parent_path(), ec);
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);
    return base::Ok();
  }
  if (errno != EEXIST) return Err("Failed to create {}: {}", folder.string(), std::strerror(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return Err("Failed to create {}: {}", folder.string(), std::strerror(errno));
  if (S_ISLNK(st.st_mode)) {
    // A link the user put there (a folder on another disk): used, never changed.
    struct stat target {};
    if (::stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      return Err("Failed to create {}: {}", folder.string(), std::strerror(ENOTDIR));
    }
    return base::Ok();
  }
  if (!S_ISDIR(st.st_mode)) return Err("Failed to create {}: {}", folder.string(), std::strerror(ENOTDIR));
  // Folders made by older builds (0755 under the usual umask) are narrowed too.
  if (st.st_uid == ::geteuid() && (st.st_mode & S_ISVTX) == 0 && (st.st_mode & 0777) != 0700) {
    ::chmod(folder.c_str(), 0700);
  }
  return base::Ok();
}

fs::path context_dir(const DataDir& dir) { return dir.root / "context"; }
fs::path snapshot_path(const DataDir& dir) { return dir.root / "snapshot.toml"; }
fs::path config_path(const DataDir& dir) { return dir.root / "config.toml"; }

Result<fs::path> context_path(const DataDir& dir, std::string_view name) {
  bool bad = name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
             name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
             name.find("..") != std::string_view::npos;
  if (bad)
    return Err("Invalid context name: a name may not hold a path separator, NUL or \"..\", nor start with a dot");
  (void)ensure_private_folder(context_dir(dir));  // a failure shows when the file is opened
  return context_dir(dir) / (std::string(name) + ".txt");
}

Result<std::string> read_context(const DataDir& dir, std::string_view name) {
  auto path = context_path(dir, name);
  if (!path) return std::move(path).take_error();
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::string();
  auto text = read_text_file(*path);
  if (!text) return Err("Failed to read context {}: {}", name, text.error());
  return text;
}

Result<void> write_context(const DataDir& dir, std::string_view name, std::string_view text) {
  auto path = context_path(dir, name);
  if (!path) return std::move(path).take_error();
  if (auto w = write_private_file(*path, text); !w) return Err("Failed to write context {}: {}", name, w.error());
  return base::Ok();
}

Result<VumoConfig> load_config(const DataDir& dir) {
  fs::path path = config_path(dir);
  auto text = read_text_file(path);
  if (!text) return Err("Failed to read {}: {}", path.string(), text.error());
  auto config = parse_config(*text);
  if (!config) return Err("Failed to parse {}: {}", path.string(), config.error());
  return config;
}

Result<void> save_config(const DataDir& dir, const VumoConfig& config) {
  auto text = serialize_config(config);
  if (!text) return Err("Failed to serialize config: {}", text.error());
  fs::path path = config_path(dir);
  if (auto w = write_private_file(path, *text); !w) {
    return Err("Failed to write {}: {}", path.string(), w.error());
  }
  return base::Ok();
}

}  // namespace vumo::core
