#pragma once
// Files that hold credentials (the login target, the control-plane session):
// written whole to an owner-only temporary file beside the target and renamed
// over it, so no reader ever sees a half-written file or one left readable by
// an older, wider mode.

#include <filesystem>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::cli {

// `text` as a TOML basic string: quoted, with backslash escapes for '"', '\'
// and every control character.
std::string toml_basic_string(std::string_view text);

// Writes `text` to `path` with mode 0600. The folder is created when missing
// (its parents as the system makes them, itself 0700). The error is the
// system's text for the failure.
base::Result<void> write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vumo::cli
