#pragma once
// Event: one line of the event chain (events.jsonl), and Actor, who caused it.
//
// A line is compact JSON with the keys in this exact order:
//   v, id, seq, prev_hash, ts, class, actor, kind, correlation_id,
//   causation_id (left out when none), payload
// The chain's hashes cover the stored bytes, so write_event_line is the only
// way a line is built.
//
// parse_event_line is the one reader of these lines (the strict reader of
// records over the line's field list). Every error names its
// place in the line (" at line 1 column N"). Keys are matched exactly, other
// keys skipped, a key given twice refused; only "causation_id" may be absent
// (or null). The class is "Control" or "Data" (or {"Data":null}). The actor
// is internally tagged by "type", which may stand anywhere among its
// members, or given as an array [name, fields...]. The payload is any JSON
// value; a repeated key in it keeps its last value. The whole line may also
// be an array of the values in key order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"

namespace vumo::core {

using base::Err;
using base::Error;
using base::Result;

enum class EventClass : uint8_t { Control, Data };
inline constexpr std::array<std::string_view, 2> kEventClassNames = {"Control", "Data"};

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
// The "type" tag of each variant, by index.
inline constexpr std::array<std::string_view, 6> kActorTypeNames = {"User",    "Agent",     "Trigger",
                                                                    "Webhook", "Connector", "System"};

struct Event {
  static constexpr std::string_view kName = "Event";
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

// The line's bytes (no line feed). Fails when a text is not valid UTF-8.
Result<std::string> write_event_line(const Event& event);
// The same line with `payload_json` standing for event.payload.dump() (the
// caller's text, written as it stands; event.payload is not read).
Result<std::string> write_event_line(const Event& event, std::string_view payload_json);
// True when write_event_line(event, payload_json) cannot refuse the event:
// every text of it is valid UTF-8 (the payload text is the caller's).
bool event_line_writable(const Event& event);
// Reads one line (without its line feed); stops at the first error.
Result<Event> parse_event_line(std::string_view line);

}  // namespace vumo::core
