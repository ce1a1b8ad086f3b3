#pragma once
// Starting an agent's coding-agent command line (Claude Code, or Codex on
// request) in a pseudo-terminal inside the agent's own folder: the folder's
// trust question pre-accepted in ~/.claude.json, the transcript history of
// the workspace's legacy path moved over, the resume decision, the harness's
// arguments, the composed system prompt, an explicit environment (the
// client's allow-list plus the agent's own variables; no client credential),
// the spawn and the reader thread. Every outcome shows in the session.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/hosting/claude_files.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::hosting {

namespace fs = std::filesystem;
using protocol::InjectedContextEntry;

inline constexpr std::string_view kRefusedWithoutTarget =
    "refusing to spawn: this agent has an engine-minted JAXO_TOKEN but the host has no connected-swarm target to "
    "pair it with \u2014 injecting a default/local JAXO_ENGINE_URL would aim the token at the WRONG engine (401) or "
    "a dead address";

struct LaunchSpec {
  std::string agent_name, agent_id;
  std::string socket_path;  // VUMO_SOCKET; empty while the client serves no socket
  std::string working_dir;
  std::string system_prompt;
  std::vector<std::string> extra_dirs;
  bool resume = false;
  std::vector<InjectedContextEntry> contexts;
  std::string harness;
};

// What a launch takes from the process; tests give their own.
struct LaunchEnv {
  std::vector<std::string> parent_env;  // "NAME=value", as in environ
  std::optional<fs::path> home;
  std::optional<fs::path> exe_dir;
  std::optional<std::string> agent_cmd;  // VUMO_AGENT_CMD
  LineFn out;                            // "[session] ..." lines
  PtyEventFn pty_event;
  std::function<void(std::string_view agent_id, std::string_view word, std::optional<std::string> detail)> lifecycle;
  common::GuiEventFn gui_event;
  terminals::ReaderEvents reader_events;
};

// This process's environment, home folder, executable folder and
// VUMO_AGENT_CMD; lines to standard output; events to the sink.
LaunchEnv launch_env_from_process();

void launch_agent_session(AgentSession& session, const LaunchSpec& spec, const LaunchEnv& env);

// The program: VUMO_AGENT_CMD whole, else "codex" for the harness "codex",
// else "claude".
std::string agent_program(const std::optional<std::string>& agent_cmd, std::string_view harness);

// The folders a launch puts in front of the client's own PATH, in order:
// the client's own folder, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin.
std::vector<std::string> launch_search_dirs(const std::optional<fs::path>& exe_dir,
                                            const std::optional<fs::path>& home);
// Those folders, then `own_path` when it is not empty, joined with ":".
std::string launch_path(const std::vector<std::string>& searched, const std::optional<std::string>& own_path);

// Whether the program the session's last start did not find is there now,
// in the folders that start searched, then the client's own PATH (looked
// up at most once per kProgramLookEvery). False for any other session.
bool missing_program_back(AgentSession& session, Clock::time_point now);

// The system prompt and the contexts' appendix, leading whitespace removed.
std::string composed_system_prompt(std::string_view system_prompt, const std::vector<InjectedContextEntry>& contexts);

// An agent id as one folder name: any connected operator chooses node ids,
// so "/", "\\", NUL, "%" and a leading "." are percent-encoded ("." and ".."
// never pass) and a name over 255 bytes is cut, with a hash of the whole id
// after the cut. The empty id is "%00".
inline constexpr size_t kMaxAgentFolderBytes = 255;
std::string agent_folder_name(std::string_view agent_id);
// The agent's own folder: the data directory, "agents", the folder name.
fs::path agent_data_path(const fs::path& data_dir, std::string_view agent_id);
// With the client's data directory (canonical), or, when it cannot be
// resolved (no home folder), the owner-only runtime folder.
fs::path agent_data_path(std::string_view agent_id);

}  // namespace vumo::gui::hosting
