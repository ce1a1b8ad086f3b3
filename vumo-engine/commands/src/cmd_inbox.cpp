#include "vumo/engine/commands/cmd_inbox.hpp"

#include <string>

namespace vumo::engine::commands {

using runtime::principals::Role;

// Asked for several times a command: plain appends, not a format.
std::string PeerId::text() const { return "Netcode(" + std::to_string(client_id) + ")"; }

std::optional<PeerBinding> binding_of_peer(const PrincipalBindings& b, const std::string& peer_text) {
  auto it = b.by_peer.find(peer_text);
  if (it == b.by_peer.end()) return std::nullopt;
  return it->second;
}

Role bound_role_of_peer(const PrincipalBindings& b, const std::string& peer_text) {
  auto binding = binding_of_peer(b, peer_text);
  return binding ? binding->role : Role::kGuest;
}

ClientLink* ClientLinks::find(const PeerId& peer) {
  for (auto& l : links)
    if (l.peer == peer) return &l;
  return nullptr;
}

base::Result<void> send_to_peer(ClientLinks& links, const PeerId& peer, ServerMessage message) {
  ClientLink* link = links.find(peer);
  if (!link) return base::Err("peer {} is not connected", peer.text());
  link->messages.push_back(std::move(message));
  return {};
}

void send_to_all(ClientLinks& links, const ServerMessage& message) {
  for (auto& l : links.links) l.messages.push_back(message);
}

void send_log_lines(ClientLinks& links, const std::vector<std::string>& lines) {
  for (auto& l : links.links) l.outbox.insert(l.outbox.end(), lines.begin(), lines.end());
}

}  // namespace vumo::engine::commands
