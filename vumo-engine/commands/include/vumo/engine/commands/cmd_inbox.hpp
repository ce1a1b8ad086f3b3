#pragma once
// The per-link command inbox and the peers' principal bindings: what the
// network layer fills and the command application drains.
//
// A client is known by the peer identifier of its link; its text form
// ("Netcode(42)") keys the bindings, is the chain actor's peer_id and the
// actor label of store mirrors.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vumo/engine/store/store_principals.hpp"
#include "vumo/net/cmd.hpp"

namespace vumo::engine::commands {

struct PeerId {
  uint64_t client_id = 0;
  std::string text() const;  // "Netcode(<client id>)"
  auto operator<=>(const PeerId&) const = default;
};

// Roles and their words ("owner", "admin", "member", "guest") are the
// principal store's (store_principals.hpp).

struct PeerBinding {
  std::string principal_id;
  runtime::Role role = runtime::Role::kGuest;
};

// Peer text -> bound principal and role. A peer without an entry is unbound
// and counts as Guest.
struct PeerBindings {
  std::map<std::string, PeerBinding> by_peer;
};
std::optional<PeerBinding> binding_of_peer(const PeerBindings& b, const std::string& peer_text);
runtime::Role bound_role_of_peer(const PeerBindings& b, const std::string& peer_text);

// One connected client link: its commands in arrival order and the log lines
// to send to it. The network layer appends to `inbox` and takes `outbox`.
struct ClientLink {
  PeerId peer;
  std::deque<net::Cmd> inbox;
  std::vector<std::string> outbox;  // LogLine texts, in order
};

struct ClientLinks {
  std::vector<ClientLink> links;
  ClientLink* find(const PeerId& peer);
};

}  // namespace vumo::engine::commands
