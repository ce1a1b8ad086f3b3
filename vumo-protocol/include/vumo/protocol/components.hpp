#pragma once
// The replicated board components: what the engine copies onto every
// client's board (and the client's cursor onto the engine).
//
// Components are plain values. Their registration order (the tuple
// `ReplicatedComponents` below) numbers them on the wire: engine and client
// must list them identically, and moving one renumbers every later one.
// Each record names its fields with VUMO_FIELDS, in wire order; a wrapper
// around one value is a record with one field and encodes as that value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/protocol/component_fields.hpp"
#include "vumo/protocol/direction.hpp"

namespace vumo::protocol {

// ---- Small enumerations (the index is what the wire carries) ----

constexpr std::array<std::string_view, 4> enum_names(Direction) { return kDirectionNames; }

// A pipe tile's direction. Not interchangeable with Direction: the same
// four words in another order.
enum class PipeDirTag : uint8_t { Right, Left, Up, Down };
constexpr std::array<std::string_view, 4> enum_names(PipeDirTag) { return {"Right", "Left", "Up", "Down"}; }

// Terminal agent hosted by a desktop client, or a cloud agent.
enum class AgentKind : uint8_t { Tui, Cloud };
constexpr std::array<std::string_view, 2> enum_names(AgentKind) { return {"Tui", "Cloud"}; }

enum class AgentStatus : uint8_t { Idle, Active, Waiting, Dead, Unhosted };
constexpr std::array<std::string_view, 5> enum_names(AgentStatus) {
  return {"Idle", "Active", "Waiting", "Dead", "Unhosted"};
}

enum class WireKind : uint8_t { Comms, DataAccess, Relation };
constexpr std::array<std::string_view, 3> enum_names(WireKind) { return {"Comms", "DataAccess", "Relation"}; }

enum class HttpMethod : uint8_t { Get, Post, Put, Patch, Delete, Head };
constexpr std::array<std::string_view, 6> enum_names(HttpMethod) {
  return {"Get", "Post", "Put", "Patch", "Delete", "Head"};
}

enum class TurnRole : uint8_t { User, Assistant };
constexpr std::array<std::string_view, 2> enum_names(TurnRole) { return {"User", "Assistant"}; }

// The node kind as the protocol numbers it. Script and Endpoint are swapped
// against the catalogue's node kind; index 16 is a package lying on the board
// as litter, produced by the engine only (no catalogue kind).
enum class ProtocolNodeKind : uint8_t {
  Agent,
  Pipe,
  Context,
  Tool,
  Loop,
  PromptLoader,
  Table,
  Puller,
  Vault,
  Endpoint,
  Script,
  Graph,
  Belt,
  Chest,
  Loader,
  Lab,
  FloorItem
};
constexpr std::array<std::string_view, 17> enum_names(ProtocolNodeKind) {
  return {"Agent",    "Pipe",   "Context", "Tool", "Loop",  "PromptLoader", "Table", "Puller",   "Vault",
          "Endpoint", "Script", "Graph",   "Belt", "Chest", "Loader",       "Lab",   "FloorItem"};
}

// Catalogue node kind index (Script 9, Endpoint 10) to the protocol's.
// Indexes outside 0..15 have no protocol kind.
constexpr std::optional<ProtocolNodeKind> protocol_node_kind_from_catalogue(uint8_t catalogue_index) {
  if (catalogue_index > 15) return std::nullopt;
  if (catalogue_index == 9) return ProtocolNodeKind::Script;
  if (catalogue_index == 10) return ProtocolNodeKind::Endpoint;
  return static_cast<ProtocolNodeKind>(catalogue_index);
}

// ---- Trigger configuration ----

namespace trigger {
struct Timer {
  static constexpr std::string_view kName = "Timer";
  uint64_t interval_ms = 0;
  std::string payload;
  VUMO_FIELDS(v("interval_ms", interval_ms); v("payload", payload);)
  bool operator==(const Timer&) const = default;
};
struct HttpFetch {
  static constexpr std::string_view kName = "HttpFetch";
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint64_t interval_ms = 0;
  VUMO_FIELDS(v("method", method); v("url", url); v("headers", headers); v("body", body);
              v("interval_ms", interval_ms);)
  bool operator==(const HttpFetch&) const = default;
};
struct Webhook {
  static constexpr std::string_view kName = "Webhook";
  std::string path;
  std::optional<std::string> secret;
  std::vector<HttpMethod> methods;
  VUMO_FIELDS(v("path", path); v("secret", secret); v("methods", methods);)
  bool operator==(const Webhook&) const = default;
};
}  // namespace trigger

// A trigger node's configuration; also the replicated component of that name.
using TriggerConfig = std::variant<trigger::Timer, trigger::HttpFetch, trigger::Webhook>;

// ---- Records carried inside components and messages ----

struct InjectedContextEntry {
  std::string name;
  std::string text;
  VUMO_FIELDS(v("name", name); v("text", text);)
  bool operator==(const InjectedContextEntry&) const = default;
};

struct TranscriptTurn {
  TurnRole role = TurnRole::User;
  std::string text;
  VUMO_FIELDS(v("role", role); v("text", text);)
  bool operator==(const TranscriptTurn&) const = default;
};

// ---- The 43 components, in registration order ----
// PipeDirTag, WireKind, AgentStatus, AgentKind and TriggerConfig are
// themselves components: a wrapper around one value encodes as the value.

#define VUMO_WRAPPER(Name, ...)                   \
  struct Name {                                   \
    __VA_ARGS__ value{};                          \
    VUMO_FIELDS(v("0", value);)                   \
    bool operator==(const Name&) const = default; \
  }

VUMO_WRAPPER(Beacon, uint32_t);
VUMO_WRAPPER(NodeId, std::string);
VUMO_WRAPPER(NodeName, std::string);

// The node covers x..x+width and y..y+height.
struct GridPos {
  int32_t x = 0;
  int32_t y = 0;
  VUMO_FIELDS(v("0", x); v("1", y);)
  bool operator==(const GridPos&) const = default;
};
struct GridSize {
  int32_t width = 0;
  int32_t height = 0;
  VUMO_FIELDS(v("0", width); v("1", height);)
  bool operator==(const GridSize&) const = default;
};
struct NodeStyle {
  Rgb color{};
  std::string icon;
  VUMO_FIELDS(v("color", color); v("icon", icon);)
  bool operator==(const NodeStyle&) const = default;
};
VUMO_WRAPPER(NodeKindTag, ProtocolNodeKind);
struct WireLink {
  std::string from_id;
  std::string to_id;
  VUMO_FIELDS(v("from_id", from_id); v("to_id", to_id);)
  bool operator==(const WireLink&) const = default;
};
VUMO_WRAPPER(Orientation, Direction);
VUMO_WRAPPER(AgentTranscript, std::vector<TranscriptTurn>);
struct AgentStreamingReply {
  std::string turn_id;
  std::string text;
  bool active = false;
  VUMO_FIELDS(v("turn_id", turn_id); v("text", text); v("active", active);)
  bool operator==(const AgentStreamingReply&) const = default;
};
struct AgentUsage {
  uint64_t tokens = 0;
  double cost_usd = 0;
  uint64_t turns = 0;
  VUMO_FIELDS(v("tokens", tokens); v("cost_usd", cost_usd); v("turns", turns);)
  bool operator==(const AgentUsage&) const = default;
};
VUMO_WRAPPER(AgentModel, std::string);
VUMO_WRAPPER(AgentHarness, std::string);
VUMO_WRAPPER(SystemPrompt, std::string);
VUMO_WRAPPER(Projects, std::vector<std::string>);
VUMO_WRAPPER(InjectedContext, std::vector<InjectedContextEntry>);
VUMO_WRAPPER(TriggerEnabled, bool);
// A time in milliseconds kept by trigger stamping, and the timer's interval
// (0 when the trigger is not an enabled timer).
struct TriggerFire {
  uint64_t at_ms = 0;
  uint64_t interval_ms = 0;
  VUMO_FIELDS(v("0", at_ms); v("1", interval_ms);)
  bool operator==(const TriggerFire&) const = default;
};
VUMO_WRAPPER(PromptTemplate, std::string);
VUMO_WRAPPER(DocText, std::string);
struct ScriptResult {
  bool ok = false;
  std::string output;
  uint64_t fuel_used = 0;
  uint64_t seq = 0;
  VUMO_FIELDS(v("ok", ok); v("output", output); v("fuel_used", fuel_used); v("seq", seq);)
  bool operator==(const ScriptResult&) const = default;
};
VUMO_WRAPPER(ScriptModule, std::string);
VUMO_WRAPPER(RecordCount, uint64_t);
VUMO_WRAPPER(Unplaced, std::string);
VUMO_WRAPPER(PortalAggregate, std::string);
struct ToolConfig {
  std::string tool_id;
  std::string env_var;
  std::string capability;
  VUMO_FIELDS(v("tool_id", tool_id); v("env_var", env_var); v("capability", capability);)
  bool operator==(const ToolConfig&) const = default;
};
struct CursorPos {
  float x = 0;
  float y = 0;
  VUMO_FIELDS(v("x", x); v("y", y);)
  bool operator==(const CursorPos&) const = default;
};
struct CursorMeta {
  uint64_t client_id = 0;
  std::string label;
  Rgb color{};
  VUMO_FIELDS(v("client_id", client_id); v("label", label); v("color", color);)
  bool operator==(const CursorMeta&) const = default;
};
VUMO_WRAPPER(CursorDrag, std::optional<std::string>);
struct PromptDraft {
  std::string text;
  uint64_t owner = 0;  // the holder's client id
  std::string label;
  VUMO_FIELDS(v("text", text); v("owner", owner); v("label", label);)
  bool operator==(const PromptDraft&) const = default;
};
struct AgentDeliveryError {
  std::string prompt_id;
  std::string from;
  std::string reason;
  int64_t ts_ms = 0;
  VUMO_FIELDS(v("prompt_id", prompt_id); v("from", from); v("reason", reason); v("ts_ms", ts_ms);)
  bool operator==(const AgentDeliveryError&) const = default;
};
// A selection rectangle (four floats), if any.
VUMO_WRAPPER(CursorMarquee, std::optional<std::array<float, 4>>);
// Board coordinates in cells; `facing` in radians.
struct AvatarPos {
  float x = 0;
  float y = 0;
  float facing = 0;
  bool embodied = false;
  VUMO_FIELDS(v("x", x); v("y", y); v("facing", facing); v("embodied", embodied);)
  bool operator==(const AvatarPos&) const = default;
};
struct SleepingAvatar {
  VUMO_FIELDS()
  bool operator==(const SleepingAvatar&) const = default;
};
struct Health {
  uint64_t client_id = 0;
  uint16_t hp = 0;
  uint16_t max = 0;
  VUMO_FIELDS(v("client_id", client_id); v("hp", hp); v("max", max);)
  bool operator==(const Health&) const = default;
};
struct BugState {
  uint32_t id = 0;
  float x = 0;
  float y = 0;
  uint8_t hp = 0;
  uint8_t kind = 0;
  VUMO_FIELDS(v("id", id); v("x", x); v("y", y); v("hp", hp); v("kind", kind);)
  bool operator==(const BugState&) const = default;
};
struct WaveState {
  uint32_t wave = 0;
  uint8_t phase = 0;
  uint32_t countdown_ms = 0;
  uint32_t alive = 0;
  uint32_t score = 0;
  VUMO_FIELDS(v("wave", wave); v("phase", phase); v("countdown_ms", countdown_ms); v("alive", alive);
              v("score", score);)
  bool operator==(const WaveState&) const = default;
};

#undef VUMO_WRAPPER

// Registration order. The names are the full type names folded into the
// protocol fingerprint.
using ReplicatedComponents =
    std::tuple<Beacon, NodeId, NodeName, GridPos, GridSize, NodeStyle, NodeKindTag, PipeDirTag, WireLink, WireKind,
               Orientation, AgentStatus, AgentKind, AgentTranscript, AgentStreamingReply, AgentUsage, AgentModel,
               AgentHarness, SystemPrompt, Projects, InjectedContext, TriggerConfig, TriggerEnabled, TriggerFire,
               PromptTemplate, DocText, ScriptResult, ScriptModule, RecordCount, Unplaced, PortalAggregate, ToolConfig,
               CursorPos, CursorMeta, CursorDrag, PromptDraft, AgentDeliveryError, CursorMarquee, AvatarPos,
               SleepingAvatar, Health, BugState, WaveState>;

inline constexpr std::array<std::string_view, 43> kComponentTypeNames = {"vumo::protocol::Beacon",
                                                                         "vumo::protocol::NodeId",
                                                                         "vumo::protocol::NodeName",
                                                                         "vumo::protocol::GridPos",
                                                                         "vumo::protocol::GridSize",
                                                                         "vumo::protocol::NodeStyle",
                                                                         "vumo::protocol::NodeKindTag",
                                                                         "vumo::protocol::PipeDirTag",
                                                                         "vumo::protocol::WireLink",
                                                                         "vumo::protocol::WireKind",
                                                                         "vumo::protocol::Orientation",
                                                                         "vumo::protocol::AgentStatus",
                                                                         "vumo::protocol::AgentKind",
                                                                         "vumo::protocol::AgentTranscript",
                                                                         "vumo::protocol::AgentStreamingReply",
                                                                         "vumo::protocol::AgentUsage",
                                                                         "vumo::protocol::AgentModel",
                                                                         "vumo::protocol::AgentHarness",
                                                                         "vumo::protocol::SystemPrompt",
                                                                         "vumo::protocol::Projects",
                                                                         "vumo::protocol::InjectedContext",
                                                                         "vumo::protocol::TriggerConfig",
                                                                         "vumo::protocol::TriggerEnabled",
                                                                         "vumo::protocol::TriggerFire",
                                                                         "vumo::protocol::PromptTemplate",
                                                                         "vumo::protocol::DocText",
                                                                         "vumo::protocol::ScriptResult",
                                                                         "vumo::protocol::ScriptModule",
                                                                         "vumo::protocol::RecordCount",
                                                                         "vumo::protocol::Unplaced",
                                                                         "vumo::protocol::PortalAggregate",
                                                                         "vumo::protocol::ToolConfig",
                                                                         "vumo::protocol::CursorPos",
                                                                         "vumo::protocol::CursorMeta",
                                                                         "vumo::protocol::CursorDrag",
                                                                         "vumo::protocol::PromptDraft",
                                                                         "vumo::protocol::AgentDeliveryError",
                                                                         "vumo::protocol::CursorMarquee",
                                                                         "vumo::protocol::AvatarPos",
                                                                         "vumo::protocol::SleepingAvatar",
                                                                         "vumo::protocol::Health",
                                                                         "vumo::protocol::BugState",
                                                                         "vumo::protocol::WaveState"};

static_assert(std::tuple_size_v<ReplicatedComponents> == kComponentTypeNames.size());

}  // namespace vumo::protocol
