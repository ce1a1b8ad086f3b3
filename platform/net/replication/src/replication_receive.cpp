// The receiving half: applying updates, the inbound policy, interpolation,
// prediction and session-bound despawns.
#include <algorithm>
#include <cmath>

#include "replication_internal.hpp"
#include "vumo/replication/component_access.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::replication {

using ecs::Entity;
using ecs::World;

namespace {

constexpr size_t kMaxSamples = 32;

struct ReceiveContext {
  World& world;
  const netlink::ProtocolRegistry& registry;
  const ComponentTable& table;
  const InboundPolicy* policy;
  const base::Log& log;
  transport::Instant now;
  Entity link;
};

void drop(ReplicationReceiver& r, uint64_t n = 1) {
  r.dropped_total += n;
  r.dropped_unreported += n;
}

// One update of an entity the policy already admitted: false when the
// per-link rate is spent.
bool take_token(const InboundPolicy& p, ReplicationReceiver& r, transport::Instant now) {
  if (p.max_updates_per_second <= 0) return true;
  if (r.tokens < 0) r.tokens = p.max_updates_per_second;
  if (r.last_refill) {
    const double secs = std::chrono::duration<double>(now - *r.last_refill).count();
    r.tokens = std::min(p.max_updates_per_second, r.tokens + std::max(0.0, secs) * p.max_updates_per_second);
  }
  r.last_refill = now;
  if (r.tokens < 1) return false;
  r.tokens -= 1;
  return true;
}

bool allowed(const InboundPolicy* p, std::type_index type) {
  return !p || p->allowed.empty() || std::find(p->allowed.begin(), p->allowed.end(), type) != p->allowed.end();
}

template <class Marker>
void set_marker(World& w, Entity e, bool on) {
  if (on && !w.has<Marker>(e)) w.insert(e, Marker{});
  if (!on && w.has<Marker>(e)) w.remove<Marker>(e);
}

void apply_predicted(ReceiveContext& cx, Entity e, const netlink::ComponentKind& kind, const ComponentAccess& access,
                     std::any value, const std::vector<uint8_t>& bytes, std::optional<uint32_t> input_tick) {
  if (!cx.world.has<Prediction>(e)) cx.world.insert(e, Prediction{});
  auto p = cx.world.get_mut<Prediction>(e);
  auto& pred = p.bypass_change_detection();
  pred.confirmed[kind.number] = bytes;
  const bool have = access.ticks(cx.world, e) != nullptr;
  bool matches = have && !input_tick;  // without the peer's tick there is nothing to check against
  if (have && input_tick) {
    auto& history = pred.predicted[kind.number];
    auto it = history.find(*input_tick);
    matches = it != history.end() && it->second == bytes;
    // The tick's own entry stays: the same confirmation may come again
    // until the peer learns that it arrived. After a mismatch it holds the
    // confirmed value, so a repeat does not ask for a second replay.
    history.erase(history.begin(), history.lower_bound(*input_tick));
    if (!matches) history[*input_tick] = bytes;
  }
  if (matches) return;
  access.insert(cx.world, e, std::move(value));
  if (have && input_tick) p->rollback_from = *input_tick;
}

void apply_interpolated(ReceiveContext& cx, Entity e, const netlink::ComponentKind& kind, const ComponentAccess& access,
                        std::any value) {
  if (!access.ticks(cx.world, e)) access.insert(cx.world, e, value);
  if (!cx.world.has<InterpolationHistory>(e)) cx.world.insert(e, InterpolationHistory{});
  auto h = cx.world.get_mut<InterpolationHistory>(e);
  auto& samples = h.bypass_change_detection().samples[kind.number];
  samples.push_back({cx.now, std::move(value)});
  while (samples.size() > kMaxSamples) samples.pop_front();
}

void apply_values(ReceiveContext& cx, ReplicationReceiver& r, Entity e, const EntityRecord& rec,
                  std::optional<uint32_t> input_tick) {
  const auto& kinds = cx.registry.components();
  for (uint32_t c : rec.removed) {
    if (c >= kinds.size()) continue;
    if (!allowed(cx.policy, kinds[c].type)) continue;
    if (const ComponentAccess* a = cx.table.find(kinds[c].type)) a->remove(cx.world, e);
  }
  for (const ComponentValue& v : rec.values) {
    const ComponentAccess* access = v.component < kinds.size() ? cx.table.find(kinds[v.component].type) : nullptr;
    if (!access || !allowed(cx.policy, kinds[v.component].type)) {
      drop(r);
      continue;
    }
    const auto& kind = kinds[v.component];
    auto value = kind.decode(v.bytes);
    if (!value) {
      // A peer under a policy could send these every frame: they join the
      // per-minute count instead of a line each.
      if (!cx.policy)
        cx.log.warn("replication: dropped {} from peer {}: {}", kind.type_name, detail::peer_of(cx.world, cx.link),
                    value.error());
      drop(r);
      continue;
    }
    if (cx.policy && cx.policy->validate && !cx.policy->validate(kind.type, *value)) {
      drop(r);
      continue;
    }
    if ((rec.flags & kPredicted) && kind.predicted)
      apply_predicted(cx, e, kind, *access, std::move(*value), v.bytes, input_tick);
    else if ((rec.flags & kInterpolated) && kind.interpolated && kind.interpolate)
      apply_interpolated(cx, e, kind, *access, std::move(*value));
    else
      access->insert(cx.world, e, std::move(*value));
  }
}

void apply_record(ReceiveContext& cx, ReplicationReceiver& r, const EntityRecord& rec,
                  std::optional<uint32_t> input_tick) {
  auto found = r.entities.find(rec.entity);
  if (rec.action == EntityAction::Despawn) {
    if (found == r.entities.end()) return;
    cx.world.despawn(found->second);
    r.entities.erase(found);
    return;
  }
  Entity e;
  if (found == r.entities.end()) {
    // Under a policy an update of an entity it never admitted stays dropped.
    if (cx.policy && (rec.action != EntityAction::Spawn || r.entities.size() >= cx.policy->max_entities_per_link)) {
      drop(r);
      return;
    }
    e = cx.world.spawn(Replicated{cx.link, rec.entity});
    r.entities.emplace(rec.entity, e);
  } else {
    e = found->second;
    if (!cx.world.alive(e)) {  // despawned locally: forget it until the peer spawns it again
      r.entities.erase(found);
      return;
    }
    if (cx.policy && rec.action == EntityAction::Update && !take_token(*cx.policy, r, cx.now)) {
      drop(r, 1);
      return;
    }
  }
  set_marker<Predicted>(cx.world, e, rec.flags & kPredicted);
  set_marker<Interpolated>(cx.world, e, rec.flags & kInterpolated);
  set_marker<Controlled>(cx.world, e, rec.flags & kControlled);
  apply_values(cx, r, e, rec, input_tick);
}

void report_drops(ReceiveContext& cx, ReplicationReceiver& r) {
  if (!cx.policy || r.dropped_unreported == 0) return;
  if (r.last_report && cx.now - *r.last_report < cx.policy->report_every) return;
  cx.log.warn("dropped {} replicated updates from client {} that are not allowed ({} in all)", r.dropped_unreported,
              detail::peer_of(cx.world, cx.link), r.dropped_total);
  r.dropped_unreported = 0;
  r.last_report = cx.now;
}

}  // namespace

