#pragma once
// Files dropped onto the window while a terminal has the focus reach the
// program as their paths, each followed by one space (an image too: it is
// typed like any file). A file that comes as bytes without a path is first
// saved, 0600, into the drops folder of the private runtime folder, under a
// name that always stays inside it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/terminals/pty_reader.hpp"

namespace vumo::gui::terminals {

struct DroppedFile {
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> bytes;
};

// "drop_<ms>_<name>.<ext>": the name's last path component with "/", "\",
// NUL and other C0 characters made "_"; ext what follows its last ".", else
// "png".
std::string drop_file_name(std::string_view name, int64_t now_ms);

// `drops` in the private runtime folder, created 0700 and checked.
base::Result<std::filesystem::path> drops_dir();

// Saves `bytes` as a new file (never over an existing one) of mode 0600.
base::Result<std::filesystem::path> save_dropped_bytes(const std::filesystem::path& dir, std::string_view name,
                                                       std::string_view bytes, int64_t now_ms);

// What dropping `files` types: each file's path and one space, in order
// (bytes saved first); a path holding a control character is left out (a
// line feed would submit half of it) and the log says so.
std::string dropped_files_text(const std::vector<DroppedFile>& files, const base::Log& log);

}  // namespace vumo::gui::terminals
