#include "vumo/gui/hosting/plugin.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/terminals/spectate.hpp"
#include "vumo/gui/terminals/term_input.hpp"
#include "vumo/gui/ui/window_input.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::hosting {
namespace {

namespace pc = protocol;

std::optional<ecs::Entity> link_of(const ecs::World& world) { return client_link(world); }

template <class M>
std::vector<M> take_messages(ecs::World& world, ecs::Entity link) {
  auto inbox = world.get_mut<replication::MessageInbox>(link);
  if (!inbox) return {};
  return inbox.get().template take<M>();
}

template <class M>
void send_up(ecs::World& world, ecs::Entity link, std::string_view channel, const M& message, const HostingEnv& env) {
  if (auto sent = replication::send_message(world, link, channel, message); !sent && env.err) {
    env.err(fmt::format("[gui] sending up the link failed: {}", sent.error()));
  }
}

HostingEnv& env_of(ecs::World& world) {
  if (auto* env = world.get_resource<HostingEnv>()) return *env;
  return world.init_resource<HostingEnv>(hosting_env_from_process());
}

std::optional<connection::ConnectedSpawnTarget> spawn_target(const ecs::World& world) {
  const auto* t = world.get_resource<connection::ConnectedSpawnTarget>();
  if (t == nullptr || t->engine_url.empty()) return std::nullopt;
  return *t;
}

ControlEnv control_env(HostingEnv& env) {
  ControlEnv c;
  c.socket_path = env.socket_path;
  c.working_dir = [dir = env.data_dir](const std::string& id) {
    return dir ? agent_data_path(*dir, id) : agent_data_path(id);
  };
  c.launch = [&env](AgentSession& s, const LaunchSpec& spec) { launch_agent_session(s, spec, env.launch); };
  c.out = env.out;
  return c;
}

void print_to(std::FILE* stream, std::string_view line) {
  std::fputs(fmt::format("{}\n", line).c_str(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<ecs::Entity> client_link(const ecs::World& world) {
  const auto* conn = world.get_resource<common::SwarmConnection>();
  if (conn == nullptr || !conn->client) return std::nullopt;
  const ecs::Entity link = *conn->client;
  if (!world.alive(link) || world.has<transport::Disconnected>(link)) return std::nullopt;
  if (world.get<replication::MessageInbox>(link) == nullptr) return std::nullopt;
  return link;
}

HostingEnv hosting_env_from_process() {
  HostingEnv env;
  if (auto dir = core::resolve_data_dir()) env.data_dir = dir->root;
  env.out = [](std::string_view line) { print_to(stdout, line); };
  env.err = [](std::string_view line) { print_to(stderr, line); };
  env.gui_event = common::sink_gui_events();
  env.transcripts.home = env.launch.home;
  env.transcripts.workspace = [dir = env.data_dir](const std::string& id) {
    return dir ? agent_data_path(*dir, id) : agent_data_path(id);
  };
  env.transcripts.post = post_transcript_batch;
  env.transcripts.out = env.out;
  return env;
}

void handle_agent_control_system(ecs::World& world) {
  auto link = link_of(world);
  if (!link) return;
  const auto target = spawn_target(world);
  auto received = take_messages<net::AgentControl>(world, *link);
  if (received.empty()) return;
  HostingEnv& env = env_of(world);
  handle_agent_control(std::move(received), world, world.init_resource<Sessions>(), world.init_resource<ParkedBoards>(),
                       world.init_resource<AppliedInjected>(), world.init_resource<AppliedConnected>(),
                       world.init_resource<common::ClientLog>(), target, control_env(env));
}

void restart_on_injected_change_system(ecs::World& world) {
  auto* sessions = world.get_resource<Sessions>();
  if (sessions == nullptr || sessions->by_id.empty()) return;
  HostingEnv& env = env_of(world);
  restart_on_injected_change(world, *sessions, world.init_resource<AppliedInjected>(),
                             world.init_resource<common::ClientLog>(), control_env(env));
}

void detect_status_system(ecs::World& world) {
  auto link = link_of(world);
  auto* sessions = world.get_resource<Sessions>();
  if (!link || sessions == nullptr) return;
  HostingEnv& env = env_of(world);
  std::set<std::string> cloud;
  for (auto [e, id, kind] : world.view<const pc::NodeId, const pc::AgentKind>()) {
    if (kind == pc::AgentKind::Cloud) cloud.insert(id.value);
  }
  std::vector<net::AgentStatusReport> reports;
  detect_status(*sessions, world.init_resource<PtyHostConfig>(), world.init_resource<LocalStatus>(), cloud, env.now(),
                [&](net::AgentStatusReport r) { reports.push_back(std::move(r)); });
  for (const auto& r : reports) send_up(world, *link, net::kCmdChannel, r, env);
}

void deliver_prompts_system(ecs::World& world) {
  auto link = link_of(world);
  if (!link) return;
  HostingEnv& env = env_of(world);
  // No acknowledgement goes up: the engine learns of the paste from the
  // agent's own transcript, which proves the prompt reached the agent, and
  // answers PromptDelivered, which ends the submit retry.
  DeliveryIo io{env.now, env.out, env.gui_event};
  deliver_prompts(take_messages<net::PromptDelivery>(world, *link), world.init_resource<Sessions>(),
                  world.init_resource<PtyHostConfig>(), world.init_resource<HeldDeliveries>(),
                  world.init_resource<SeenPrompts>(), world.init_resource<PendingSubmits>(),
                  world.init_resource<common::ClientLog>(), world.init_resource<RefusalMemo>(), io);
}

void retry_pending_submits_system(ecs::World& world) {
  auto link = link_of(world);
  if (!link) return;
  HostingEnv& env = env_of(world);
  std::vector<std::string> delivered;
  for (auto& d : take_messages<net::PromptDelivered>(world, *link)) delivered.push_back(std::move(d.prompt_id));
  std::set<std::string> failed;
  for (auto [e, id, error] : world.view<const pc::NodeId, const pc::AgentDeliveryError>()) {
    if (!error.prompt_id.empty()) failed.insert(error.prompt_id);
  }
  retry_pending_submits(delivered, world.init_resource<Sessions>(), world.init_resource<DeliveredPrompts>(), failed,
                        world.init_resource<LocalStatus>(), world.init_resource<PendingSubmits>(),
                        world.init_resource<common::ClientLog>(), env.now(), env.err);
}

void prune_sessions_on_quit(ecs::World& world, ecs::EventReader<ecs::AppExit> exits) {
  if (exits.read().empty()) return;
  auto* sessions = world.get_resource<Sessions>();
  if (sessions != nullptr) {
    std::vector<AgentSession*> all;
    for (auto& [id, s] : sessions->by_id) all.push_back(&s);
    kill_agent_sessions(all);
    sessions->by_id.clear();
  }
  if (auto* status = world.get_resource<LocalStatus>()) status->by_agent.clear();
}

void stream_pty_output_system(ecs::World& world, ecs::Local<std::set<std::string>> announced) {
  auto link = link_of(world);
  auto* sessions = world.get_resource<Sessions>();
  if (!link || sessions == nullptr) return;
  HostingEnv& env = env_of(world);
  std::vector<terminals::StreamSource> sources;
  for (auto& [id, s] : sessions->by_id) {
    sources.push_back(terminals::StreamSource{id, s.started, static_cast<uint16_t>(s.rows),
                                              static_cast<uint16_t>(s.cols), s.shared.output_chunks});
  }
  std::optional<uint64_t> client_id;
  if (const auto* local = world.get_resource<connection::LocalClientId>()) client_id = local->value;
  std::vector<net::PtyOutput> out;
  terminals::stream_pty_output(
      sources, [&](net::PtyOutput m) { out.push_back(std::move(m)); }, client_id, *announced, env.err);
  for (const auto& m : out) send_up(world, *link, net::kPtyUpChannel, m, env);
}

void receive_pty_streams_system(ecs::World& world) {
  auto link = link_of(world);
  if (!link) return;
  auto received = take_messages<net::PtyOutput>(world, *link);
  if (received.empty()) return;
  const auto* sessions = world.get_resource<Sessions>();
  auto& views = world.init_resource<terminals::SpectateViews>();
  HostingEnv& env = env_of(world);
  const size_t before = views.views.size();
  std::set<std::string> known;
  for (const auto& [id, view] : views.views) known.insert(id);
  terminals::receive_pty_streams(
      received, views,
      [sessions](std::string_view id) {
        const AgentSession* s = sessions != nullptr ? sessions->find(id) : nullptr;
        return s != nullptr && s->started;
      },
      env.now());
  if (views.views.size() == before || !env.out) return;
  for (const auto& [id, view] : views.views) {
    if (known.contains(id)) continue;
    env.out(
        fmt::format("[gui] SPECTATE {} from {} ({}x{})", id, view.host, view.screen.row_count, view.screen.col_count));
  }
}

void forward_tui_transcripts_system(ecs::World& world) {
  auto* tails = world.get_resource<TranscriptTails>();
  auto* sessions = world.get_resource<Sessions>();
  if (tails == nullptr || sessions == nullptr) return;
  const auto target = spawn_target(world);
  std::optional<std::string> engine = target ? std::optional(target->engine_url) : std::nullopt;
  forward_tui_transcripts(*sessions, *tails, engine, world.init_resource<common::ClientLog>(),
                          env_of(world).transcripts);
}

void forward_terminal_input_system(ecs::World& world) {
  const auto* input = world.get_resource<ui::WindowInput>();
  auto* term_ui = world.get_resource<terminals::TermUi>();
  if (input == nullptr || term_ui == nullptr) return;
  terminals::TerminalShared* selected = nullptr;
  if (auto* sessions = world.get_resource<Sessions>(); sessions != nullptr && term_ui->agent) {
    AgentSession* s = sessions->find(*term_ui->agent);
    if (s != nullptr && s->started) selected = &s->shared;
  }
  terminals::UiClipboard clipboard;
  terminals::forward_terminal_input(input->keys, selected, *term_ui, clipboard);
}

namespace {

// The two automatic starts ask the same way: history under the agent's
// working directory, and StartAgent up the link for each agent chosen.
AutoStartEnv auto_start_env(ecs::World& world, HostingEnv& env, std::vector<std::string>& starts) {
  AutoStartEnv a;
  a.agent_cmd = env.launch.agent_cmd;
  a.has_history = [&env, &misses = world.init_resource<HistoryMisses>()](const std::string& id) {
    return misses.has_history(id, env.now(), [&] {
      return env.transcripts.workspace && has_claude_history(env.launch.home, env.transcripts.workspace(id));
    });
  };
  a.start = [&starts](std::string id) { starts.push_back(std::move(id)); };
  a.out = env.out;
  return a;
}

void send_starts(ecs::World& world, ecs::Entity link, std::vector<std::string> starts, const HostingEnv& env) {
  for (auto& id : starts) send_up(world, link, net::kCmdChannel, net::Cmd{net::cmd::StartAgent{std::move(id)}}, env);
}

}  // namespace

void auto_resume_hosted_on_connect_system(ecs::World& world, ecs::Local<ResumeState> state) {
  const auto* cfg = world.get_resource<files::UiCfg>();
  const auto* conn = world.get_resource<common::SwarmConnection>();
  auto link = link_of(world);
  auto* sessions = world.get_resource<Sessions>();
  if (cfg == nullptr || !link || sessions == nullptr) return;
  HostingEnv& env = env_of(world);
  std::vector<std::string> starts;
  auto_resume_hosted_on_connect(cfg->config.auto_resume_hosted, spawn_target(world), conn ? &conn->name : nullptr,
                                world, *sessions, *state, auto_start_env(world, env, starts));
  send_starts(world, *link, std::move(starts), env);
}

void auto_start_selected_agent_system(ecs::World& world, const std::set<std::string>* selection,
                                      std::set<std::string>& auto_started) {
  auto link = link_of(world);
  auto* sessions = world.get_resource<Sessions>();
  if (!link || sessions == nullptr) return;
  HostingEnv& env = env_of(world);
  std::vector<std::string> starts;
  auto_start_selected_agent(selection, world, *sessions, auto_started, auto_start_env(world, env, starts));
  send_starts(world, *link, std::move(starts), env);
}

void register_hosted_on_link_system(ecs::World& world, ecs::Local<std::optional<ecs::Entity>> registered) {
  const auto link = link_of(world);
  if (!link) {
    registered->reset();
    return;
  }
  if (*registered == link) return;
  *registered = link;
  const auto* sessions = world.get_resource<Sessions>();
  if (sessions == nullptr) return;
  HostingEnv& env = env_of(world);
  for (auto& id : hosted_agents(*sessions)) {
    if (env.out) env.out(fmt::format("[gui] HOSTING {} — telling the engine on the new link", id));
    send_up(world, *link, net::kCmdChannel, net::Cmd{net::cmd::StartAgent{std::move(id)}}, env);
  }
}

namespace {

void flush_pty_writes_system(ecs::World& world) { flush_pty_writes(world.init_resource<Sessions>()); }

// A swarm switch parks the board's sessions with their processes running
// and brings them back when the board is entered again.
class HostingParking final : public connection::SessionParking {
 public:
  size_t park(ecs::World& world, const std::string& board) override {
    auto* sessions = world.get_resource<Sessions>();
    if (sessions == nullptr || sessions->by_id.empty()) return 0;
    const size_t n = sessions->by_id.size();
    park_sessions(*sessions, world.init_resource<ParkedBoards>(), board);
    return n;
  }
  std::optional<Reattached> reattach(ecs::World& world, const std::string& board) override {
    auto& parked = world.init_resource<ParkedBoards>();
    auto it = parked.boards.find(board);
    if (it == parked.boards.end()) return std::nullopt;
    auto taken = std::move(it->second);
    parked.boards.erase(it);
    const auto back = reattach_parked_sessions(world.init_resource<Sessions>(), std::move(taken));
    return Reattached{back.reattached, back.exited};
  }
};

}  // namespace

void PtyHostPlugin::build(ecs::App& app) {
  ecs::World& world = app.world();
  world.insert_resource(Sessions{});
  world.insert_resource(ParkedBoards{});
  world.init_resource<LocalStatus>();
  world.init_resource<HeldDeliveries>();
  world.init_resource<SeenPrompts>();
  world.init_resource<PendingSubmits>();
  world.init_resource<DeliveredPrompts>();
  world.init_resource<AppliedInjected>();
  world.init_resource<AppliedConnected>();
  world.init_resource<RefusalMemo>();
  world.insert_resource(pty_host_config(headless_));
  auto& switching = world.init_resource<connection::SwitchHooks>();
  switching.parking = std::make_shared<HostingParking>();
  // A board's statuses do not outlive its link.
  switching.on_teardown.push_back([](ecs::World& w) { w.init_resource<LocalStatus>().by_agent.clear(); });
  HostingEnv& env = env_of(world);
  app.add_systems(ecs::Update,
                  ecs::group(ecs::make_system("handle_agent_control", handle_agent_control_system),
                             ecs::make_system("restart_on_injected_change", restart_on_injected_change_system),
                             ecs::make_system("detect_status", detect_status_system),
                             ecs::make_system("deliver_prompts", deliver_prompts_system),
                             ecs::make_system("retry_pending_submits", retry_pending_submits_system))
                      .chain());
  app.add_system(ecs::Last, "prune_sessions_on_quit", prune_sessions_on_quit);
  app.add_system(ecs::PostUpdate, "flush_pty_writes", flush_pty_writes_system);
  world.init_resource<terminals::SpectateViews>();
  app.add_system(ecs::Update, "stream_pty_output", stream_pty_output_system);
  app.add_system(ecs::Update, "receive_pty_streams", receive_pty_streams_system);
  // Headless too: the delivery proof of a hosted agent is its transcript.
  if (!world.has_resource<TranscriptTails>()) world.insert_resource(transcript_tails(env.data_dir));
  app.add_system(ecs::Update, "forward_tui_transcripts", forward_tui_transcripts_system);
  app.add_system(ecs::Update, "register_hosted_on_link", register_hosted_on_link_system);
  if (headless_) return;
  app.add_system(ecs::Update, "forward_terminal_input", forward_terminal_input_system);
  app.add_system(ecs::Update, "auto_resume_hosted_on_connect", auto_resume_hosted_on_connect_system);
}

}  // namespace vumo::gui::hosting
