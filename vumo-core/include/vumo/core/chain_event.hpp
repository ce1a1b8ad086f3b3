#pragma once
// Event: one line of the event chain (events.jsonl), and Actor, who caused it.
//
// A line is compact JSON with the keys in this exact order:
//   v, id, seq, prev_hash, ts, class, actor, kind, correlation_id,
//   causation_id (left out when none), payload
// The chain's hashes cover the stored bytes, so write_event_line is the only
// way a line is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vumo/core/record.hpp"

namespace vumo::core {

enum class EventClass : uint8_t { Control, Data };
constexpr std::array<std::string_view, 2> enum_names(RecordTag<EventClass>) {
  return {"Control", "Data"};
}

struct ActorUser {
  std::string peer_id;
  std::optional<std::string> name;
  bool operator==(const ActorUser&) const = default;
};
struct ActorAgent {
  std::string node_id;
  bool operator==(const ActorAgent&) const = default;
};
struct ActorTrigger {
  std::string node_id;
  bool operator==(const ActorTrigger&) const = default;
};
struct ActorWebhook {
  std::string node_id;
  std::string remote_addr;
  bool operator==(const ActorWebhook&) const = default;
};
struct ActorConnector {
  std::string node_id;
  std::string source;
  std::string offset;
  bool operator==(const ActorConnector&) const = default;
};
struct ActorSystem {
  bool operator==(const ActorSystem&) const = default;
};

// Variant index: User 0, Agent 1, Trigger 2, Webhook 3, Connector 4, System 5.
using Actor = std::variant<ActorUser, ActorAgent, ActorTrigger, ActorWebhook, ActorConnector, ActorSystem>;

// JSON form: {"type":"User","peer_id":..,"name":..}; `type` may stand anywhere
// on reading, unknown keys are ignored.
struct ActorCodec {
  static Result<Actor> from_json(const nlohmann::json& j, ReadContext& cx);
  static nlohmann::ordered_json to_json(const Actor& a);
};

struct Event {
  uint32_t v = 1;
  std::string id;
  uint64_t seq = 0;
  std::string prev_hash;
  int64_t ts = 0;
  EventClass event_class = EventClass::Control;  // key "class"
  Actor actor = ActorSystem{};
  std::string kind;
  std::string correlation_id;
  std::optional<std::string> causation_id;
  nlohmann::json payload;
  bool operator==(const Event&) const = default;
};

inline auto record_fields(RecordTag<Event>) {
  using namespace fields;
  return std::make_tuple(required("v", &Event::v), required("id", &Event::id),
                         required("seq", &Event::seq), required("prev_hash", &Event::prev_hash),
                         required("ts", &Event::ts), required("class", &Event::event_class),
                         required<ActorCodec>("actor", &Event::actor), required("kind", &Event::kind),
                         required("correlation_id", &Event::correlation_id),
                         optional("causation_id", &Event::causation_id),
                         required("payload", &Event::payload));
}

// The line's bytes (no line feed). Fails when a text is not valid UTF-8.
Result<std::string> write_event_line(const Event& event);
Result<Event> parse_event_line(std::string_view line);

}  // namespace vumo::core
