#pragma once
// The client's private runtime folder: $XDG_RUNTIME_DIR/jaxo, else
// /tmp/jaxo-<uid>. It holds the relay socket and the drops folder. The rule
// lives in base, where the command-line client finds the same folder.

#include <filesystem>

#include "vumo/base/private_dir.hpp"
#include "vumo/base/result.hpp"

namespace vumo::gui::common {

using base::ensure_private_dir;
using base::private_runtime_path;

// The runtime folder, created and checked.
base::Result<std::filesystem::path> private_runtime_dir();

}  // namespace vumo::gui::common
