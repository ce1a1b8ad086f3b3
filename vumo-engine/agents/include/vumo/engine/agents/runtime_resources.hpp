#pragma once
// The engine runtime's world resources: who hosts and owns each terminal
// agent, the grace holds of departed hosts, the prompts held until
// delivered, the agents' last stream progress, and the receiving ends of the
// prompt request channels; with them the chain's correlation lineage
// (chain::CorrLineage), named here as agents use it.
//
// All of them live on the main thread; only the channels' sending ends are
// shared with other threads (the HTTP API's and the wire runtime's).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::agents {

using chain::CorrLineage;
using commands::ClientLink;
using commands::ClientLinks;
using commands::PeerId;

// Agent id -> the peer of the client link that hosts the terminal agent.
struct HostRegistry {
  std::map<std::string, PeerId> by_agent;
  std::optional<PeerId> host_of(std::string_view agent_id) const;
};

// Agent id -> owner key of its host: the principal id bound to the host's
// link, or "peer:" + the link's peer text.
struct AgentOwners {
  std::map<std::string, std::string> by_agent;
};

// Agent id -> (owner key of the host that left, deadline in ms since the
// Unix epoch). One hold per agent; a second replaces the first.
struct HostGrace {
  std::map<std::string, std::pair<std::string, uint64_t>> holds;
};

// One prompt waiting for proof of delivery to a terminal agent.
struct HeldPrompt {
  std::string prompt_id;  // unique among the held prompts
  std::string to_agent_id;
  std::string from;     // the sender as the router received it
  std::string content;  // exactly what PromptDelivery carried
  std::string corr;
  uint64_t created_ms = 0;
  uint64_t last_sent_ms = 0;
  uint64_t waited_ms = 0;
  uint64_t waited_until_ms = 0;
};

// The held prompts in routing order; removals keep the order of the rest.
struct HeldPrompts {
  std::vector<HeldPrompt> prompts;
  const HeldPrompt* find(std::string_view prompt_id) const;
};

// An agent's last stream progress.
struct ProgressMark {
  uint64_t at_ms = 0;
  uint64_t seq = 0;
  std::string session_id;
};
struct AgentProgress {
  std::map<std::string, ProgressMark> by_agent;
};
void record_agent_progress(AgentProgress& progress, const std::string& agent_id, uint64_t seq, std::string session_id,
                           uint64_t now_ms);
// The agent's last progress is at or after `since_ms`; false without an entry.
bool progressed_since(const AgentProgress& progress, std::string_view agent_id, uint64_t since_ms);

// The receiving ends of the prompt family's channels and of the inbound
// prompts (whose sending end the wire runtime and the scripts share).
using ApiPromptRx = base::ReceiverResource<runtime::wires::ApiPromptRequest>;
using ApiStateRx = base::ReceiverResource<runtime::wires::ApiStateQuery>;
// InboundChannel (the sending end) is the wire runtime's.
using InboundRx = base::ReceiverResource<runtime::wires::InboundPrompt>;

// Wall-clock milliseconds since the Unix epoch; 0 before it.
uint64_t wall_now_ms();

// Inserts the resources above that are missing, empty (install_agents does,
// with those of the other parts, before the first frame).
void init_runtime_resources(ecs::World& w);

}  // namespace vumo::engine::agents
