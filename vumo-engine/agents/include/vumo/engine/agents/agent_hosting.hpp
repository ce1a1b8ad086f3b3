#pragma once
// Starting and stopping terminal agents on client links, the agent sessions
// their tokens carry, and the client commands StartAgent and StopAgent.
//
//   HostingCtx ctx = hosting_ctx(w, lines);
//   if (auto r = send_agent_start(ctx, "a1", peer, "user-1"); !r) ...;
//   if (auto r = stop_agent(ctx, "a1", peer); !r) ...;
//
// Promises:
//   - every start revokes the agent principal before the new token's session
//     is registered, so a token replaced by a restart dies at once instead of
//     living out its 90 days;
//   - a stop revokes the agent principal ("stop-agent"), which ends the
//     stopped agent's token and session;
//   - a start records owner and host before the AgentControl is sent; those
//     records stay when the send fails. A stop whose send fails changes nothing.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/principals/principal.hpp"

namespace vumo::engine::agents {

// An agent session lives 90 days from issue.
inline constexpr uint64_t kAgentSessionLifetimeMs = 7'776'000'000;

// What the hosting operations read and write; the optional parts may be null.
struct HostingCtx {
  ecs::World& world;  // the nodes' DocText
  const core::GridSnapshot& board;
  runtime::principals::CapRegistry* caps = nullptr;
  runtime::principals::PrincipalRegistry* principals = nullptr;
  const store::StoreHandle* store = nullptr;
  AgentOwners& owners;
  HostRegistry& hosts;
  HeldPrompts& held;
  ClientLinks* links = nullptr;  // none: no server, every send fails
  std::vector<std::string>& lines;
  LogFn log;
};

// The context over the world's resources (creating the runtime's own ones).
// Needs an EngineSnapshot.
HostingCtx hosting_ctx(ecs::World& w, std::vector<std::string>& lines);

// Registers `token` as a 90-day session of the agent principal and persists
// it when a store exists (a failed persist is logged: the session then lives
// in memory until restart). Nothing without a registry.
void issue_agent_session(runtime::principals::PrincipalRegistry* principals, const store::StoreHandle* store,
                         const std::string& agent_id, const std::string& token, const LogFn& log);

// Raises the agent's epoch (every session and token of it dies) and persists
// the new epoch when a store exists. Nothing without a registry.
void revoke_agent_principal(runtime::principals::PrincipalRegistry* principals, const store::StoreHandle* store,
                            const std::string& agent_id, std::string_view trigger, const LogFn& log);

// The launch of the agent as the snapshot describes it, with `token`.
net::LaunchConfig agent_launch_config(ecs::World& w, const core::GridSnapshot& board, const std::string& agent_id,
                                      std::optional<std::string> token);

// Records `owner` and `peer` as the agent's owner and host, mints a fresh
// token (after revoking the agent principal) and sends AgentControl Start to
// `peer`. On success logs and collects "APPLY StartAgent <id> (host <peer>)"
// and re-sends the agent's held prompts to `peer`. Fails only on the send:
// "failed to send AgentControl Start: <error>".
base::Result<void> send_agent_start(HostingCtx& ctx, const std::string& agent_id, const PeerId& peer,
                                    std::string owner);

// Sends AgentControl Stop to `host`; on success forgets owner and host,
// revokes the agent principal and logs and collects
// "APPLY StopAgent <id> (tui token revoked)". On a failed send nothing
// changes: "failed to send AgentControl Stop: <error>".
base::Result<void> stop_agent(HostingCtx& ctx, const std::string& agent_id, const PeerId& host);

// The client commands. `start` picks StartAgent, else StopAgent; `binding` is
// the sender's, `connected` the peers of the frame's client links. Refusals
// and results are log lines only (logged and collected into `lines`).
void agent_control_command(ecs::World& w, const PeerId& sender, const std::optional<commands::PeerBinding>& binding,
                           const std::string& agent_id, bool start, const std::set<PeerId>& connected,
                           std::vector<std::string>& lines);

}  // namespace vumo::engine::agents
