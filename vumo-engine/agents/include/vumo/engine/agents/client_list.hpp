#pragma once
// The connected clients that could host a terminal agent, with their owner
// keys, lowest client id first; and the start of a terminal agent on one.

#include <algorithm>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/agents/hosting.hpp"

namespace vumo::engine::agents {

struct HostCandidate {
  PeerId peer;
  std::string owner;  // owner key: the bound principal, else "peer:" + peer text
};

inline std::vector<HostCandidate> sorted_clients(ecs::World& w) {
  std::vector<HostCandidate> out;
  const auto* links = w.get_resource<ClientLinks>();
  if (!links) return out;
  const auto* bindings = w.get_resource<commands::PeerBindings>();
  for (const auto& l : links->links) {
    std::optional<std::string> principal;
    if (bindings) {
      if (auto b = commands::binding_of_peer(*bindings, l.peer.text())) principal = b->principal_id;
    }
    out.push_back({l.peer, owner_key(principal, l.peer)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const HostCandidate& a, const HostCandidate& b) { return a.peer.client_id < b.peer.client_id; });
  return out;
}

inline const HostCandidate* find_candidate(const std::vector<HostCandidate>& list, const PeerId& peer) {
  for (const auto& c : list)
    if (c.peer == peer) return &c;
  return nullptr;
}

// Starts the terminal agent on the client and records its host
// (send_agent_start); stops it on its host link (stop_agent). Both log and
// collect their lines into the last argument.
base::Result<void> start_terminal_agent(ecs::World& w, const std::string& agent_id, const HostCandidate& host,
                                        std::vector<std::string>& lines);
base::Result<void> stop_terminal_agent(ecs::World& w, const std::string& agent_id, const PeerId& host,
                                       std::vector<std::string>& lines);

}  // namespace vumo::engine::agents
