#pragma once
// Every file the client rewrites goes through here: the text goes to a fresh
// owner-only temporary file beside the target, is synced, and is renamed over
// the target, so a failed write leaves the old file whole. An existing file
// keeps its permission bits; a new one is 0600.

#include <filesystem>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::gui::common {

base::Result<void> atomic_write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vumo::gui::common
