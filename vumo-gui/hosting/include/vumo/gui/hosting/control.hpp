#pragma once
// The engine's start and stop orders for the agents this client hosts, the
// restart of a running session whose harness or injected context changed on
// the board, and the two automatic start requests (a selected agent with a
// Claude Code history here; every such agent on connecting).

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/hosting/launch.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::hosting {

inline constexpr uint64_t kStartCols = 100, kStartRows = 40;

// These systems read the board's nodes (NodeId and NodeName) in place from
// `board`, with the settings they start an agent with (NodeKindTag,
// SystemPrompt, Projects, InjectedContext, AgentHarness, AgentKind).

// World resources.
struct AppliedInjected {
  std::map<std::string, std::vector<InjectedContextEntry>> by_agent;
};
struct AppliedConnected {
  std::map<std::string, std::vector<std::string>> by_agent;
};

struct ControlEnv {
  std::string socket_path;
  std::function<fs::path(const std::string& agent_id)> working_dir;
  std::function<void(AgentSession&, const LaunchSpec&)> launch;
  LineFn out;  // standard output
};

void handle_agent_control(std::vector<net::AgentControl> received, ecs::World& board, Sessions& sessions,
                          ParkedBoards& parked, AppliedInjected& injected, AppliedConnected& connected,
                          common::ClientLog& log, const std::optional<connection::ConnectedSpawnTarget>& target,
                          const ControlEnv& env);

void restart_on_injected_change(ecs::World& board, Sessions& sessions, AppliedInjected& injected,
                                common::ClientLog& log, const ControlEnv& env);

// Both systems ask only while the agent command is Claude Code: VUMO_AGENT_CMD
// unset or exactly "claude".
bool agent_command_is_claude(const std::optional<std::string>& agent_cmd);

// The automatic starts ask every frame about every agent not yet started;
// an idle board should not list those folders 64 times a second. An agent
// found without history is looked at again only kHistoryRecheck later, so
// a history that appears is seen within that; one that is found is never
// held back (its agent starts and is not asked about again).
inline constexpr auto kHistoryRecheck = std::chrono::seconds(1);
class HistoryMisses {
 public:
  // `look` reads the disk, unless this agent answered no less than a
  // recheck before `now`.
  bool has_history(const std::string& agent_id, Instant now, const std::function<bool()>& look);

 private:
  std::map<std::string, Instant, std::less<>> checked_at_;
};

struct AutoStartEnv {
  std::optional<std::string> agent_cmd;
  std::function<bool(const std::string& agent_id)> has_history;
  std::function<void(std::string agent_id)> start;  // queues Cmd::StartAgent
  LineFn out;
};

void auto_start_selected_agent(const std::set<std::string>* selection, ecs::World& board, const Sessions& sessions,
                               std::set<std::string>& auto_started, const AutoStartEnv& env);

// The agents this client hosts now (a started terminal whose process
// lives), in id order: after every (re)connection each is asked for again
// (Cmd::StartAgent), so the engine, whose host records went with the old
// link or its own restart, knows who hosts them. The engine answers with a
// Start that finds the session running and keeps it, taking the new token.
std::vector<std::string> hosted_agents(const Sessions& sessions);

struct ResumeState {
  std::string key;
  std::set<std::string> resumed;
};
// `swarm`: the connected swarm's name; `target`: the connected engine.
void auto_resume_hosted_on_connect(bool enabled, const std::optional<connection::ConnectedSpawnTarget>& target,
                                   const std::string* swarm, ecs::World& board, const Sessions& sessions,
                                   ResumeState& state, const AutoStartEnv& env);

}  // namespace vumo::gui::hosting
