#include "vumo/gui/hosting/control.hpp"

#include <fmt/format.h>

namespace vumo::gui::hosting {
namespace {

namespace pc = protocol;

// One node of the board, read in place from its components.
struct AgentNode {
  const ecs::World& world;
  ecs::Entity e;
  const std::string& id;
  const std::string& name;

  template <class C>
  auto value_or_empty() const {
    const auto* c = world.get<C>(e);
    return c != nullptr ? c->value : decltype(c->value){};
  }
  pc::ProtocolNodeKind kind_tag() const {
    const auto* k = world.get<pc::NodeKindTag>(e);
    return k != nullptr ? k->value : pc::ProtocolNodeKind::Agent;
  }
  bool cloud() const {
    const auto* k = world.get<pc::AgentKind>(e);
    return k != nullptr && *k == pc::AgentKind::Cloud;
  }
  std::string system_prompt() const { return value_or_empty<pc::SystemPrompt>(); }
  std::vector<std::string> projects() const { return value_or_empty<pc::Projects>(); }
  std::vector<InjectedContextEntry> injected() const { return value_or_empty<pc::InjectedContext>(); }
  std::string harness() const { return value_or_empty<pc::AgentHarness>(); }
};

template <class Fn>
void for_each_node(ecs::World& board, Fn&& fn) {
  for (auto [e, id, name] : board.view<const pc::NodeId, const pc::NodeName>())
    fn(AgentNode{board, e, id.value, name.value});
}

std::optional<AgentNode> find_node(ecs::World& board, const std::string& id) {
  for (auto [e, node_id, name] : board.view<const pc::NodeId, const pc::NodeName>())
    if (node_id.value == id) return AgentNode{board, e, node_id.value, name.value};
  return std::nullopt;
}

void say(const ControlEnv& env, const std::string& line) {
  if (env.out) env.out(line);
}

std::string harness_or_default(const std::string& h) { return h.empty() ? "claude-code" : h; }

// A parked session taken back when it still runs; otherwise ended and gone.
void take_back_parked(const std::string& id, Sessions& sessions, ParkedBoards& parked, const ControlEnv& env) {
  for (auto board = parked.boards.begin(); board != parked.boards.end(); ++board) {
    auto it = board->second.find(id);
    if (it == board->second.end()) continue;
    AgentSession session = std::move(it->second);
    board->second.erase(it);
    if (board->second.empty()) parked.boards.erase(board);
    if (session.started && session.shared.alive->load()) {
      say(env, fmt::format("[gui] REATTACH parked {} on Start \u2014 one body, no respawn", id));
      sessions.by_id.insert_or_assign(id, std::move(session));
    } else {
      say(env, fmt::format("[gui] parked {} had exited \u2014 dropping stale handle, relaunching", id));
      kill_agent_session(session);
    }
    return;
  }
}

void start(const net::AgentControl& msg, ecs::World& board, Sessions& sessions, ParkedBoards& parked,
           AppliedInjected& injected, AppliedConnected& connected, common::ClientLog& log,
           const std::optional<connection::ConnectedSpawnTarget>& target, const ControlEnv& env) {
  const std::string& id = msg.agent_id;
  const auto node = find_node(board, id);
  if (!node) {
    say(env, fmt::format("[gui] SKIP AgentControl Start {}: not replicated here (yet)", id));
    return;
  }
  const std::string& name = node->name;
  if (node->cloud()) {
    sessions.by_id.try_emplace(id, new_idle_session());
    say(env, fmt::format("[gui] SKIP local host for Cloud agent {} \u2014 spectate only", id));
    return;
  }
  if (sessions.find(id) == nullptr) take_back_parked(id, sessions, parked, env);
  std::string system_prompt;
  std::vector<std::string> projects, links;
  std::vector<InjectedContextEntry> contexts;
  if (msg.launch) {
    system_prompt = msg.launch->system_prompt;
    projects = msg.launch->projects;
    contexts = msg.launch->injected_context;
    links = msg.launch->comms_peers;
  } else {
    system_prompt = node->system_prompt();
    projects = node->projects();
    contexts = node->injected();
  }
  if (msg.launch && msg.launch->jaxo_token) {
    if (!target) {
      say(env, fmt::format("[gui] REFUSED Start for {} [{}]: the engine minted a JAXO_TOKEN but the GUI has no "
                           "connected-swarm target to pair it with yet \u2014 spawning with a guessed local engine URL "
                           "would strand the TUI on the wrong engine (retry once the connection settles)",
                           name, id));
      common::push_client_log(log,
                              fmt::format("REFUSED start {} \u2014 no connected engine to pair its token with", name));
      return;
    }
    AgentSession& s = sessions.by_id.try_emplace(id, new_idle_session()).first->second;
    s.token = *msg.launch->jaxo_token;
    s.spawn_target = *target;
  }
  AgentSession& session = sessions.by_id.try_emplace(id, new_idle_session()).first->second;
  if (session.started && !session.shared.alive->load()) {
    // A start that failed, or a program that has ended: nothing runs, so
    // this Start starts it afresh.
    say(env, fmt::format("[gui] RESTART agent {}: its last start left nothing running", id));
    stop_agent_process(session);
  }
  if (session.started) {
    auto applied = connected.by_agent.find(id);
    if (applied != connected.by_agent.end() && applied->second != links) {
      say(env, fmt::format("[gui] RESTART agent {}: connection topology changed", id));
      common::push_client_log(log, fmt::format("RESTART {} (topology changed)", name));
      stop_agent_process(session);
    } else {
      say(env, fmt::format("[gui] SKIP AgentControl Start {}: already running", id));
      return;
    }
  }
  session.cols = kStartCols;
  session.rows = kStartRows;
  session.shared.screen->lock()->resize(kStartRows, kStartCols);
  if (env.launch) {
    env.launch(session, LaunchSpec{name, id, env.socket_path, env.working_dir ? env.working_dir(id).string() : "",
                                   system_prompt, projects, false, contexts, node->harness()});
  }
  injected.by_agent[id] = contexts;
  connected.by_agent[id] = links;
  say(env, fmt::format("[gui] START agent {} [{}]", name, id));
  common::push_client_log(log, fmt::format("START {}", name));
}

bool entries_differ(const std::vector<InjectedContextEntry>* applied, const std::vector<InjectedContextEntry>& wanted) {
  return applied == nullptr || *applied != wanted;
}

}  // namespace

void handle_agent_control(std::vector<net::AgentControl> received, ecs::World& board, Sessions& sessions,
                          ParkedBoards& parked, AppliedInjected& injected, AppliedConnected& connected,
                          common::ClientLog& log, const std::optional<connection::ConnectedSpawnTarget>& target,
                          const ControlEnv& env) {
  for (const auto& msg : received) {
    if (msg.action == net::AgentActionKind::Start) {
      start(msg, board, sessions, parked, injected, connected, log, target, env);
      continue;
    }
    AgentSession* s = sessions.find(msg.agent_id);
    if (s == nullptr) {
      say(env, fmt::format("[gui] SKIP AgentControl Stop {}: no session", msg.agent_id));
      continue;
    }
    kill_agent_session(*s);
    injected.by_agent.erase(msg.agent_id);
    connected.by_agent.erase(msg.agent_id);
    say(env, fmt::format("[gui] STOP agent {}", msg.agent_id));
    common::push_client_log(log, fmt::format("STOP  {}", msg.agent_id));
  }
}

void restart_on_injected_change(ecs::World& board, Sessions& sessions, AppliedInjected& injected,
                                common::ClientLog& log, const ControlEnv& env) {
  for_each_node(board, [&](const AgentNode& node) {
    AgentSession* s = sessions.find(node.id);
    if (s == nullptr || !s->started) return;
    if (node.cloud()) {
      say(env, fmt::format("[gui] STOP local TUI for {} \u2014 now Cloud (server-hosted)", node.id));
      common::push_client_log(log, fmt::format("STOP {} (now Cloud, server-hosted)", node.name));
      kill_agent_session(*s);
      return;
    }
    const std::string wanted_harness = harness_or_default(node.harness());
    const bool harness_changed = wanted_harness != harness_or_default(s->harness);
    const std::vector<InjectedContextEntry> wanted = node.injected();
    auto applied = injected.by_agent.find(node.id);
    const bool entries_changed =
        entries_differ(applied == injected.by_agent.end() ? nullptr : &applied->second, wanted);
    if (!harness_changed && !entries_changed) return;
    const std::string reason = harness_changed ? "harness -> " + wanted_harness : "injected context changed";
    say(env, fmt::format("[gui] RESTART agent {} [{}]: {}", node.name, node.id, reason));
    common::push_client_log(log, fmt::format("RESTART {} ({})", node.name, reason));
    stop_agent_process(*s);
    if (env.launch) {
      env.launch(
          *s, LaunchSpec{node.name, node.id, env.socket_path, env.working_dir ? env.working_dir(node.id).string() : "",
                         node.system_prompt(), node.projects(), false, wanted, node.harness()});
    }
    injected.by_agent[node.id] = wanted;
  });
}

bool HistoryMisses::has_history(const std::string& agent_id, Instant now, const std::function<bool()>& look) {
  if (auto it = checked_at_.find(agent_id); it != checked_at_.end() && now - it->second < kHistoryRecheck) return false;
  const bool has = look();
  if (has)
    checked_at_.erase(agent_id);
  else
    checked_at_[agent_id] = now;
  return has;
}

bool agent_command_is_claude(const std::optional<std::string>& agent_cmd) {
  return !agent_cmd || *agent_cmd == "claude";
}

void auto_start_selected_agent(const std::set<std::string>* selection, ecs::World& board, const Sessions& sessions,
                               std::set<std::string>& auto_started, const AutoStartEnv& env) {
  if (!agent_command_is_claude(env.agent_cmd)) return;
  if (selection == nullptr || selection->size() != 1) return;
  const std::string& id = *selection->begin();
  if (auto_started.contains(id)) return;
  const auto node = find_node(board, id);
  if (!node || node->kind_tag() != pc::ProtocolNodeKind::Agent || node->cloud()) return;
  if (const AgentSession* s = sessions.find(id); s != nullptr && s->started) return;
  if (!env.has_history || !env.has_history(id)) return;
  auto_started.insert(id);
  if (env.out)
    env.out(fmt::format("[gui] AUTO-START {} on select \u2014 claude history on this machine, resuming", id));
  if (env.start) env.start(id);
}

std::vector<std::string> hosted_agents(const Sessions& sessions) {
  std::vector<std::string> ids;
  for (const auto& [id, s] : sessions.by_id) {
    if (s.started && s.shared.alive && s.shared.alive->load()) ids.push_back(id);
  }
  return ids;
}

void auto_resume_hosted_on_connect(bool enabled, const std::optional<connection::ConnectedSpawnTarget>& target,
                                   const std::string* swarm, ecs::World& board, const Sessions& sessions,
                                   ResumeState& state, const AutoStartEnv& env) {
  if (!target || !enabled || swarm == nullptr || swarm->empty()) return;
  const std::string key = *swarm + "|" + target->engine_url;
  if (key != state.key) {
    state.key = key;
    state.resumed.clear();
  }
  if (!agent_command_is_claude(env.agent_cmd)) return;
  for_each_node(board, [&](const AgentNode& node) {
    if (node.kind_tag() != pc::ProtocolNodeKind::Agent || state.resumed.contains(node.id)) return;
    if (const AgentSession* s = sessions.find(node.id); s != nullptr && s->started) return;
    if (node.cloud() || !env.has_history || !env.has_history(node.id)) return;
    state.resumed.insert(node.id);
    if (env.out) {
      env.out(fmt::format("[gui] AUTO-RESUME {} on connect to '{}' \u2014 hosted here before", node.id, *swarm));
    }
    if (env.start) env.start(node.id);
  });
}

}  // namespace vumo::gui::hosting
