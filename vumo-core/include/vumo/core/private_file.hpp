#pragma once
// Writing files that hold keys or secrets. The text goes to a fresh temporary
// file beside the target, created owner-only (0600), synced, then renamed over
// the target and the folder synced: a crash leaves either the old file or the
// new one, never an empty or world-readable one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::core {

// Replaces `path` with `text`. The error is the operating system's text.
base::Result<void> write_private_file(const std::filesystem::path& path, std::string_view text);

// Like write_private_file, but leaves an existing file untouched (returns
// success without writing when `path` already exists).
base::Result<void> create_private_file(const std::filesystem::path& path, std::string_view text);

// Removes the temporary files a write of `path` left beside it when the
// process died before its rename: regular files named "<name>.tmp-" and 12
// lowercase hexadecimal digits, exactly as written above; nothing else in
// the folder is touched. Only for the one process that writes `path` (the
// holder of its lock), before it writes again. Answers the names removed.
std::vector<std::string> remove_stale_temps(const std::filesystem::path& path);

// Reads a whole file as text.
base::Result<std::string> read_text_file(const std::filesystem::path& path);

// Syncs a folder so a rename inside it is durable.
base::Result<void> sync_folder(const std::filesystem::path& folder);

}  // namespace vumo::core
