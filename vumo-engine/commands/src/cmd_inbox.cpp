#include "vumo/engine/commands/cmd_inbox.hpp"

#include <fmt/format.h>

namespace vumo::engine::commands {

using runtime::Role;

std::string PeerId::text() const { return fmt::format("Netcode({})", client_id); }

std::optional<PeerBinding> binding_of_peer(const PeerBindings& b, const std::string& peer_text) {
  auto it = b.by_peer.find(peer_text);
  if (it == b.by_peer.end()) return std::nullopt;
  return it->second;
}

Role bound_role_of_peer(const PeerBindings& b, const std::string& peer_text) {
  auto binding = binding_of_peer(b, peer_text);
  return binding ? binding->role : Role::kGuest;
}

ClientLink* ClientLinks::find(const PeerId& peer) {
  for (auto& l : links)
    if (l.peer == peer) return &l;
  return nullptr;
}

}  // namespace vumo::engine::commands
