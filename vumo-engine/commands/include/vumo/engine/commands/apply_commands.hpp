#pragma once
// Command application: the engine's one entry for board changes made by
// connected clients.
//
// Each frame `apply_commands` drains every link's inbox in arrival order,
// checks the sender's role against the command's class (the role gate),
// applies allowed commands through their board operations, records the
// inverse in the sender's undo journal, appends one chain event per command
// and collects one APPLY / REJECT / DENY line per command. The events, the
// lines and a changed board go to the frame's commit (frame_commit.hpp),
// which makes the events durable, checkpoints a changed board and adds its
// CHKPT line (naming the checkpoint record: once the snapshot writer has
// appended it, in a later frame), and only then queues every line to every
// link as a LogLine.
//
// Registration (see add_command_systems): Update schedule, after
// "replay_chain_events", gated by `replay_finished`; commit_frame in
// PostUpdate.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::commands {

// Each command type carries its own class, so reordering the command list
// cannot change a role check.
using CmdClass = net::CmdClass;
std::string_view cmd_class_name(CmdClass c);
// None for Undo and Redo, which are not gated. RenameNode is an edit of the
// node it names, so that a member renames only what it placed.
std::optional<CmdClass> cmd_class(const net::Cmd& cmd);

// The system (resources: EngineSnapshot, ClientLinks; optional: Chain,
// StoreHandle, BoardCatalog; the command resources are created when absent).
void apply_commands(ecs::World& w);

// Inserts the command resources that are missing (journals, drafts, lab
// verdicts, manual fires, Connectivity, bindings, client links).
void init_command_resources(ecs::World& w);

// Registers apply_commands and replay_chain_events in Update:
// replay_chain_events, then apply_commands gated by replay_finished; and
// commit_frame in PostUpdate, with its resources.
void add_command_systems(ecs::App& app);
// The same three systems for the engine's schedule plan.
void provide_command_systems(SystemTable& table);

}  // namespace vumo::engine::commands