void receive_replication(World& world) {
  const auto* registry = world.get_resource<netlink::ProtocolRegistry>();
  const auto* table = world.get_resource<ComponentTable>();
  const auto* channels = world.get_resource<transport::ChannelRegistry>();
  if (!registry || !table || !channels) return;
  const auto channel = channels->id_of(update_channel_kind());
  const auto* log_res = world.get_resource<ReplicationLog>();
  const base::Log quiet = base::Log::discard();
  const base::Log& log = log_res ? log_res->log : quiet;
  const transport::Instant now = detail::now_of(world);

  std::vector<Entity> links;
  for (auto [link, t] : world.view<const transport::Transport>().with<transport::Linked>()) links.push_back(link);
  for (Entity link : links) {
    if (auto s = world.get_mut<ReplicationSender>(link))
      detail::take_acks(s.bypass_change_detection(),
                        world.get_mut<transport::Transport>(link).bypass_change_detection());
    if (!channel || !world.has<ReplicationReceiver>(link)) continue;
    std::vector<UpdateMessage> updates;
    uint64_t unreadable = 0;  // counted, not logged one by one, under a policy
    const bool counted = world.get_resource<InboundPolicy>() != nullptr;
    auto t = world.get_mut<transport::Transport>(link);
    while (auto m = t.bypass_change_detection().read_message(*channel)) {
      auto u = decode_update(m->bytes.span());
      if (!u) {
        if (counted) {
          ++unreadable;
        } else {
          log.warn("replication: unreadable update from peer {}: {}", detail::peer_of(world, link), u.error());
        }
        continue;
      }
      updates.push_back(std::move(*u));
    }
    ReceiveContext cx{world, *registry, *table, world.get_resource<InboundPolicy>(), log, now, link};
    if (unreadable && world.has<ReplicationReceiver>(link))
      drop(world.get_mut<ReplicationReceiver>(link).bypass_change_detection(), unreadable);
    for (const UpdateMessage& u : updates) {
      auto r = world.get_mut<ReplicationReceiver>(link);
      auto& recv = r.bypass_change_detection();
      if (u.seq <= recv.newest_seq) continue;  // older than what is applied: would roll back
      recv.newest_seq = u.seq;
      if (u.input_tick) recv.input_tick = u.input_tick;
      for (const EntityRecord& rec : u.entities)
        apply_record(cx, world.get_mut<ReplicationReceiver>(link).bypass_change_detection(), rec, u.input_tick);
    }
    if (auto r = world.get_mut<ReplicationReceiver>(link)) report_drops(cx, r.bypass_change_detection());
  }
}

