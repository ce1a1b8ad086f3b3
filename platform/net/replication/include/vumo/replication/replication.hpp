#pragma once
// Replication: entities marked on one side appear, change and disappear on
// the other side of every link that the mark names.
//
//   app.add_plugin(transport::TransportPlugin{log});
//   app.add_plugin(ReplicationPlugin{log});            // after the transport
//   ... a link entity: LinkEnd, Transport, Linked, LinkIo, PeerId,
//       plus ReplicationSender (it sends) and/or ReplicationReceiver (it receives)
//   world.spawn(Position{}, Replicate{});                                  // to every peer
//   world.spawn(Avatar{}, Replicate{}, PredictionTarget{ReplicationTarget::only(7)},
//               InterpolationTarget{ReplicationTarget::all_except(7)}, ControlledBy{link7});
//
// Promises:
// - Each link's sender sends every `send_interval` (30 ms by default) one
//   update holding every spawn, component insert or change, component
//   removal and despawn since the last send that the peer acknowledged (not
//   since the last send), so a lost update is healed by the next one.
// - Components are those of the ProtocolRegistry resource whose access the
//   ComponentTable resource holds; others on a marked entity stay local.
// - A receiver applies an update only when it is newer than every update it
//   applied; it maps the sender's entities to its own and marks them
//   Replicated{link}. Updated components of an entity flagged interpolated
//   are shown between received values (InterpolationHistory); those of an
//   entity flagged predicted are kept aside as confirmed values and written
//   only on a mismatch with what the receiver predicted (Prediction).
// - An InboundPolicy resource, when present, filters what a receiver takes:
//   anything it refuses is dropped and counted, with a line per link per
//   report period.
// - Entities ControlledBy a link (session-bound), and entities received from
//   a link, are despawned when that link disconnects or goes away.
#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/replication/update_message.hpp"
#include "vumo/transport/channel.hpp"
#include "vumo/transport/ids.hpp"

namespace vumo::replication {

// The replication channel: unordered, unreliable, with acknowledgements.
inline constexpr const char* kUpdateChannel = "vumo::replication::UpdateChannel";
transport::ChannelKind update_channel_kind();

// The peer's id on a link entity (a client id on the server's links).
struct PeerId {
  uint64_t id = 0;
};

// Which peers an entity is sent to, predicted or interpolated by.
struct ReplicationTarget {
  enum class Mode : uint8_t { All, AllExcept, Only, None };
  Mode mode = Mode::All;
  std::vector<uint64_t> peers;

  static ReplicationTarget all() { return {}; }
  static ReplicationTarget none() { return {Mode::None, {}}; }
  static ReplicationTarget only(uint64_t peer) { return {Mode::Only, {peer}}; }
  static ReplicationTarget all_except(uint64_t peer) { return {Mode::AllExcept, {peer}}; }
  bool includes(uint64_t peer) const;
};

// Marks an entity for replication to the peers of `target`.
struct Replicate {
  ReplicationTarget target;
};
struct PredictionTarget {
  ReplicationTarget target;
};
struct InterpolationTarget {
  ReplicationTarget target;
};
// The link whose peer controls the entity; session-bound control despawns
// the entity when that link disconnects.
struct ControlledBy {
  ecs::Entity link;
  bool session_bound = true;
};

// On a receiving side: the entity came from `link`, where it is `remote`.
struct Replicated {
  ecs::Entity link;
  uint64_t remote = 0;
};
// Flags of received entities, as markers.
struct Predicted {};
struct Interpolated {};
struct Controlled {};

// On a link entity: the part of the plane its peer looks at, in the units
// that ReplicationInterest places entities in. An entity with a place
// reaches the peer when it lies within the view grown by the interest's
// margin, and stays there until it leaves the view grown by twice the
// margin (a despawn at the peer); entities without a place, and every entity
// on a link without a view, are sent as if there were no interest.
struct LinkView {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  bool operator==(const LinkView&) const = default;
};

// An entity's place on the plane, as ReplicationInterest finds it.
struct InterestPlace {
  ecs::Entity entity;
  float x = 0;
  float y = 0;
};

// World resource: the components whose value places their entity on the
// plane (an entity with two such components takes the first placer's).
// Each send asks every placer once for all of its entities, so a large
// swarm costs one walk of its storage, not a call per entity.
class ReplicationInterest {
 public:
  using Placer = std::function<void(ecs::World&, std::vector<InterestPlace>&)>;

