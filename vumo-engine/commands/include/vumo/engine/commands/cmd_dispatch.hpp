#pragma once
// One frame of command application as the command families see it, and the
// dispatch of an allowed command to its family.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/commands/cmd_outcome.hpp"
#include "vumo/net/undo_op.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::commands {

// Manual trigger fires queued for the wire runtime, which owns the queue.
using runtime::wires::ManualFireQueue;
using runtime::wires::ManualFireRequest;

// The agent runtime's part of command application. The runtime sits above
// the commands and installs these as a world resource; a command whose hook
// is missing is refused with "agent runtime unavailable", a log line only.
struct AgentCommandHooks {
  // Routes a client's Prompt with the board's Comms pairs; REJECT and ROUTE
  // lines go to `lines`.
  std::function<void(ecs::World&, const PeerId&, const net::cmd::Prompt&, const board::CommsPairs&,
                     std::vector<std::string>& lines)>
      prompt;
  // StartAgent (`start`) or StopAgent of agent `id` from `peer` with its
  // binding; `connected` holds the frame's client peers. Its lines are
  // logged and collected into `lines`; the chain records nothing.
  std::function<void(ecs::World&, const PeerId&, const std::optional<PeerBinding>&, const std::string& id, bool start,
                     const std::set<PeerId>& connected, std::vector<std::string>& lines)>
      control;
  // Routes the script replies waiting for their agents as prompts, before
  // the frame's commands; their lines go to `lines`.
  std::function<void(ecs::World&, std::vector<std::string>& lines)> invoke_replies;
};

// The script host's part of command application, installed by the runtime
// like AgentCommandHooks; without it the script commands are refused as the
// runtime being unavailable.
struct ScriptCommandHooks {
  // Starts a run of script node `id` whose module id is `module_id`: the
  // command's resolved value (its "corr" among them), or the refusal text.
  std::function<base::Result<nlohmann::json>(ecs::World&, const EngineSnapshot&, const std::string& id,
                                             const std::string& module_id, const std::string& input)>
      run;
  // An agent's invocation; its REJECT/APPLY lines (already logged) go to `lines`.
  std::function<void(ecs::World&, const EngineSnapshot&, const net::cmd::InvokeScript&,
                     std::vector<std::string>& lines)>
      invoke;
  // Decodes, compiles, stores and files the module: its SHA-256, or the refusal text.
  std::function<base::Result<std::string>(ecs::World&, const std::string& id, const std::string& wasm_b64)> set_module;
};

// The ES drive's word on an operator's loop fire, installed by the ES target
// (which sits above the commands). After the fire's event is appended the
// handler asks it about the fired node: a text explains why the loop drives
// no recognized workflow and is logged as a warning; none means it does.
// Without it the fire is only queued.
struct FireTriggerHooks {
  std::function<std::optional<std::string>(ecs::World&, const std::string& node_id)> unrecognized_reason;
};

struct UndoJournals;
struct DraftAuthority;
struct LabVerdicts;

struct FrameCtx {
  FrameCtx(ecs::World& w, EngineSnapshot* s) : world(w), snap(s) {}
  ecs::World& world;
  EngineSnapshot* snap;
  Chain* chain = nullptr;
  PeerBindings* bindings = nullptr;
  UndoJournals* journals = nullptr;
  Connectivity* comms = nullptr;
  DraftAuthority* drafts = nullptr;
  LabVerdicts* verdicts = nullptr;
  ManualFireQueue* fires = nullptr;
  const BoardCatalog* catalog = nullptr;
  const store::StoreHandle* store = nullptr;
  std::set<PeerId> connected;
  std::vector<std::string> lines;
  FrameEvents events;  // committed before `lines` go out
  bool board_changed = false;
  BoardCtx board() const { return BoardCtx{world, *snap, store}; }
};

// Runs a command that passed the gate (Undo and Redo are never gated).
void dispatch_cmd(FrameCtx& f, const PeerId& peer, const std::optional<PeerBinding>& binding, const net::Cmd& cmd);

// The JSON of an undo operation with secret values masked.
nlohmann::json mask_undo_secrets(const net::UndoOp& op);

}  // namespace vumo::engine::commands
