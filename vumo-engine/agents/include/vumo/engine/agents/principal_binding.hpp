#pragma once
// Binding client links to principals, unbinding them when they go, and the
// end of the grace holds of departed hosts.
//
// Promises:
//   - a link is examined once: its binding is decided in the first frame that
//     sees it, whatever resources appear later;
//   - a session id the registry refuses always closes the link, whatever
//     require-auth says: a stale or forged session never connects as someone
//     else; without a registry the link counts as anonymous;
//   - an anonymous link speaks for the self-owner only from a loopback
//     address; from elsewhere it stays unbound (a guest);
//   - a hold whose owner binds again is cancelled in that frame (the agent is
//     started again on the owner's first link); a hold past its deadline
//     revokes the agent's token and principal and queues the unhost.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/runtime/principals/principal.hpp"

namespace vumo::engine::agents {

using commands::PeerBinding;
using commands::PrincipalBindings;

// Whether client links must present a valid session. Absent counts as off.
struct RequireAuth {
  bool on = false;
};

// The principal anonymous local connections resolve to on a board with a store.
struct SelfOwner {
  std::string principal_id;
};

// (agent id, host description) waiting for apply_pending_unhosts.
struct PendingUnhosts {
  std::vector<std::pair<std::string, std::string>> entries;
};

// 127.0.0.0/8, ::1, and IPv4-mapped 127.x addresses; false for anything else,
// an unreadable or empty text included.
bool is_loopback_address(std::string_view address);

// Decides the binding of one link not yet checked (and marks it checked).
void bind_link(PrincipalBindings& bindings, ClientLink& link, runtime::principals::PrincipalRegistry* registry,
               bool require_auth, const SelfOwner* self_owner, uint64_t now_ms, const LogFn& log);

// (peer, owner key) of every client link, in link order.
std::vector<std::pair<PeerId, std::string>> client_owner_keys(const ClientLinks& links,
                                                              const PrincipalBindings& bindings);

// Systems (Update). The *_at forms take the time.
void bind_principal_on_connect(ecs::World& w);
void unbind_on_disconnect(ecs::World& w);
void expire_host_grace_at(ecs::World& w, uint64_t now_ms);
void expire_host_grace(ecs::World& w);
void apply_pending_unhosts(ecs::World& w);

}  // namespace vumo::engine::agents
