#include "vumo/engine/commands/apply_commands.hpp"

#include <fmt/format.h>

#include <set>

#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"
#include "vumo/engine/commands/cmd_outcome.hpp"
#include "vumo/engine/commands/cmd_render.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/commands/lab_verdicts.hpp"
#include "vumo/engine/commands/prompt_drafts.hpp"
#include "vumo/engine/commands/replay.hpp"
#include "vumo/engine/commands/undo.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/net/cmd_json.hpp"

namespace vumo::engine::commands {

using runtime::principals::Role;
using runtime::principals::role_word;

using nlohmann::json;

std::string_view cmd_class_name(CmdClass c) {
  static constexpr std::string_view kNames[] = {"Create", "Wire",   "HostRun", "Prompt",
                                                "Edit",   "Delete", "Config",  "Judge"};
  return kNames[static_cast<size_t>(c)];
}

std::optional<CmdClass> cmd_class(const net::Cmd& cmd) { return net::cmd_class(cmd); }

namespace {

std::optional<std::string> target_id(const net::Cmd& cmd) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        if constexpr (requires { c.id; })
          return c.id;
        else
          return std::nullopt;
      },
      cmd);
}

// The role gate; answers the refusal (reason, line) or none.
std::optional<std::pair<std::string, std::string>> gate(const net::Cmd& cmd, const std::optional<PeerBinding>& binding,
                                                        const core::GridSnapshot& s) {
  auto cls = cmd_class(cmd);
  if (!cls) return std::nullopt;
  const Role role = binding ? binding->role : Role::kGuest;
  const bool node_targeting = *cls == CmdClass::Edit || *cls == CmdClass::Delete || *cls == CmdClass::Config;
  bool own = false;
  if (node_targeting && binding) {
    if (auto id = target_id(cmd)) {
      auto it = s.node_creator.find(*id);
      own = it != s.node_creator.end() && it->second == binding->principal_id;
    }
  }
  bool pass = role == Role::kOwner || role == Role::kAdmin || (role == Role::kMember && (!node_targeting || own));
  if (pass) return std::nullopt;
  const std::string_view word = role_word(role);
  std::string reason = fmt::format("role {} may not perform {}{}", word, cmd_class_name(*cls),
                                   node_targeting ? " on a node it did not create" : "");
  std::string line = fmt::format("DENY role={} class={} cmd={}", word, cmd_class_name(*cls), render_cmd(cmd));
  return std::pair{std::move(reason), std::move(line)};
}

void run_one(FrameCtx& f, const PeerId& peer, const net::Cmd& cmd) {
  const std::optional<PeerBinding> binding = binding_of_peer(*f.bindings, peer.text());
  if (auto denied = gate(cmd, binding, f.snap->board)) {
    append_cmd_event(f.world, f.chain, f.lines, peer, "cmd.denied", false, denied->first, cmd, json::object(),
                     denied->second, &f.events);
    return;
  }
  dispatch_cmd(f, peer, binding, cmd);
}

}  // namespace

void init_command_resources(ecs::World& w) {
  w.init_resource<UndoJournals>();
  w.init_resource<DraftAuthority>();
  w.init_resource<LabVerdicts>();
  w.init_resource<ManualFireQueue>();
  w.init_resource<Connectivity>();
  w.init_resource<PeerBindings>();
  w.init_resource<ClientLinks>();
}

void apply_commands(ecs::World& w) {
  auto* snap = w.get_resource<EngineSnapshot>();
  if (!snap) return;
  init_command_resources(w);
  auto* links = w.get_resource<ClientLinks>();
  FrameCtx f{w, snap};
  f.chain = w.get_resource<Chain>();
  f.bindings = w.get_resource<PeerBindings>();
  f.journals = w.get_resource<UndoJournals>();
  f.comms = w.get_resource<Connectivity>();
  f.drafts = w.get_resource<DraftAuthority>();
  f.verdicts = w.get_resource<LabVerdicts>();
  f.fires = w.get_resource<ManualFireQueue>();
  f.catalog = w.get_resource<BoardCatalog>();
  f.store = w.get_resource<store::StoreHandle>();
  if (const auto* hooks = w.get_resource<AgentCommandHooks>(); hooks && hooks->invoke_replies)
    hooks->invoke_replies(w, f.lines);
  for (const auto& l : links->links) f.connected.insert(l.peer);

  for (size_t i = 0; i < links->links.size(); ++i) {
    const PeerId peer = links->links[i].peer;
    std::deque<net::Cmd> cmds;
    cmds.swap(links->links[i].inbox);
    for (const auto& cmd : cmds) run_one(f, peer, cmd);
  }

  // The frame's commit (commit_frame) makes the events durable, checkpoints
  // the board and only then sends the lines. The Comms pairs are needed by
  // the rest of this frame's systems already.
  auto& commit = w.init_resource<FrameCommit>();
  if (f.board_changed) {
    f.comms->pairs = comms_edges(snap->board);
    commit.board_changed = true;
    commit.checkpoint_line = true;
  }
  for (auto& kind : f.events.kinds) commit.events.kinds.push_back(std::move(kind));
  commit.events.failed = commit.events.failed || f.events.failed;
  for (auto& line : f.lines) commit.lines.push_back(std::move(line));
}

void add_command_systems(ecs::App& app) {
  init_command_resources(app.world());
  install_frame_commit(app.world());
  app.add_systems(ecs::Update, ecs::make_system("replay_chain_events", replay_chain_events));
  app.add_systems(
      ecs::Update,
      ecs::make_system("apply_commands", apply_commands).after("replay_chain_events").run_if(replay_finished));
  app.add_systems(ecs::PostUpdate, ecs::make_system("commit_frame", commit_frame));
}

void provide_command_systems(SystemTable& table) {
  table.provide_fn("replay_chain_events", replay_chain_events);
  table.provide_fn("apply_commands", apply_commands);
  table.provide_fn("commit_frame", commit_frame);
}

}  // namespace vumo::engine::commands
