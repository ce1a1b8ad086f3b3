#pragma once
// The engine's reader of its own event-chain lines: one JSON object per
// line with the keys "v", "id", "seq", "prev_hash", "ts", "class", "actor",
// "kind", "correlation_id", "causation_id" (optional) and "payload".
//
// Every error names its place in the line (" at line 1 column N"). The
// actor is internally tagged by "type" (anywhere among its members) or given
// as an array [name, fields...]; the payload is any JSON value, a repeated
// key keeping its last value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vumo/base/result.hpp"
#include "vumo/net/record_json.hpp"

namespace vumo::net {

enum class EventClass : uint8_t { Control, Data };
constexpr std::array<std::string_view, 2> enum_names(EventClass) { return {"Control", "Data"}; }

namespace actor {
struct User {
  static constexpr std::string_view kName = "User";
  std::string peer_id;
  std::optional<std::string> name;
  bool operator==(const User&) const = default;
};
struct Agent {
  static constexpr std::string_view kName = "Agent";
  std::string node_id;
  bool operator==(const Agent&) const = default;
};
struct Trigger {
  static constexpr std::string_view kName = "Trigger";
  std::string node_id;
  bool operator==(const Trigger&) const = default;
};
struct Webhook {
  static constexpr std::string_view kName = "Webhook";
  std::string node_id;
  std::string remote_addr;
  bool operator==(const Webhook&) const = default;
};
struct Connector {
  static constexpr std::string_view kName = "Connector";
  std::string node_id;
  std::string source;
  std::string offset;
  bool operator==(const Connector&) const = default;
};
struct System {
  static constexpr std::string_view kName = "System";
  bool operator==(const System&) const = default;
};
}  // namespace actor

using Actor = std::variant<actor::User, actor::Agent, actor::Trigger, actor::Webhook, actor::Connector, actor::System>;

struct ChainLine {
  uint32_t v = 1;
  std::string id;
  uint64_t seq = 0;
  std::string prev_hash;
  int64_t ts = 0;
  EventClass event_class = EventClass::Control;
  Actor actor = actor::System{};
  std::string kind;
  std::string correlation_id;
  std::optional<std::string> causation_id;
  Json payload;
  bool operator==(const ChainLine&) const = default;
};

// Reads one line (without its line break).
base::Result<ChainLine> read_chain_line(std::string_view line);

}  // namespace vumo::net
