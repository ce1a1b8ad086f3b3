#pragma once
// What a departing client held, released when its link loses the client
// marker: the agents it hosted (held for the host grace, or only unlisted
// for cloud agents), its prompt drafts and its undo journal; and the reaper
// of link entities that never became (or stopped being) connected clients.
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "vumo/ecs/app.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"

namespace vumo::engine::links {

using commands::PeerId;

// A departing host's agents: each leaves HostRegistry; a cloud agent only
// that; any other is held in HostGrace until now_ms + the host grace, for
// its owner (AgentOwners, else the peer's bound principal, else "peer:" and
// the peer). Needs HostRegistry and HostGrace; without either, nothing.
void unhost_on_disconnect_at(ecs::World& w, const PeerId& peer, uint64_t now_ms);
void unhost_on_disconnect(ecs::World& w, const PeerId& peer);
// Drafts the peer held go back to nobody (text kept); its undo journal goes.
void release_drafts_on_disconnect(ecs::World& w, const PeerId& peer);
void cleanup_journal_on_disconnect(ecs::World& w, const PeerId& peer);

// The three above as observers of the client marker's removal.
void add_release_observers(ecs::App& app);

inline constexpr std::chrono::seconds kStaleLinkAfter{20};

// The reaper's memory: link entity -> when it was first seen without the
// client marker (engine clock).
struct LinkReaper {
  std::unordered_map<ecs::Entity, std::chrono::nanoseconds> first_seen;
};

// Despawns every listener link that has been without the client marker for
// kStaleLinkAfter, logging "reaping stale half-open link"; forgets links
// that are gone or connected.
void reap_stale_links_at(ecs::World& w, LinkReaper& reaper, std::chrono::nanoseconds now);
void reap_stale_links(ecs::World& w);

}  // namespace vumo::engine::links
