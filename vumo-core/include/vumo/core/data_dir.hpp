#pragma once
// The per-user data directory every program keeps its durable state in.
//
// Resolution order: JAXO_DATA_DIR, else VUMO_DATA_DIR (base::setting_env:
// a blank one counts as unset); else `jaxo` in the platform folder
// ($XDG_DATA_HOME, default ~/.local/share), migrated from the legacy folder
// `vumo` beside it when only that one exists. Resolution creates the fixed
// sub-folders (types, projects, agents, templates, blueprints) owner-only
// (0700) and a default owner-only config.toml. Nothing is cached: every call
// resolves again.

#include <filesystem>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/core/config.hpp"

namespace vumo::core {

struct DataDir {
  std::filesystem::path root;
};

// The rows of the choice table, first match wins.
enum class DataDirChoice { kOverride, kUseCurrentLegacyLink, kMigrate, kFresh, kAmbiguous, kUseCurrent };

DataDirChoice choose_data_dir(bool has_override, bool current_exists, bool legacy_exists, bool legacy_is_link);

// Finds (and, when needed, migrates and creates) the data directory.
Result<DataDir> resolve_data_dir();

// Creates `folder` with mode 0700 (missing parents with the usual mode), or
// narrows an existing folder of the user's to 0700; a shared (sticky) folder,
// someone else's folder and a symbolic link to a folder are used as they are.
// Every folder the programs keep inside the data directory goes through here,
// so its files are private even where the root's mode was widened.
// Error: "Failed to create {folder}: {cause}".
Result<void> ensure_private_folder(const std::filesystem::path& folder);

std::filesystem::path context_dir(const DataDir& dir);
// root/context/<name>.txt; creates the context folder owner-only (failure ignored). A name
// holding a path separator, a NUL, "..", or starting with a dot is refused, so a
// context never reaches outside its folder.
Result<std::filesystem::path> context_path(const DataDir& dir, std::string_view name);
// Empty text when the context has no file.
Result<std::string> read_context(const DataDir& dir, std::string_view name);
Result<void> write_context(const DataDir& dir, std::string_view name, std::string_view text);

Result<VumoConfig> load_config(const DataDir& dir);
// Replaces config.toml atomically with an owner-only (0600) file.
Result<void> save_config(const DataDir& dir, const VumoConfig& config);

std::filesystem::path snapshot_path(const DataDir& dir);
std::filesystem::path config_path(const DataDir& dir);

}  // namespace vumo::core
