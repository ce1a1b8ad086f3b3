#pragma once
// swarms.toml: the address book of the swarms the client can open.
//
//   // the program opens the file once and shares that one object:
//   std::shared_ptr<SwarmRegistryFile> file = open_swarm_registry_file();
//   // every change is load, one edit, save, under the file's lock:
//   auto saved = edit_swarm_registry(*file, [&](SwarmRegistry& reg) {
//     return remember_swarm_session_token(*file, reg, "box", token);
//   });
//   if (!saved) log(saved.error());
//
// Promises:
//  - The file is `VUMO_SWARMS_FILE` (any value, even empty), else swarms.toml
//    in the data directory, else swarms.toml in the working directory, as
//    they are when the file is opened: a later change of them does not move
//    it. The command-line client reads the data directory's file, so the
//    `swarm` tables keep `name`, `kind`, `url` and `api_key` as texts.
//  - Loading never fails. No file: the seeded registry (the one "local"
//    entry) is saved and returned. A file without entries: the seeded entry
//    is added in memory only. A damaged file (unreadable, not a registry):
//    it is copied aside as "<name>.corrupt-<seconds>", the seeded registry is
//    returned and the damaged file stays until the next save.
//  - A damaged file is never lost: when that copy failed, the next save
//    through the same opened file first copies it to "<name>.bad-<seconds>"
//    and, when that fails too, refuses to write ("[swarms] registry is
//    damaged and could not be backed up: ...").
//  - Saving writes the whole registry to a fresh owner-only temporary file,
//    syncs it and renames it over the file: a reader (the command-line client
//    too) sees the old file or the new one, and the file is always 0600.
//  - Load, save and edit_swarm_registry hold the opened file's lock, so two
//    edits from the client's own threads through the one object never lose
//    each other's change. Nothing guards against another process (or another
//    object opened on the same path): the later save wins.
//  - Names are keys compared byte for byte; an edit acts on the first entry of
//    a name, a removal removes all of them; "local" is never removed.
//
// Reading: exact keys, unknown keys skipped, a missing optional key absent
// (`last_connected_epoch` 0), an entry may be the array of its values in
// field order (`name` and `kind` required, values past the twelfth ignored);
// one value of the wrong type, a missing `name` or `kind`, or a `kind` other
// than "local" or "remote" refuses the whole file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::files {

inline constexpr const char* kSwarmsFile = "swarms.toml";
inline constexpr const char* kLocalSwarmName = "local";

enum class SwarmKind : uint8_t { Local, Remote };

struct SwarmEntry {
  std::string name{};
  SwarmKind kind = SwarmKind::Local;
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> api_key = std::nullopt;
  std::optional<std::string> data_dir = std::nullopt;
  std::optional<std::string> engine_bind = std::nullopt;   // "host:port" of a local engine's WebSocket listener
  std::optional<std::string> webhook_bind = std::nullopt;  // "host:port" of a local engine's HTTP API
  uint64_t last_connected_epoch = 0;                       // seconds since 1970; 0: never connected
  std::optional<std::string> session_token = std::nullopt;
  std::optional<std::string> superseded_by = std::nullopt;   // on a published local entry: the remote that replaced it
  std::optional<std::string> published_from = std::nullopt;  // on a remote made by publishing: its local source
  std::optional<uint64_t> superseded_at_epoch = std::nullopt;

  bool operator==(const SwarmEntry&) const = default;
};

struct SwarmRegistry {
  std::vector<SwarmEntry> swarm{};  // the file's order; new entries go last

  bool operator==(const SwarmRegistry&) const = default;
};

// Where the registry file is by the environment now (the first promise).
std::filesystem::path swarms_file_path();

// One registry file: its path, fixed when made; the lock its loads, saves
// and edits hold (recursive, so an edit holds it around both); and whether a
// damaged file found by a load still waits to be copied aside. Neither
// copied nor moved: the parts of a program share one through a shared_ptr.
class SwarmRegistryFile {
 public:
  explicit SwarmRegistryFile(std::filesystem::path path) : path_(std::move(path)) {}
  SwarmRegistryFile(const SwarmRegistryFile&) = delete;
  SwarmRegistryFile& operator=(const SwarmRegistryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::recursive_mutex& lock() { return lock_; }

 private:
  friend SwarmRegistry load_swarm_registry(SwarmRegistryFile& file);
  friend base::Result<void> save_swarm_registry(SwarmRegistryFile& file, const SwarmRegistry& registry);

  const std::filesystem::path path_;
  std::recursive_mutex lock_;
  bool damage_unpreserved_ = false;  // guarded by lock_
};

// The file at swarms_file_path(), resolved now.
std::shared_ptr<SwarmRegistryFile> open_swarm_registry_file();

// The one "local" entry of kind local, never connected.
SwarmRegistry seeded_swarm_registry();

// The registry of a TOML text, or the reader's error.
base::Result<SwarmRegistry> parse_swarm_registry(std::string_view text);
// The TOML text of the registry: one `[[swarm]]` table per entry, keys in
// field order, absent optionals left out.
base::Result<std::string> serialize_swarm_registry(const SwarmRegistry& registry);

SwarmRegistry load_swarm_registry(SwarmRegistryFile& file);
// Errors name the failed step: "create <folder>: ...", "serialize swarms:
// ...", "write <file>: ...", or the damaged-file refusal above.
base::Result<void> save_swarm_registry(SwarmRegistryFile& file, const SwarmRegistry& registry);

// The edits: each changes `registry` in place and saves it whole to `file`.

// Replaces the first entry of the entry's name as a whole, else appends it.
base::Result<void> upsert_swarm_entry(SwarmRegistryFile& file, SwarmRegistry& registry, SwarmEntry entry);
// Stamps the first entry of `name` with the current time, then saves (also
// when none matched); a failed save is dropped.
void mark_swarm_connected(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name);
// Sets the three local settings of the first entry of `name` (its other
// fields, kind included, stay), else appends a local entry with them.
base::Result<void> register_local_swarm(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name,
                                        std::string engine_bind, std::string webhook_bind, std::string data_dir);
// `target` becomes (or is added as) a remote at `target_url` published from
// `source`; a non-empty `source` is marked superseded by `target` at `epoch`
// (added as a local entry when missing).
base::Result<void> record_swarm_publication(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view source,
                                            std::string_view target, std::string_view target_url, uint64_t epoch);
// Stores the trimmed token on the first entry of `name` (a remote entry
// without URL is appended when none has it). A blank token, or the token
// already stored, changes and saves nothing.
base::Result<void> remember_swarm_session_token(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name,
                                                std::string_view token);
// Removes every entry of `name` and saves (a failed save is dropped); false,
// without saving, for "local" or a name no entry has.
bool remove_swarm_entry(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name);

// Loads the registry and hands it to `edit` (which normally calls one of the
// edits above on the same file) under the file's lock; returns what `edit`
// returns.
template <class Edit>
std::invoke_result_t<Edit, SwarmRegistry&> edit_swarm_registry(SwarmRegistryFile& file, Edit&& edit) {
  std::scoped_lock lock(file.lock());
  SwarmRegistry registry = load_swarm_registry(file);
  return std::forward<Edit>(edit)(registry);
}

}  // namespace vumo::gui::files