  // `where(value)` gives the (x, y) of an entity that carries T.
  template <class T, class F>
  void place_by(F where) {
    placers_.push_back([where](ecs::World& w, std::vector<InterestPlace>& out) {
      const ecs::Storage<T>* s = w.find_storage<T>();
      if (!s) return;
      auto& storage = const_cast<ecs::Storage<T>&>(*s);
      const auto& entities = storage.entities();
      for (size_t i = 0; i < entities.size(); ++i) {
        const auto [x, y] = where(static_cast<const T&>(storage.at_slot(i)));
        out.push_back({entities[i], x, y});
      }
    });
  }
  const std::vector<Placer>& placers() const { return placers_; }

  float margin = 2;

 private:
  std::vector<Placer> placers_;
};

// Per-link sending state.
struct ReplicationSender {
  struct EntityState {
    ecs::Tick first_sent = 0;  // the send that first carried the spawn
    uint8_t flags = 0;
    ecs::Tick flags_sent = 0;                              // the send that first carried these flags
    std::vector<uint64_t> maybe_present;                   // a bit per component number: the peer may hold it
    std::vector<std::pair<uint32_t, ecs::Tick>> removals;  // not yet acknowledged
    ecs::Tick seen = 0;                                    // the latest send that found it visible
  };
  std::unordered_map<ecs::Entity, EntityState> known;
  std::unordered_map<ecs::Entity, ecs::Tick> gone;  // despawns not yet acknowledged
  ecs::Tick acked_tick = 0;
  std::deque<std::pair<transport::MessageId, ecs::Tick>> pending;
  uint64_t next_seq = 1;
  std::optional<transport::Instant> last_send;
  uint64_t sends = 0;
  // Entities whose components a send compared with what the peer holds;
  // one unchanged since the acknowledged send is passed over without that.
  uint64_t entities_compared = 0;
};

// Per-link receiving state.
struct ReplicationReceiver {
  std::unordered_map<uint64_t, ecs::Entity> entities;  // remote bits -> local
  uint64_t newest_seq = 0;
  std::optional<uint32_t> input_tick;  // the peer's echo of our inputs
  // Inbound policy bookkeeping.
  double tokens = -1;  // below zero: not started
  std::optional<transport::Instant> last_refill;
  uint64_t dropped_total = 0;
  uint64_t dropped_unreported = 0;
  std::optional<transport::Instant> last_report;
};

// What a receiving side accepts from a link (the server's filter on what
// clients replicate up). Refused entities, components and updates are
// dropped and counted.
struct InboundPolicy {
  size_t max_entities_per_link = SIZE_MAX;
  std::vector<std::type_index> allowed;  // empty: every registered component
  double max_updates_per_second = 0;     // 0: unlimited; counts entity records after the spawn
  // Checks a decoded value; false drops it.
  std::function<bool(std::type_index, const std::any&)> validate;
  std::chrono::seconds report_every{60};
};

// Sending and interpolation settings.
struct ReplicationConfig {
  std::chrono::milliseconds send_interval{30};
  std::chrono::milliseconds interpolation_delay{100};
  size_t max_pending_sends = 1024;
};

// On an interpolated entity: received values with their arrival time.
struct InterpolationHistory {
  struct Sample {
    transport::Instant at{0};
    std::any value;
    bool shown = false;  // written as the final value already
  };
  std::map<uint32_t, std::deque<Sample>> samples;  // by component number
};

// On a predicted entity: what the peer confirmed, and what this side
// predicted per input tick (encoded), for the mismatch check.
struct Prediction {
  std::map<uint32_t, std::vector<uint8_t>> confirmed;                      // newest confirmed value
  std::map<uint32_t, std::map<uint32_t, std::vector<uint8_t>>> predicted;  // component -> tick -> bytes
  // Set when a confirmed value overwrote the prediction: replay inputs after it.
  std::optional<uint32_t> rollback_from;
};

// Records this side's predicted value of component `T` for input `tick`.
// The prediction systems of the application call it once per tick.
base::Result<void> record_prediction(ecs::World& world, ecs::Entity entity, uint32_t component, uint32_t tick,
                                     const std::any& value);

// The input tick that sending updates echo on a link (set by input routing).
struct LinkInputTick {
  std::optional<uint32_t> tick;
};

// Systems, for apps that schedule them by hand.
void receive_replication(ecs::World& world);
void send_replication(ecs::World& world);
void interpolate_replicated(ecs::World& world);
void despawn_session_bound(ecs::World& world);

class ReplicationPlugin : public ecs::Plugin {
 public:
  ReplicationPlugin() = default;
  explicit ReplicationPlugin(const base::Log& log) : log_(log) {}
  void build(ecs::App& app) override;
  std::string name() const override { return "vumo::replication::ReplicationPlugin"; }

 private:
  base::Log log_ = base::Log::discard();
};

// The log the plugin writes through (a world resource).
struct ReplicationLog {
  base::Log log = base::Log::discard();
};

}  // namespace vumo::replication
