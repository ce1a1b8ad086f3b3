#pragma once
// route_prompt: the one road by which a prompt enters the engine.
//
//   RouteContext ctx{chain, lineage, held, store, hosts, caps, comms, board, links, lines, log};
//   PromptInput in;
//   in.actor = core::ActorSystem{}; in.from = "loader"; in.to = "Coder"; in.body = text; in.open = true;
//   ApiPromptReply r = route_prompt(ctx, std::move(in));   // PromptQueued{id} or PromptRejected{reason}
//
// Promises:
//   - the target is an agent node named by id (first) or name; the sender
//     is checked strictly (an agent node joined to the target by a Comms
//     wire) or, in open mode, against the known origins;
//   - every refusal of target or sender leaves a "prompt.rejected" event and
//     a REJECT line, and nothing is sent or held;
//   - a routed prompt's id is its "prompt.routed" event's id (a fresh ULID
//     when no event was written); the envelope, the delivery, the held
//     prompt and the mailbox row all carry it;
//   - outside text sent unframed can never pass for an envelope: its
//     "<AgentPrompt" reaches the agent as "&lt;AgentPrompt";
//   - a prompt for a terminal agent whose held prompts are at their bound
//     (ctx.held_load) is refused like a bad target, before anything is sent
//     or held, unless its sender was already told it was taken;
//   - REJECT, BUDGET and ROUTE lines are appended to ctx.lines for the
//     caller to broadcast; other lines go to the log only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/chain_event.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace vumo::engine::agents {

// The world resources a routing reads and changes; the caller holds them
// for the whole call. Optional parts are null when absent.
struct RouteContext {
  board::Chain* chain = nullptr;
  CorrLineage& lineage;
  HeldPrompts& held;
  const store::StoreHandle* store = nullptr;
  const HostRegistry& hosts;
  runtime::principals::CapRegistry* caps = nullptr;
  const board::CommsPairs& comms;
  const core::GridSnapshot& board;
  ClientLinks* server = nullptr;  // the server's links; none: nothing is sent
  std::vector<std::string>& lines;
  LogFn log = log_to_stderr;
  // The bound on each terminal agent's held prompts; none: unbounded.
  runtime::wires::HeldLoad* held_load = nullptr;
};

struct PromptInput {
  core::Actor actor = core::ActorSystem{};
  std::string from;
  std::string to;
  std::string body;
  std::optional<std::string> corr;
  bool open = false;
  bool framed = false;
  // The engine's own prompt: in open mode any origin passes.
  bool engine_origin = false;
  // The body is an envelope the engine rendered itself (texts forwarded by
  // the command handler); it goes out as it stands.
  bool forwarded_envelope = false;
  // Its sender was told it was taken: held even past the bound.
  bool admitted = false;
};

runtime::wires::ApiPromptReply route_prompt(RouteContext& ctx, PromptInput in);

// "<AgentPrompt" in outside text made harmless: "&lt;AgentPrompt".
std::string defuse_envelope_tags(std::string_view body);

// VUMO_MAILBOX_LOCAL read now: off only for "0" or "false" in any case.
bool mailbox_local_enabled();

// Writes the durable mailbox row unless the mirror is off or there is no store.
void mirror_to_mailbox(const store::StoreHandle* store, const LogFn& log, const std::string& agent_id,
                       const std::string& prompt_id, const std::string& sender, const std::string& content,
                       const std::string& corr);

}  // namespace vumo::engine::agents
