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
    case Mode::All:
      return true;
    case Mode::AllExcept:
      return !listed;
    case Mode::Only:
      return listed;
    case Mode::None:
      return false;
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

bool link_up(const World& world, Entity link) { return world.alive(link) && !world.has<transport::Disconnected>(link); }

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
  SendContext(World& w, const netlink::ProtocolRegistry& r, const ComponentTable& t, const base::Log& l, ecs::Tick now)
      : world(w), registry(r), table(t), log(l), tick(now) {}

  World& world;
  const netlink::ProtocolRegistry& registry;
  const ComponentTable& table;
  const base::Log& log;
  ecs::Tick tick;
  // The access of each registered kind, in the registry's order (null when
  // the table lacks it), looked up once per send instead of per entity.
  std::vector<const ComponentAccess*> access;
  // Each kind's storage when its access reaches it (null: no entity holds
  // the kind, or the access offers no storage and `access` is asked).
  std::vector<ecs::StorageBase*> storages;
  std::vector<bool> direct;
  size_t words = 0;  // presence words per entity

  // What the send learns of each replicated entity once for every link: the
  // newest change of its replicated components, which of them it holds and
  // its place on the plane (when an interest placer gives it one).
  std::vector<Entity> entities;
  std::vector<ecs::Tick> newest;
  std::vector<uint64_t> present;  // `words` per entity
  std::vector<std::optional<InterestPlace>> places;

  // The interest, when there is one, and the views of the links this send serves.
  const ReplicationInterest* interest = nullptr;
  std::vector<const LinkView*> views;

  const ecs::ComponentTicks* ticks(size_t k, Entity e) const {
    if (direct[k]) return storages[k] ? storages[k]->ticks(e) : nullptr;
    return access[k] ? access[k]->ticks(world, e) : nullptr;
  }
};

bool bit(const std::vector<uint64_t>& v, uint32_t c) { return (v[c / 64] >> (c % 64)) & 1; }
void set_bit(std::vector<uint64_t>& v, uint32_t c, bool on) {
  const uint64_t m = uint64_t{1} << (c % 64);
  v[c / 64] = on ? (v[c / 64] | m) : (v[c / 64] & ~m);
}

bool in_view(const LinkView& v, float margin, const InterestPlace& p) {
  return p.x >= v.min_x - margin && p.x <= v.max_x + margin && p.y >= v.min_y - margin && p.y <= v.max_y + margin;
}

// Each placed entity's place by entity index (1 + its index in `places`;
// 0: none), the first placer's when two place it; `at` is all zeros on
// entry and kept, with its capacity, for the next send.
void index_places(const std::vector<InterestPlace>& places, std::vector<uint32_t>& at) {
  for (size_t k = 0; k < places.size(); ++k) {
    const uint32_t i = places[k].entity.index;
    if (i >= at.size()) at.resize(std::max<size_t>(i + 1, at.size() * 2), 0);
    if (at[i] == 0) at[i] = static_cast<uint32_t>(k + 1);
  }
}

// Whether some link of this send may still want a placed entity: one
// without a view, or one whose view, grown by twice the margin, holds it.
bool wanted(const SendContext& cx, const InterestPlace& p) {
  return std::any_of(cx.views.begin(), cx.views.end(),
                     [&](const LinkView* v) { return !v || in_view(*v, 2 * cx.interest->margin, p); });
}

void prepare(SendContext& cx) {
  const auto& kinds = cx.registry.components();
  uint32_t top = 0;
  for (const auto& kind : kinds) {
    const ComponentAccess* a = cx.table.find(kind.type);
    cx.access.push_back(a);
    cx.direct.push_back(a && a->storage);
    cx.storages.push_back(a && a->storage ? a->storage(cx.world) : nullptr);
    top = std::max(top, kind.number + 1);
  }
  cx.words = (top + 63) / 64;
  // A swarm is large: its places are gathered into buffers kept from send to send.
  auto& scratch = cx.world.init_resource<detail::InterestScratch>();
  std::vector<InterestPlace>& places = scratch.places;
  std::vector<uint32_t>& place_of = scratch.place_of;
  places.clear();
  // Without a view among the links every entity goes as if unplaced.
  if (std::any_of(cx.views.begin(), cx.views.end(), [](const LinkView* v) { return v != nullptr; }))
    for (const auto& placer : cx.interest->placers()) placer(cx.world, places);
  index_places(places, place_of);
  // The marked entities in their storage's order, a view's order, without a
  // view's look-up of each.
  const ecs::Storage<Replicate>* marked = cx.world.find_storage<Replicate>();
  const std::vector<Entity> none;
  for (const Entity e : marked ? marked->entities() : none) {
    std::optional<InterestPlace> place;
    if (e.index < place_of.size() && place_of[e.index] != 0 && places[place_of[e.index] - 1].entity == e) {
      place = places[place_of[e.index] - 1];
      // Out of every view: no link is sent anything of it (those that held
      // it are sent its despawn).
      if (!wanted(cx, *place)) continue;
    }
    cx.entities.push_back(e);
    cx.places.push_back(place);
    ecs::Tick newest = 0;
    const size_t at = cx.present.size();
    cx.present.resize(at + cx.words, 0);
    for (size_t k = 0; k < kinds.size(); ++k) {
      const ecs::ComponentTicks* t = cx.ticks(k, e);
      if (!t) continue;
      newest = std::max(newest, t->changed);
      const uint32_t c = kinds[k].number;
      cx.present[at + c / 64] |= uint64_t{1} << (c % 64);
    }
    cx.newest.push_back(newest);
  }
  for (const auto& p : places) place_of[p.entity.index] = 0;
}

