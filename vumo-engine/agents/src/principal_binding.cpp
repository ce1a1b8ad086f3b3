#include "vumo/engine/agents/principal_binding.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <set>

#include "vumo/engine/agents/drain_lines.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/agents/agent_hosting.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/hosting.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {

using chain::chain_append;

namespace {

void bind(PrincipalBindings& bindings, const ClientLink& link, PeerBinding binding) {
  const std::string text = link.peer.text();
  bindings.by_link[link.peer] = text;
  bindings.by_peer[text] = std::move(binding);
}

void reject(ClientLink& link, std::string_view why, bool require_auth, const LogFn& log) {
  log(LogLevel::kWarning,
      fmt::format("[engine] REJECTING {}: {} (require_auth {})", link.peer.text(), why, require_auth ? "on" : "off"));
  link.disconnect_requested = true;
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (bytes == kLoopback6) return true;
  return std::memcmp(bytes.data(), kMapped.data(), kMapped.size()) == 0 && bytes[12] == 127;
}

void bind_link(PrincipalBindings& bindings, ClientLink& link, runtime::principals::PrincipalRegistry* registry,
               bool require_auth, const SelfOwner* self_owner, uint64_t now_ms, const LogFn& log) {
  link.principal_checked = true;
  const std::string text = link.peer.text();
  std::optional<std::string> session;
  if (link.user_data) session = net::session_id_from_user_data(*link.user_data);
  // Without a registry no session can be checked, so none counts as presented.
  if (session && registry) {
    auto who = registry->validate_with_role(*session, now_ms);
    if (!who) return reject(link, "invalid session", require_auth, log);
    const auto& [principal, role] = *who;
    log(LogLevel::kInfo, fmt::format("[engine] pilot AUTHENTICATED: {} {} (role={}) on {}",
                                     runtime::principals::principal_kind_word(principal.kind), principal.id,
                                     runtime::principals::role_word(role), text));
    return bind(bindings, link, PeerBinding{principal.id, role, principal.kind});
  }
  if (require_auth) return reject(link, "no session", true, log);
  if (!self_owner) return;
  // The self-owner is whoever sits at this machine; a remote peer without a
  // session is a guest.
  if (!is_loopback_address(link.remote_address)) {
    log(LogLevel::kInfo, fmt::format("[engine] anonymous {} from non-loopback address '{}' left unbound (guest)", text,
                                     link.remote_address));
    return;
  }
  log(LogLevel::kInfo,
      fmt::format("[engine] anonymous {} → SELF-OWNER principal {} (role=owner)", text, self_owner->principal_id));
  bind(bindings, link,
       PeerBinding{self_owner->principal_id, runtime::principals::Role::kOwner,
                   runtime::principals::PrincipalKind::kUser});
}

std::vector<std::pair<PeerId, std::string>> client_owner_keys(const ClientLinks& links,
                                                              const PrincipalBindings& bindings) {
  std::vector<std::pair<PeerId, std::string>> out;
  for (const auto& l : links.links) {
    std::optional<std::string> principal;
    if (auto b = commands::binding_of_peer(bindings, l.peer.text())) principal = b->principal_id;
    out.emplace_back(l.peer, owner_key(principal, l.peer));
  }
  return out;
}

void bind_principal_on_connect(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  auto& bindings = w.init_resource<PrincipalBindings>();
  const auto* require = w.get_resource<RequireAuth>();
  const LogFn log = board::board_log_fn(w);
  for (auto& link : links->links) {
    if (link.principal_checked) continue;
    bind_link(bindings, link, w.get_resource<runtime::principals::PrincipalRegistry>(), require && require->on,
              w.get_resource<SelfOwner>(), wall_now_ms(), log);
  }
}

void unbind_on_disconnect(ecs::World& w) {
  auto* bindings = w.get_resource<PrincipalBindings>();
  if (!bindings || bindings->by_link.empty()) return;
  std::set<PeerId> live;
  if (const auto* links = w.get_resource<ClientLinks>()) {
    for (const auto& l : links->links) live.insert(l.peer);
  }
  for (auto it = bindings->by_link.begin(); it != bindings->by_link.end();) {
    if (live.contains(it->first)) {
      ++it;
      continue;
    }
    board::board_log(w, LogLevel::kInfo, "[engine] pilot session unbound: " + it->second);
    bindings->by_peer.erase(it->second);
    it = bindings->by_link.erase(it);
  }
}

void expire_host_grace_at(ecs::World& w, uint64_t now_ms) {
  auto* grace = w.get_resource<HostGrace>();
  if (!grace || grace->holds.empty()) return;
  const LogFn log = board::board_log_fn(w);
  std::set<std::string> bound;
  const auto& bindings = w.init_resource<PrincipalBindings>();
  for (const auto& [peer, b] : bindings.by_peer) bound.insert(b.principal_id);
  std::vector<std::pair<std::string, std::string>> reattached;
  std::vector<std::pair<std::string, std::string>> expired;
  for (auto it = grace->holds.begin(); it != grace->holds.end();) {
    const auto& [agent, hold] = *it;
    // A "peer:" owner names a link, and links never come back.
    if (!hold.first.starts_with("peer:") && bound.contains(hold.first)) {
      reattached.emplace_back(agent, hold.first);
    } else if (now_ms >= hold.second) {
      expired.emplace_back(agent, hold.first);
    } else {
      ++it;
      continue;
    }
    it = grace->holds.erase(it);
  }
  if (!reattached.empty()) {
    auto* links = w.get_resource<ClientLinks>();
    std::vector<std::pair<std::string, PeerId>> targets;  // (agent, peer), owner alongside
    std::vector<std::string> owners;
    if (links) {
      const auto keys = client_owner_keys(*links, bindings);
      for (const auto& [agent, owner] : reattached) {
        for (const auto& [peer, key] : keys) {
          if (key != owner) continue;
          targets.emplace_back(agent, peer);
          owners.push_back(owner);
          break;
        }
      }
    }
    if (links && w.get_resource<board::EngineSnapshot>() && !targets.empty()) {
      std::vector<std::string> lines;
      HostingCtx ctx = hosting_ctx(w, lines);
      for (size_t i = 0; i < targets.size(); ++i) {
        const auto& [agent, peer] = targets[i];
        if (!ctx.caps) {
          log(LogLevel::kWarning, fmt::format("[engine] grace re-attach agent={}: no cap registry — cannot re-launch; "
                                              "left for GUI cold-resume",
                                              agent));
          continue;
        }
        if (auto sent = send_agent_start(ctx, agent, peer, owners[i]); !sent) {
          log(LogLevel::kError, fmt::format("[engine] grace re-launch {}: {}", agent, sent.error()));
        } else {
          log(LogLevel::kInfo, fmt::format("[engine] host re-attached agent={} principal={} — grace hold cancelled + "
                                           "RE-LAUNCH sent to peer {}",
                                           agent, owners[i], peer.text()));
        }
      }
      send_collected_lines(w, lines);
    } else {
      for (const auto& [agent, owner] : reattached) {
        log(LogLevel::kInfo, fmt::format("[engine] host re-attached agent={} principal={} — grace hold cancelled "
                                         "(re-launch deferred to GUI cold-resume)",
                                         agent, owner));
      }
    }
  }
  if (expired.empty()) return;
  auto& pending = w.init_resource<PendingUnhosts>();
  auto* principals = w.get_resource<runtime::principals::PrincipalRegistry>();
  const auto* store = w.get_resource<store::StoreHandle>();
  for (const auto& [agent, owner] : expired) {
    // The host is gone for good: the token it was handed must stop working.
    revoke_agent_principal(principals, store, agent, "host-grace-expired", log);
    log(LogLevel::kInfo,
        fmt::format("[engine] host grace expired agent={} principal={} — unhosting (token revoked)", agent, owner));
    pending.entries.emplace_back(agent, fmt::format("principal {} (grace expired)", owner));
  }
}

void expire_host_grace(ecs::World& w) { expire_host_grace_at(w, wall_now_ms()); }

void apply_pending_unhosts(ecs::World& w) {
  auto* pending = w.get_resource<PendingUnhosts>();
  if (!pending || pending->entries.empty()) return;
  auto entries = std::move(pending->entries);
  pending->entries.clear();
  const LogFn log = board::board_log_fn(w);
  for (const auto& [agent, host] : entries) {
    auto e = board::find_node_entity(w, agent);
    ecs::Mut<protocol::AgentStatus> status;
    if (e) status = w.get_mut<protocol::AgentStatus>(*e);
    if (!status) {
      log(LogLevel::kWarning, fmt::format("[engine] UNHOST {}: agent entity not found", agent));
      continue;
    }
    const protocol::AgentStatus previous = status.read();
    *status = protocol::AgentStatus::Unhosted;
    if (auto* chain = w.get_resource<board::Chain>()) {
      const auto names = enum_names(protocol::AgentStatus{});
      (void)chain_append(chain, *w.get_resource<CorrLineage>(), log, core::ActorAgent{agent}, "agent.status.changed",
                         std::nullopt, std::nullopt,
                         nlohmann::json{{"from", names[static_cast<size_t>(previous)]},
                                        {"to", "Unhosted"},
                                        {"reason", "host_disconnected"},
                                        {"host_peer", host}});
    }
    broadcast_line(w, LogLevel::kInfo, fmt::format("UNHOST agent {} (host {} disconnected)", agent, host));
  }
}

}  // namespace vumo::engine::agents
