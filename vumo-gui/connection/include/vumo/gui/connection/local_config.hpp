#pragma once
// A local engine's config.toml as the client reads it.

#include <filesystem>

#include <optional>
#include <string>

#include "vumo/base/result.hpp"

namespace vumo::gui::connection {

// The three settings the client takes from an engine's configuration; each
// is there only when the file has it as a string (an empty one included).
struct LocalConfig {
  std::optional<std::string> api_key;
  std::optional<std::string> engine_bind;
  std::optional<std::string> webhook_bind;
};

// The file as a TOML table; an error when it is missing or does not parse.
base::Result<LocalConfig> read_config_file(const std::filesystem::path& path);

// The same, for a file whose key the client will present: it must be a
// regular file owned by this user with no permission for group or others,
// else "refusing {path}: not private".
base::Result<LocalConfig> read_private_config(const std::filesystem::path& path);

}  // namespace vumo::gui::connection
