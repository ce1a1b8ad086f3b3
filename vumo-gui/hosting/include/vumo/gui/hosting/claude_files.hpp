#pragma once
// Claude Code's files as the hosting reads and writes them: the projects
// folder under the home folder with one folder per workspace (its path with
// every character but ASCII letters and digits turned into "-"), the
// transcripts in it, and the trust entry of ~/.claude.json.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vumo::gui::hosting {

namespace fs = std::filesystem;

// The path with every component "jaxo" replaced by "vumo", and whether one was.
std::pair<fs::path, bool> legacy_workspace_path(const fs::path& path);

// Claude Code's projects folder for `home`, the workspace's folder name in
// it, whether a folder holds a ".jsonl" entry.
std::optional<fs::path> claude_projects_dir(const std::optional<fs::path>& home);
std::string claude_project_folder_name(const fs::path& workspace);
bool folder_has_jsonl(const fs::path& folder);
bool has_claude_history(const std::optional<fs::path>& home, const fs::path& working_dir);

// Adds the trust entry for `working_dir` to `home`/.claude.json unless it is
// there; keeps every other key; leaves a file that does not parse alone.
// The note for the log when something was not done, else none.
std::optional<std::string> pre_accept_trust(const fs::path& home, const std::string& working_dir);

// Moves the legacy path's transcript folder over; the message, if any.
std::optional<std::string> migrate_history(const std::optional<fs::path>& home, const fs::path& working_dir);

// The operator's home folder: HOME, else the password database.
std::optional<fs::path> home_folder();

}  // namespace vumo::gui::hosting
