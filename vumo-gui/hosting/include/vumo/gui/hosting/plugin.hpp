#pragma once
// The agent-hosting side of the client in the ECS: the resources of the
// hosted sessions, held prompts, pending submits and applied launch
// settings, and the systems that drive them from the link and the board:
// one chain (agent control, injected-change restart, status, delivery,
// submit retry), the quit pruning, output streaming and spectating,
// transcript forwarding (also in the headless host: without it no prompt to
// an agent hosted headless is ever proven delivered), terminal input and
// the automatic resume of the windowed client.

#include <optional>
#include <set>
#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/hosting/control.hpp"
#include "vumo/gui/hosting/delivery.hpp"
#include "vumo/gui/hosting/transcripts.hpp"

namespace vumo::gui::hosting {

class PtyHostPlugin final : public ecs::Plugin {
 public:
  explicit PtyHostPlugin(bool headless) : headless_(headless) {}
  void build(ecs::App& app) override;

 private:
  bool headless_;
};

// World resource: how the systems reach the outside (the process in the
// client, recorders and scripts in tests).
struct HostingEnv {
  LaunchEnv launch = launch_env_from_process();
  TranscriptEnv transcripts;
  std::string socket_path;  // the local socket's, once the client serves one
  std::optional<fs::path> data_dir;
  LineFn out, err;  // standard output and standard error
  common::GuiEventFn gui_event;
  std::function<Instant()> now = [] { return Clock::now(); };
};
// The client's: this process's environment and data directory, curl posts.
HostingEnv hosting_env_from_process();

// The client's single link, while it is up.
std::optional<ecs::Entity> client_link(const ecs::World& world);

// The systems, for tests that drive a world frame by frame.
void handle_agent_control_system(ecs::World& world);
void restart_on_injected_change_system(ecs::World& world);
void detect_status_system(ecs::World& world);
void deliver_prompts_system(ecs::World& world);
void retry_pending_submits_system(ecs::World& world);
void prune_sessions_on_quit(ecs::World& world, ecs::EventReader<ecs::AppExit> exits);
void stream_pty_output_system(ecs::World& world, ecs::Local<std::set<std::string>> announced);
void receive_pty_streams_system(ecs::World& world);
void forward_tui_transcripts_system(ecs::World& world);
void forward_terminal_input_system(ecs::World& world);
void auto_resume_hosted_on_connect_system(ecs::World& world, ecs::Local<ResumeState> state);
// The selection is the canvas's, a room above this one: the windowed
// assembly registers the system that hands it over.
void auto_start_selected_agent_system(ecs::World& world, const std::set<std::string>* selection,
                                      std::set<std::string>& auto_started);
// On every new link: Cmd::StartAgent for each agent this client hosts.
void register_hosted_on_link_system(ecs::World& world, ecs::Local<std::optional<ecs::Entity>> registered);

}  // namespace vumo::gui::hosting
