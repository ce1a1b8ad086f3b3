#pragma once
// The replication update: everything one side changed since the last send
// its peer acknowledged, as one message on the replication channel.
//
// Layout (integers as unsigned LEB128 varints, bytes raw):
//
//   seq | has_input_tick (1 byte) [input_tick] | entity count | entities...
//   entity:  sender's entity bits | action (1 byte: 0 update, 1 spawn, 2 despawn)
//            | flags (1 byte) | removed count | component numbers...
//            | value count | (component number | byte length | bytes)...
//   A despawn ends after its flags byte.
//
// `seq` grows by one per send and never wraps: a receiver applies only a
// message newer than the newest it applied, so an old message arriving late
// cannot roll state back. Every message carries the full difference since
// the acknowledged send, so a lost one is healed by the next.
//
// Promises: decode() never reads past the bytes given, never reserves more
// than the bytes left can hold, and refuses unknown actions and flag bits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::replication {

enum class EntityAction : uint8_t { Update = 0, Spawn = 1, Despawn = 2 };

// What the receiving side is to do with the entity beyond storing values.
enum EntityFlags : uint8_t {
  kPredicted = 1,     // the receiver predicts it (the entity its inputs drive)
  kInterpolated = 2,  // the receiver shows it interpolated between updates
  kControlled = 4,    // the receiver's link controls it
};
inline constexpr uint8_t kAllEntityFlags = kPredicted | kInterpolated | kControlled;

struct ComponentValue {
  uint32_t component = 0;  // the registry's component number
  std::vector<uint8_t> bytes;
  bool operator==(const ComponentValue&) const = default;
};

struct EntityRecord {
  uint64_t entity = 0;  // the sender's entity bits
  EntityAction action = EntityAction::Update;
  uint8_t flags = 0;
  std::vector<uint32_t> removed;
  std::vector<ComponentValue> values;
  bool operator==(const EntityRecord&) const = default;
};

struct UpdateMessage {
  uint64_t seq = 0;
  // The newest input tick the sender consumed from this receiver's link.
  std::optional<uint32_t> input_tick;
  std::vector<EntityRecord> entities;
  bool operator==(const UpdateMessage&) const = default;
};

std::vector<uint8_t> encode_update(const UpdateMessage& message);
base::Result<UpdateMessage> decode_update(std::span<const uint8_t> bytes);

}  // namespace vumo::replication
