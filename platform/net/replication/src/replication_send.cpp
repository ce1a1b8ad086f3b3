// The sending half: per link, the difference since the acknowledged send.
#include <algorithm>
#include <vector>

#include "replication_internal.hpp"
#include "vumo/replication/component_access.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::replication {

using ecs::Entity;
using ecs::World;

bool ReplicationTarget::includes(uint64_t peer) const {
  const bool listed = std::find(peers.begin(), peers.end(), peer) != peers.end();
  switch (mode) {
    case Mode::All: return true;
    case Mode::AllExcept: return !listed;
    case Mode::Only: return listed;
    case Mode::None: return false;
  }
  return false;
}

transport::ChannelKind update_channel_kind() {
  static const transport::ChannelKind kind = transport::ChannelKind::of_name(kUpdateChannel);
  return kind;
}

namespace detail {

transport::Instant now_of(const World& world) {
  const auto* t = world.get_resource<ecs::Time>();
  return t ? t->elapsed : transport::Instant{0};
}

uint64_t peer_of(const World& world, Entity link) {
  const auto* p = world.get<PeerId>(link);
  return p ? p->id : 0;
}

bool link_up(const World& world, Entity link) {
  return world.alive(link) && !world.has<transport::Disconnected>(link);
}

}  // namespace detail

namespace {

// Whether `e` is to exist at the peer of `link`. An entity never goes back
// to the link it came from.
bool visible(const World& world, Entity e, Entity link, uint64_t peer) {
  const Replicate* rep = world.get<Replicate>(e);
  if (!rep || !rep->target.includes(peer)) return false;
  const Replicated* from = world.get<Replicated>(e);
  return !(from && from->link == link);
}

uint8_t flags_for(const World& world, Entity e, Entity link, uint64_t peer) {
  uint8_t flags = 0;
  if (const auto* p = world.get<PredictionTarget>(e); p && p->target.includes(peer)) flags |= kPredicted;
  if (const auto* i = world.get<InterpolationTarget>(e); i && i->target.includes(peer)) flags |= kInterpolated;
  if (const auto* c = world.get<ControlledBy>(e); c && c->link == link) flags |= kControlled;
  return flags;
}

struct SendContext {
  World& world;
  const netlink::ProtocolRegistry& registry;
  const ComponentTable& table;
  const base::Log& log;
  ecs::Tick tick;
  // The access of each registered kind, in the registry's order (null when
  // the table lacks it), looked up once per send instead of per entity.
  std::vector<const ComponentAccess*> access;
};

EntityRecord build_record(SendContext& cx, const ReplicationSender& s, ReplicationSender::EntityState& st, Entity e,
                          Entity link, uint64_t peer, bool fresh) {
  const auto& kinds = cx.registry.components();
  if (fresh) {
    st.first_sent = cx.tick;
    st.maybe_present.assign(kinds.size(), false);
  }
  const bool spawn = st.first_sent > s.acked_tick;
  const uint8_t flags = flags_for(cx.world, e, link, peer);
  if (fresh || flags != st.flags) {
    st.flags = flags;
    st.flags_sent = cx.tick;
  }
  // Removals the peer confirmed are settled.
  std::erase_if(st.removals, [&](const auto& r) {
    if (r.second > s.acked_tick) return false;
    st.maybe_present[r.first] = false;
    return true;
  });

  EntityRecord rec{e.to_bits(), spawn ? EntityAction::Spawn : EntityAction::Update, flags, {}, {}};
  for (size_t k = 0; k < kinds.size(); ++k) {
    const auto& kind = kinds[k];
    const ComponentAccess* access = cx.access[k];
    if (!access) continue;
    const ecs::ComponentTicks* ticks = access->ticks(cx.world, e);
    const uint32_t c = kind.number;
    if (!ticks) {
      const bool noted = std::any_of(st.removals.begin(), st.removals.end(), [&](auto& r) { return r.first == c; });
      if (st.maybe_present[c] && !noted) st.removals.emplace_back(c, cx.tick);
      continue;
    }
    std::erase_if(st.removals, [&](const auto& r) { return r.first == c; });
    st.maybe_present[c] = true;
    if (!spawn && ticks->changed <= s.acked_tick) continue;
    ComponentValue v{c, {}};
    if (auto r = kind.encode(access->get(cx.world, e), v.bytes); !r) {
      cx.log.error("replication: cannot encode {} of entity {}: {}", kind.type_name, e, r.error());
      continue;
    }
    rec.values.push_back(std::move(v));
  }
  for (const auto& [c, t] : st.removals)
    if (t > s.acked_tick) rec.removed.push_back(c);
  return rec;
}

void send_to_link(SendContext& cx, Entity link, ReplicationSender& s, transport::Transport& t) {
  const uint64_t peer = detail::peer_of(cx.world, link);
  UpdateMessage m;
  if (const auto* it = cx.world.get<LinkInputTick>(link)) m.input_tick = it->tick;

  for (auto [e, rep] : cx.world.view<const Replicate>()) {
    if (!visible(cx.world, e, link, peer)) continue;
    auto [known, fresh] = s.known.try_emplace(e);
    if (fresh) s.gone.erase(e);
    const auto& st = known->second;
    EntityRecord rec = build_record(cx, s, known->second, e, link, peer, fresh);
    if (rec.action == EntityAction::Spawn || !rec.values.empty() || !rec.removed.empty() ||
        st.flags_sent > s.acked_tick)
      m.entities.push_back(std::move(rec));
  }
  for (auto it = s.known.begin(); it != s.known.end();) {
    if (cx.world.alive(it->first) && visible(cx.world, it->first, link, peer)) {
      ++it;
      continue;
    }
    s.gone[it->first] = cx.tick;
    it = s.known.erase(it);
  }
  std::erase_if(s.gone, [&](const auto& g) { return g.second <= s.acked_tick; });
  for (const auto& [e, tick] : s.gone)
    m.entities.push_back(EntityRecord{e.to_bits(), EntityAction::Despawn, 0, {}, {}});

  if (m.entities.empty()) return;
  m.seq = s.next_seq++;
  auto sent = t.send_to_channel(update_channel_kind(), transport::SharedBytes(encode_update(m)));
  if (!sent) {
    cx.log.error("replication: cannot send an update to peer {}: {}", peer, sent.error().text());
    return;
  }
  ++s.sends;
  if (*sent) {
    s.pending.emplace_back(**sent, cx.tick);
    const auto* config = cx.world.get_resource<ReplicationConfig>();
    const size_t cap = config ? config->max_pending_sends : 1024;
    while (s.pending.size() > cap) s.pending.pop_front();
  }
}

}  // namespace

