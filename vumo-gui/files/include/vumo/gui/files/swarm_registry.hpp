#pragma once
// swarms.toml: the address book of the swarms the client can open.
//
//   // every change is load, one edit, save, under the registry's lock:
//   auto saved = edit_swarm_registry([&](SwarmRegistry& reg) {
//     return remember_swarm_session_token(reg, "box", token);
//   });
//   if (!saved) log(saved.error());
//
// Promises:
//  - The file is `VUMO_SWARMS_FILE` (any value, even empty), else swarms.toml
//    in the data directory, else swarms.toml in the working directory. The
//    command-line client reads the data directory's file, so the `swarm`
//    tables keep `name`, `kind`, `url` and `api_key` as texts.
//  - Loading never fails. No file: the seeded registry (the one "local"
//    entry) is saved and returned. A file without entries: the seeded entry
//    is added in memory only. A damaged file (unreadable, not a registry):
//    it is copied aside as "<name>.corrupt-<seconds>", the seeded registry is
//    returned and the damaged file stays until the next save.
//  - A damaged file is never lost: when that copy failed, the next save first
//    copies it to "<name>.bad-<seconds>" and, when that fails too, refuses to
//    write ("[swarms] registry is damaged and could not be backed up: ...").
//  - Saving writes the whole registry to a fresh owner-only temporary file,
//    syncs it and renames it over the file: a reader (the command-line client
//    too) sees the old file or the new one, and the file is always 0600.
//  - Load, save and edit_swarm_registry hold one process-wide lock, so two
//    edits from the client's own threads never lose each other's change.
//    Nothing guards against another process: the later save wins.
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

std::filesystem::path swarms_file_path();

// The one "local" entry of kind local, never connected.
SwarmRegistry seeded_swarm_registry();

// The registry of a TOML text, or the reader's error.
base::Result<SwarmRegistry> parse_swarm_registry(std::string_view text);
// The TOML text of the registry: one `[[swarm]]` table per entry, keys in
// field order, absent optionals left out.
base::Result<std::string> serialize_swarm_registry(const SwarmRegistry& registry);

SwarmRegistry load_swarm_registry();
// Errors name the failed step: "create <folder>: ...", "serialize swarms:
// ...", "write <file>: ...", or the damaged-file refusal above.
base::Result<void> save_swarm_registry(const SwarmRegistry& registry);

// The edits: each changes `registry` in place and saves it whole.

// Replaces the first entry of the entry's name as a whole, else appends it.
base::Result<void> upsert_swarm_entry(SwarmRegistry& registry, SwarmEntry entry);
// Stamps the first entry of `name` with the current time, then saves (also
// when none matched); a failed save is dropped.
void mark_swarm_connected(SwarmRegistry& registry, std::string_view name);
// Sets the three local settings of the first entry of `name` (its other
// fields, kind included, stay), else appends a local entry with them.
base::Result<void> register_local_swarm(SwarmRegistry& registry, std::string_view name, std::string engine_bind,
                                        std::string webhook_bind, std::string data_dir);
// `target` becomes (or is added as) a remote at `target_url` published from
// `source`; a non-empty `source` is marked superseded by `target` at `epoch`
// (added as a local entry when missing).
base::Result<void> record_swarm_publication(SwarmRegistry& registry, std::string_view source, std::string_view target,
                                            std::string_view target_url, uint64_t epoch);
// Stores the trimmed token on the first entry of `name` (a remote entry
// without URL is appended when none has it). A blank token, or the token
// already stored, changes and saves nothing.
base::Result<void> remember_swarm_session_token(SwarmRegistry& registry, std::string_view name, std::string_view token);
// Removes every entry of `name` and saves (a failed save is dropped); false,
// without saving, for "local" or a name no entry has.
bool remove_swarm_entry(SwarmRegistry& registry, std::string_view name);

// The registry's process-wide lock; load and save take it too.
std::recursive_mutex& swarm_registry_lock();

// Loads the registry and hands it to `edit` (which normally calls one of the
// edits above) under the lock; returns what `edit` returns.
template <class Edit>
std::invoke_result_t<Edit, SwarmRegistry&> edit_swarm_registry(Edit&& edit) {
  std::scoped_lock lock(swarm_registry_lock());
  SwarmRegistry registry = load_swarm_registry();
  return std::forward<Edit>(edit)(registry);
}

}  // namespace vumo::gui::files
