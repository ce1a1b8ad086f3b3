#pragma once
// A user's private runtime folder: $XDG_RUNTIME_DIR/jaxo, else
// /tmp/jaxo-<uid>. The desktop client keeps its local socket there and the
// command-line client looks for it there. A folder is trusted only when it is
// a real folder (not a link) owned by this user and closed to everyone else;
// one that is not is refused, never loosened or taken over.

#include <filesystem>

#include "vumo/base/result.hpp"

namespace vumo::base {

// Where the folder is meant to be; nothing is created.
std::filesystem::path private_runtime_path();

// `path` checked as it stands (lstat): "refusing {path}: not private" when it
// is no folder of ours closed to others; "cannot read {path}: ..." when it
// cannot be looked at (a missing folder among them).
Result<std::filesystem::path> check_private_dir(const std::filesystem::path& path);

// `path` created 0700 when missing (its parent must exist), then checked.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& path);

}  // namespace vumo::base