// Whether the peer already holds, acknowledged, everything the send would
// compare for the `i`th entity: a record built for it would be empty.
bool settled(const SendContext& cx, const ReplicationSender& s, const ReplicationSender::EntityState& st, size_t i,
             uint8_t flags) {
  if (st.first_sent > s.acked_tick || st.flags_sent > s.acked_tick || flags != st.flags) return false;
  if (!st.removals.empty() || cx.newest[i] > s.acked_tick || st.maybe_present.size() != cx.words) return false;
  return std::equal(st.maybe_present.begin(), st.maybe_present.end(), cx.present.begin() + i * cx.words);
}

EntityRecord build_record(SendContext& cx, const ReplicationSender& s, ReplicationSender::EntityState& st, Entity e,
                          uint8_t flags, bool fresh) {
  const auto& kinds = cx.registry.components();
  if (fresh) {
    st.first_sent = cx.tick;
    st.maybe_present.assign(cx.words, 0);
  }
  // Kinds registered since the entity was first sent widen its presence.
  if (st.maybe_present.size() < cx.words) st.maybe_present.resize(cx.words, 0);
  const bool spawn = st.first_sent > s.acked_tick;
  if (fresh || flags != st.flags) {
    st.flags = flags;
    st.flags_sent = cx.tick;
  }
  // Removals the peer confirmed are settled.
  std::erase_if(st.removals, [&](const auto& r) {
    if (r.second > s.acked_tick) return false;
    set_bit(st.maybe_present, r.first, false);
    return true;
  });

  EntityRecord rec{e.to_bits(), spawn ? EntityAction::Spawn : EntityAction::Update, flags, {}, {}};
  for (size_t k = 0; k < kinds.size(); ++k) {
    const auto& kind = kinds[k];
    const ComponentAccess* access = cx.access[k];
    if (!access) continue;
    const ecs::ComponentTicks* ticks = cx.ticks(k, e);
    const uint32_t c = kind.number;
    if (!ticks) {
      const bool noted = std::any_of(st.removals.begin(), st.removals.end(), [&](auto& r) { return r.first == c; });
      if (bit(st.maybe_present, c) && !noted) st.removals.emplace_back(c, cx.tick);
      continue;
    }
    std::erase_if(st.removals, [&](const auto& r) { return r.first == c; });
    set_bit(st.maybe_present, c, true);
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

// Whether the peer's view takes the `i`th entity: within the view grown by
// the margin, or held already and within twice the margin.
bool in_interest(const SendContext& cx, const LinkView* view, const ReplicationSender& s, size_t i) {
  const auto& place = cx.places[i];
  if (!view || !place) return true;
  if (in_view(*view, cx.interest->margin, *place)) return true;
  return in_view(*view, 2 * cx.interest->margin, *place) && s.known.contains(cx.entities[i]);
}

void send_to_link(SendContext& cx, Entity link, const LinkView* view, ReplicationSender& s, transport::Transport& t) {
  const uint64_t peer = detail::peer_of(cx.world, link);
  UpdateMessage m;
  if (const auto* it = cx.world.get<LinkInputTick>(link)) m.input_tick = it->tick;

  for (size_t i = 0; i < cx.entities.size(); ++i) {
    const Entity e = cx.entities[i];
    if (!visible(cx.world, e, link, peer) || !in_interest(cx, view, s, i)) continue;
    auto [known, fresh] = s.known.try_emplace(e);
    if (fresh) s.gone.erase(e);
    auto& st = known->second;
    st.seen = cx.tick;
    const uint8_t flags = flags_for(cx.world, e, link, peer);
    if (!fresh && settled(cx, s, st, i, flags)) continue;
    ++s.entities_compared;
    EntityRecord rec = build_record(cx, s, st, e, flags, fresh);
    if (rec.action == EntityAction::Spawn || !rec.values.empty() || !rec.removed.empty() ||
        st.flags_sent > s.acked_tick)
      m.entities.push_back(std::move(rec));
  }
  // What this send did not find visible is gone from the peer.
  for (auto it = s.known.begin(); it != s.known.end();) {
    if (it->second.seen == cx.tick) {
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
  SendContext cx{world, *registry, *table, log ? log->log : quiet, world.change_tick()};
  cx.interest = world.get_resource<ReplicationInterest>();
  for (Entity link : due) cx.views.push_back(cx.interest ? world.get<LinkView>(link) : nullptr);
  prepare(cx);
  world.increment_change_tick();
  for (size_t k = 0; k < due.size(); ++k) {
    auto sender = world.get_mut<ReplicationSender>(due[k]);
    auto t = world.get_mut<transport::Transport>(due[k]);
    sender->last_send = now;
    send_to_link(cx, due[k], cx.views[k], sender.bypass_change_detection(), t.bypass_change_detection());
  }
}

}  // namespace vumo::replication