namespace detail {

void take_acks(ReplicationSender& s, transport::Transport& t) {
  transport::SenderEntry* entry = t.sender_entry(update_channel_kind());
  if (!entry) return;
  for (transport::MessageId id : entry->acked_ids)
    for (const auto& [pid, tick] : s.pending)
      if (pid == id) {
        s.acked_tick = std::max(s.acked_tick, tick);
        break;
      }
  for (transport::MessageId id : entry->lost_ids)
    std::erase_if(s.pending, [&](const auto& p) { return p.first == id; });
  std::erase_if(s.pending, [&](const auto& p) { return p.second <= s.acked_tick; });
}

}  // namespace detail

void send_replication(World& world) {
  const auto* registry = world.get_resource<netlink::ProtocolRegistry>();
  const auto* table = world.get_resource<ComponentTable>();
  if (!registry || !table) return;
  const auto* config = world.get_resource<ReplicationConfig>();
  const auto interval = config ? config->send_interval : std::chrono::milliseconds(30);
  const auto* log = world.get_resource<ReplicationLog>();
  const base::Log quiet = base::Log::discard();
  const transport::Instant now = detail::now_of(world);

  std::vector<Entity> due;
  for (auto [link, sender] : world.view<const ReplicationSender>().with<transport::Transport, transport::Linked>()) {
    if (world.has<transport::Disconnected>(link)) continue;
    if (sender.last_send && now - *sender.last_send < interval) continue;
    due.push_back(link);
  }
  if (due.empty()) return;
  // Changes made from here on carry a later tick than this send.
  SendContext cx{world, *registry, *table, log ? log->log : quiet, world.change_tick(), {}};
  cx.access.reserve(registry->components().size());
  for (const auto& kind : registry->components()) cx.access.push_back(table->find(kind.type));
  world.increment_change_tick();
  for (Entity link : due) {
    auto sender = world.get_mut<ReplicationSender>(link);
    auto t = world.get_mut<transport::Transport>(link);
    sender->last_send = now;
    send_to_link(cx, link, sender.bypass_change_detection(), t.bypass_change_detection());
  }
}

}  // namespace vumo::replication
