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
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/messages.hpp"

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
  runtime::principals::Role role = runtime::principals::Role::kGuest;
  runtime::principals::PrincipalKind kind = runtime::principals::PrincipalKind::kUser;
};

// Peer text -> bound principal and role, and link -> the peer text it was
// bound under, kept in step (the binding is found again when the link goes).
// A peer without an entry is unbound and counts as Guest.
struct PrincipalBindings {
  std::map<std::string, PeerBinding> by_peer;
  std::map<PeerId, std::string> by_link;
};
using PeerBindings = PrincipalBindings;
std::optional<PeerBinding> binding_of_peer(const PrincipalBindings& b, const std::string& peer_text);
runtime::principals::Role bound_role_of_peer(const PrincipalBindings& b, const std::string& peer_text);

// The typed messages the engine sends a client besides its log lines.
using ServerMessage = std::variant<net::PromptDelivery, net::AgentControl, net::ActivityPulse, net::PromptDelivered,
                                   net::PtyOutput, net::CatalogMessage, net::ShotFired, net::BugDied, net::BugHit>;

// The typed messages a client sends besides its commands, in arrival order.
// The network layer appends them; the systems that own each kind take them.
using ClientMessage = std::variant<net::AgentStatusReport, net::InjectionAck, net::PtyOutput, net::ShotFired>;

// One connected client link: its commands in arrival order and what to send
// to it. The network layer appends to `inbox` and takes `outbox` and
// `messages`.
struct ClientLink {
  ClientLink() = default;
  ClientLink(PeerId p, std::deque<net::Cmd> in = {},
             std::vector<std::string> out = {})  // NOLINT: {peer, inbox, outbox}
      : peer(p), inbox(std::move(in)), outbox(std::move(out)) {}

  PeerId peer;
  std::deque<net::Cmd> inbox;
  std::vector<std::string> outbox;      // LogLine texts, in order
  std::vector<ServerMessage> messages;  // in the order they were sent
  std::deque<ClientMessage> received;   // typed messages from the client, oldest first
  bool held_sent = false;               // the held prompts were offered to it once
  // What the link arrived with: its connect token's user data (256 bytes)
  // when it carried one, and the remote address ("127.0.0.1", "::1").
  std::optional<std::vector<uint8_t>> user_data;
  std::string remote_address;
  bool principal_checked = false;     // its binding has been decided, once
  bool disconnect_requested = false;  // the network layer closes it
};

// The links of the server's clients. Present means the server runs; a frame
// without links sends to nobody.
struct ClientLinks {
  std::vector<ClientLink> links;
  ClientLink* find(const PeerId& peer);
};

// Queues `message` for the link of `peer`; fails "peer <text> is not
// connected" when no link has it.
base::Result<void> send_to_peer(ClientLinks& links, const PeerId& peer, ServerMessage message);
// Queues `message` for every link.
void send_to_all(ClientLinks& links, const ServerMessage& message);
// Queues each line, in order, as a LogLine for every link.
void send_log_lines(ClientLinks& links, const std::vector<std::string>& lines);

}  // namespace vumo::engine::commands
