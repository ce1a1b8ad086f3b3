#include "vumo/engine/links/link_release.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/prompt_drafts.hpp"
#include "vumo/engine/commands/undo.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/agents/hosting.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/base/clock.hpp"

namespace vumo::engine::links {

namespace pc = protocol;
using board::board_log;

namespace {

// A board node's entity says whether it is a cloud agent; a node with no
// entity (or no kind) falls back to the persisted runtime text.
bool cloud_agent(ecs::World& w, const std::string& agent_id) {
  for (auto [e, id] : w.view<const pc::NodeId>()) {
    if (id.value != agent_id) continue;
    if (const auto* kind = w.get<pc::AgentKind>(e)) return *kind == pc::AgentKind::Cloud;
    break;
  }
  const auto* es = w.get_resource<board::EngineSnapshot>();
  return es && agents::is_cloud_agent(es->board, agent_id);
}

std::string owner_of(ecs::World& w, const std::string& agent_id, const PeerId& peer) {
  if (const auto* owners = w.get_resource<agents::AgentOwners>()) {
    if (auto owner = agents::host_of_agent(*owners, agent_id)) return *owner;
  }
  std::optional<std::string> bound;
  if (const auto* bindings = w.get_resource<commands::PrincipalBindings>()) {
    if (auto b = commands::binding_of_peer(*bindings, peer.text())) bound = b->principal_id;
  }
  return agents::owner_key(bound, peer);
}

std::optional<PeerId> peer_of_link(ecs::World& w, ecs::Entity e) {
  if (const auto* s = w.get<ServerLink>(e)) return s->peer;
  return std::nullopt;
}

}  // namespace

void unhost_on_disconnect_at(ecs::World& w, const PeerId& peer, uint64_t now_ms) {
  auto* hosts = w.get_resource<agents::HostRegistry>();
  auto* grace = w.get_resource<agents::HostGrace>();
  if (!hosts || !grace) return;
  std::vector<std::string> agents;
  for (const auto& [agent, host] : hosts->by_agent)
    if (host == peer) agents.push_back(agent);
  if (agents.empty()) return;
  const uint64_t deadline = now_ms + agents::host_grace_secs(board::board_log_fn(w)) * 1000;
  for (const auto& agent : agents) {
    hosts->by_agent.erase(agent);
    if (cloud_agent(w, agent)) {
      board_log(w, LogLevel::kInfo,
                fmt::format("[engine] host {} disconnected — agent {} is Cloud; token NOT revoked (body-owned), not "
                            "held, not marked unhosted",
                            peer.text(), agent));
      continue;
    }
    std::string owner = owner_of(w, agent, peer);
    board_log(w, LogLevel::kInfo,
              fmt::format("[engine] host {} disconnected — agent {} HELD (grace, owner {}); token intact pending "
                          "reconnect",
                          peer.text(), agent, owner));
    agents::hold_for_grace(*grace, agent, std::move(owner), deadline);
  }
}

void unhost_on_disconnect(ecs::World& w, const PeerId& peer) { unhost_on_disconnect_at(w, peer, base::unix_now_ms()); }

void release_drafts_on_disconnect(ecs::World& w, const PeerId& peer) {
  if (auto* drafts = w.get_resource<commands::DraftAuthority>())
    commands::release_drafts_on_disconnect(w, *drafts, peer);
}

void cleanup_journal_on_disconnect(ecs::World& w, const PeerId& peer) {
  auto* journals = w.get_resource<commands::UndoJournals>();
  if (!journals || !journals->by_peer.contains(peer)) return;
  commands::cleanup_journal_on_disconnect(*journals, peer);
  board_log(w, LogLevel::kInfo, fmt::format("[engine] dropped undo journal for disconnected client {}", peer.text()));
}

void add_release_observers(ecs::App& app) {
  auto observe = [&app](const char* name, void (*fn)(ecs::World&, const PeerId&)) {
    app.on_remove<ClientConnected>(name, [fn](ecs::World& w, ecs::Entity e) {
      if (auto peer = peer_of_link(w, e)) fn(w, *peer);
    });
  };
  observe("unhost_on_disconnect", unhost_on_disconnect);
  observe("release_drafts_on_disconnect", release_drafts_on_disconnect);
  observe("cleanup_journal_on_disconnect", cleanup_journal_on_disconnect);
}

void reap_stale_links_at(ecs::World& w, LinkReaper& reaper, std::chrono::nanoseconds now) {
  std::set<ecs::Entity> seen;
  std::vector<ecs::Entity> stale;
  for (auto [e, s] : w.view<const ServerLink>()) {
    seen.insert(e);
    if (w.has<ClientConnected>(e)) {
      reaper.first_seen.erase(e);
      continue;
    }
    auto [it, fresh] = reaper.first_seen.try_emplace(e, now);
    if (now < it->second || now - it->second < kStaleLinkAfter) continue;
    stale.push_back(e);
  }
  for (ecs::Entity e : stale) {
    board_log(w, LogLevel::kWarning,
              fmt::format("[engine] reaping stale half-open link {}: no client marker after {} s", e,
                          kStaleLinkAfter.count()));
    w.despawn(e);
    reaper.first_seen.erase(e);
  }
  std::erase_if(reaper.first_seen, [&](const auto& entry) { return !seen.contains(entry.first); });
}

void reap_stale_links(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  const auto now =
      time ? std::chrono::duration_cast<std::chrono::nanoseconds>(time->elapsed) : std::chrono::nanoseconds{0};
  reap_stale_links_at(w, w.init_resource<LinkReaper>(), now);
}

}  // namespace vumo::engine::links