void interpolate_replicated(World& world) {
  const auto* registry = world.get_resource<netlink::ProtocolRegistry>();
  const auto* table = world.get_resource<ComponentTable>();
  if (!registry || !table) return;
  const auto* config = world.get_resource<ReplicationConfig>();
  const transport::Instant render =
      detail::now_of(world) - (config ? config->interpolation_delay : std::chrono::milliseconds(100));
  std::vector<std::pair<Entity, std::vector<std::pair<uint32_t, std::any>>>> writes;
  for (auto [e, h] : world.view<InterpolationHistory>().with<Interpolated>()) {
    std::vector<std::pair<uint32_t, std::any>> values;
    for (auto& [c, samples] : h.bypass_change_detection().samples) {
      while (samples.size() >= 2 && samples[1].at <= render) samples.pop_front();
      if (samples.empty() || samples[0].at > render || c >= registry->components().size()) continue;
      if (samples.size() == 1) {  // the newest value is due: shown once, then left alone
        if (!samples[0].shown) values.emplace_back(c, samples[0].value);
        samples[0].shown = true;
        continue;
      }
      const auto& kind = registry->components()[c];
      const double span = std::chrono::duration<double>(samples[1].at - samples[0].at).count();
      const double into = std::chrono::duration<double>(render - samples[0].at).count();
      const float t = span > 0 ? float(std::clamp(into / span, 0.0, 1.0)) : 1.0f;
      values.emplace_back(c, kind.interpolate(samples[0].value, samples[1].value, t));
    }
    if (!values.empty()) writes.emplace_back(e, std::move(values));
  }
  for (auto& [e, values] : writes)
    for (auto& [c, v] : values)
      if (const ComponentAccess* a = table->find(registry->components()[c].type)) a->insert(world, e, std::move(v));
}

void despawn_session_bound(World& world) {
  std::vector<Entity> doomed;
  for (auto [e, c] : world.view<const ControlledBy>())
    if (c.session_bound && !detail::link_up(world, c.link)) doomed.push_back(e);
  for (auto [e, r] : world.view<const Replicated>())
    if (!detail::link_up(world, r.link)) doomed.push_back(e);
  // A link that went down starts afresh should it come back.
  for (auto [link, recv] : world.view<ReplicationReceiver>().with<transport::Disconnected>())
    if (!recv.read().entities.empty() || recv.read().newest_seq) recv.bypass_change_detection() = ReplicationReceiver{};
  for (auto [link, send] : world.view<ReplicationSender>().with<transport::Disconnected>())
    if (!send.read().known.empty() || send.read().sends) send.bypass_change_detection() = ReplicationSender{};
  for (Entity e : doomed) world.despawn(e);
}

base::Result<void> record_prediction(World& world, Entity entity, uint32_t component, uint32_t tick,
                                     const std::any& value) {
  const auto* registry = world.get_resource<netlink::ProtocolRegistry>();
  if (!registry || component >= registry->components().size())
    return base::Err("prediction of an unregistered component {}", component);
  std::vector<uint8_t> bytes;
  VUMO_TRY(registry->components()[component].encode(value, bytes));
  if (!world.has<Prediction>(entity)) {
    if (!world.insert(entity, Prediction{})) return base::Err("prediction for a dead entity");
  }
  auto& history = world.get_mut<Prediction>(entity).bypass_change_detection().predicted[component];
  history[tick] = std::move(bytes);
  while (history.size() > 256) history.erase(history.begin());
  return base::Ok();
}

void ReplicationPlugin::build(ecs::App& app) {
  netlink::ChannelSettings settings{netlink::ChannelMode::unordered_unreliable_with_acks(), {}, 1.0f};
  if (auto r = transport::register_channel(app, kUpdateChannel, settings, transport::ChannelDirection::Bidirectional);
      !r)
    log_.error("replication: {}", r.error());
  app.init_resource<ReplicationConfig>();
  app.init_resource<ComponentTable>();
  app.insert_resource(ReplicationLog{log_});
  app.add_systems(
      ecs::PreUpdate,
      ecs::make_system("receive_replication", receive_replication).after(transport::TransportPass::Receive));
  app.add_systems(ecs::PreUpdate,
                  ecs::make_system("receive_messages", receive_messages).after(transport::TransportPass::Receive));
  app.add_systems(ecs::PreUpdate,
                  ecs::make_system("despawn_session_bound", despawn_session_bound).after("receive_replication"));
  app.add_systems(ecs::PreUpdate,
                  ecs::make_system("interpolate_replicated", interpolate_replicated).after("receive_replication"));
  app.add_systems(ecs::PostUpdate,
                  ecs::make_system("send_replication", send_replication).before(transport::TransportPass::Send));
}

}  // namespace vumo::replication
