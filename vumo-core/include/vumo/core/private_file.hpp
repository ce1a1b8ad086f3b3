#pragma once
// Writing files that hold keys or secrets. The text goes to a fresh temporary
// file beside the target, created owner-only (0600), synced, then renamed over
// the target and the folder synced: a crash leaves either the old file or the
// new one, never an empty or world-readable one.

#include <filesystem>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::core {

// Replaces `path` with `text`. The error is the operating system's text.
base::Result<void> write_private_file(const std::filesystem::path& path, std::string_view text);

// Like write_private_file, but leaves an existing file untouched (returns
// success without writing when `path` already exists).
base::Result<void> create_private_file(const std::filesystem::path& path, std::string_view text);

// Reads a whole file as text.
base::Result<std::string> read_text_file(const std::filesystem::path& path);

// Syncs a folder so a rename inside it is durable.
base::Result<void> sync_folder(const std::filesystem::path& folder);

}  // namespace vumo::core
