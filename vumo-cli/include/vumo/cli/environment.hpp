#pragma once
// What the client reads from its environment: variables and the data
// directory.
//
// Promises: a variable that is absent or not valid UTF-8 counts as unset.
// data_dir() only reads: it never creates, narrows or migrates a folder (the
// engine owns the data directory's layout). Its choice is the engine's:
// JAXO_DATA_DIR, else VUMO_DATA_DIR (base::setting_env: a blank one counts
// as unset, and the path is taken as it stands); else `jaxo` in
// $XDG_DATA_HOME (absolute) or ~/.local/share, or the older `vumo` beside
// it when only that one exists; else /tmp/jaxo, used only when it is missing or a real folder of ours that
// nobody else may write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::cli {

std::optional<std::string> env_raw(const std::string& name);
// The value trimmed of Unicode white space; nothing when that is empty.
std::optional<std::string> env_trimmed(const std::string& name);
// JAXO_{name}, then VUMO_{name}: the first non-empty trimmed value.
std::optional<std::string> env_either(std::string_view name);

base::Result<std::filesystem::path> data_dir();
// `dir` when it is missing, or a real folder of ours that only we may write.
base::Result<std::filesystem::path> private_fallback_dir(const std::filesystem::path& dir);
// VUMO_SOCKET when set, else engine.sock in the private runtime folder
// ($XDG_RUNTIME_DIR/jaxo, else /tmp/jaxo-<uid>); an existing folder must be
// ours and closed to others.
base::Result<std::filesystem::path> engine_socket_path();

}  // namespace vumo::cli
