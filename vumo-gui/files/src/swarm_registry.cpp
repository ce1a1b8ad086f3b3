#include "vumo/gui/files/swarm_registry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/record.hpp"
#include "swarm_registry_clock.hpp"

namespace vumo::gui::files {

constexpr std::array<std::string_view, 2> enum_names(core::RecordTag<SwarmKind>) { return {"local", "remote"}; }

VUMO_FIELDS_OF(SwarmEntry, r, v("name", r.name); v("kind", r.kind); v("url", r.url); v("api_key", r.api_key);
               v("data_dir", r.data_dir); v("engine_bind", r.engine_bind); v("webhook_bind", r.webhook_bind);
               v("last_connected_epoch", r.last_connected_epoch, fields::defaulted());
               v("session_token", r.session_token); v("superseded_by", r.superseded_by);
               v("published_from", r.published_from); v("superseded_at_epoch", r.superseded_at_epoch);)

VUMO_FIELDS_OF(SwarmRegistry, r, v("swarm", r.swarm, fields::defaulted());)

namespace {

// "<file name><suffix>" beside the registry file.
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view suffix) {
  std::string name = base::utf8_lossy(path.filename().string());
  if (name.empty()) name = kSwarmsFile;
  return path.parent_path() / (name + std::string(suffix));
}

// Copies a damaged registry, byte for byte, to an owner-only file (it may
// hold keys and session tokens); an existing copy of that name is replaced.
base::Result<void> copy_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return base::Err("{}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return base::Err("{} is not a regular file", from.string());
  auto bytes = core::read_text_file(from);
  if (!bytes) return std::move(bytes).take_error();
  return core::write_private_file(to, *bytes);
}

// Reads a registry file; an error is the load error the failure lines quote.
base::Result<SwarmRegistry> read_registry_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A fifo or a device would block the frame or never end.
    return base::Err("read {}: not a regular file", path.string());
  }
  auto text = core::read_text_file(path);
  if (!text) return base::Err("read {}: {}", path.string(), text.error());
  if (!base::utf8_valid(*text)) return base::Err("read {}: stream did not contain valid UTF-8", path.string());
  auto registry = parse_swarm_registry(*text);
  if (!registry) return base::Err("parse {}: {}", path.string(), registry.error());
  return registry;
}

// The failure path of a load: the damaged file is copied aside when it
// exists, and the seeded registry is used (not saved). `unpreserved` is the
// file's flag: whether the damage still waits for a copy.
SwarmRegistry seeded_after_failure(const std::filesystem::path& path, const std::string& load_error,
                                   bool& unpreserved) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    base::write_stderr_line(fmt::format("[swarms] registry load failed ({}); using a seeded default", load_error));
    return seeded_swarm_registry();
  }
  const auto copy = sibling(path, fmt::format(".corrupt-{}", swarm_registry_now_secs()));
  if (auto copied = copy_aside(path, copy); copied) {
    unpreserved = false;
    base::write_stderr_line(fmt::format(
        "[swarms] registry load failed ({}); preserved the unparseable file at {} \u2014 recover your entries from "
        "there. Using a seeded default.",
        load_error, copy.string()));
  } else {
    unpreserved = true;
    base::write_stderr_line(fmt::format(
        "[swarms] registry load failed ({}); ALSO could not back up the bad file (preserve {}: {}). Using a seeded "
        "default.",
        load_error, copy.string(), copied.error()));
  }
  return seeded_swarm_registry();
}

// Before a save replaces a damaged file that no copy holds yet: keep it as
// "<name>.bad-<seconds>", or refuse the save.
base::Result<void> keep_unpreserved_damage(const std::filesystem::path& path, bool& unpreserved) {
  if (!unpreserved) return base::Ok();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {  // gone: nothing left to lose
    unpreserved = false;
    return base::Ok();
  }
  const auto bad = sibling(path, fmt::format(".bad-{}", swarm_registry_now_secs()));
  if (auto copied = copy_aside(path, bad); !copied) {
    return base::Err("[swarms] registry is damaged and could not be backed up: {}: {}", bad.string(), copied.error());
  }
  unpreserved = false;
  base::write_stderr_line(
      fmt::format("[swarms] kept the damaged registry at {} before writing a fresh one", bad.string()));
  return base::Ok();
}

}  // namespace

std::filesystem::path swarms_file_path() {
  if (const char* v = std::getenv("VUMO_SWARMS_FILE")) return v;
  auto dir = core::resolve_data_dir();
  return dir ? dir->root / kSwarmsFile : std::filesystem::path(kSwarmsFile);
}

std::shared_ptr<SwarmRegistryFile> open_swarm_registry_file() {
  return std::make_shared<SwarmRegistryFile>(swarms_file_path());
}

SwarmRegistry seeded_swarm_registry() { return SwarmRegistry{{SwarmEntry{.name = kLocalSwarmName}}}; }

base::Result<SwarmRegistry> parse_swarm_registry(std::string_view text) {
  return core::parse_toml_record<SwarmRegistry>(text);
}

base::Result<std::string> serialize_swarm_registry(const SwarmRegistry& registry) {
  return core::write_toml_record(registry, core::TomlArrays::MultiLine);
}

SwarmRegistry load_swarm_registry(SwarmRegistryFile& file) {
  std::scoped_lock lock(file.lock_);
  const auto& path = file.path_;
  std::string load_error;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    SwarmRegistry seeded = seeded_swarm_registry();
    auto saved = save_swarm_registry(file, seeded);
    if (saved) return seeded;
    load_error = saved.error();
  } else if (auto registry = read_registry_file(path); registry) {
    file.damage_unpreserved_ = false;
    if (registry->swarm.empty()) return seeded_swarm_registry();
    return std::move(*registry);
  } else {
    load_error = registry.error();
  }
  return seeded_after_failure(path, load_error, file.damage_unpreserved_);
}

base::Result<void> save_swarm_registry(SwarmRegistryFile& file, const SwarmRegistry& registry) {
  std::scoped_lock lock(file.lock_);
  const auto& path = file.path_;
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return base::Err("create {}: {}", parent.string(), ec.message());
  }
  auto text = serialize_swarm_registry(registry);
  if (!text) return base::Err("serialize swarms: {}", text.error());
  VUMO_TRY(keep_unpreserved_damage(path, file.damage_unpreserved_));
  if (auto written = core::write_private_file(path, *text); !written) {
    return base::Err("write {}: {}", path.string(), written.error());
  }
  return base::Ok();
}

}  // namespace vumo::gui::files
