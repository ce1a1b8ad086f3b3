#pragma once
// The client's private runtime folder: $XDG_RUNTIME_DIR/jaxo, else
// /tmp/jaxo-<uid>. It holds the relay socket and the drops folder. A folder
// is used only when it is a real folder (not a link) owned by this user and
// closed to everyone else (0700); one that is not is refused, never
// loosened or taken over.

#include <filesystem>

#include "vumo/base/result.hpp"

namespace vumo::gui::common {

// Where the folder is meant to be; nothing is created.
std::filesystem::path private_runtime_path();

// `path` created 0700 when missing (its parent must exist), then checked:
// "refusing {path}: not private" otherwise.
base::Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& path);

// The runtime folder, created and checked.
base::Result<std::filesystem::path> private_runtime_dir();

}  // namespace vumo::gui::common
