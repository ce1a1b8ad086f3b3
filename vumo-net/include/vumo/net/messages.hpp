#pragma once
// The messages that travel between engine and client beside Cmd, the
// records they carry, and the per-tick avatar input record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/net/wire.hpp"
#include "vumo/protocol/component_fields.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::net {

using protocol::AgentStatus;
using protocol::InjectedContextEntry;
using protocol::ProtocolNodeKind;

enum class AgentActionKind : uint8_t { Start, Stop };
constexpr std::array<std::string_view, 2> enum_names(AgentActionKind) { return {"Start", "Stop"}; }

// 0: prompt traffic, 1: data traffic, 2: a trigger fired by a client command.
enum class PulseKind : uint8_t { Prompt, Data, TriggerFired };
constexpr std::array<std::string_view, 3> enum_names(PulseKind) { return {"Prompt", "Data", "TriggerFired"}; }

struct LaunchConfig {
  std::string system_prompt;
  std::vector<InjectedContextEntry> injected_context;
  std::vector<std::string> projects;
  std::vector<std::string> comms_peers;  // sorted, without duplicates
  std::optional<std::string> jaxo_token;
  VUMO_FIELDS(v("system_prompt", system_prompt); v("injected_context", injected_context); v("projects", projects);
              v("comms_peers", comms_peers); v("jaxo_token", jaxo_token);)
  bool operator==(const LaunchConfig&) const = default;
};

struct TemplateInfo {
  std::string id;
  std::string name;
  ProtocolNodeKind kind = ProtocolNodeKind::Agent;
  std::pair<int32_t, int32_t> size{};  // width, height in cells
  std::string icon;
  protocol::Rgb color{};
  std::optional<std::string> hotkey;
  std::string description;
  VUMO_FIELDS(v("id", id); v("name", name); v("kind", kind); v("size", size); v("icon", icon); v("color", color);
              v("hotkey", hotkey); v("description", description);)
  bool operator==(const TemplateInfo&) const = default;
};

struct BlueprintInfo {
  std::string id;
  std::string name;
  std::string description;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t node_count = 0;
  uint64_t pipe_count = 0;
  VUMO_FIELDS(v("id", id); v("name", name); v("description", description); v("width", width); v("height", height);
              v("node_count", node_count); v("pipe_count", pipe_count);)
  bool operator==(const BlueprintInfo&) const = default;
};

#define VUMO_MESSAGE(Name, ...)                      \
  struct Name {                                      \
    static constexpr std::string_view kName = #Name; \
    __VA_ARGS__                                      \
    bool operator==(const Name&) const = default;    \
  }

VUMO_MESSAGE(AgentStatusReport, std::string agent_id; AgentStatus status = AgentStatus::Idle;
             VUMO_FIELDS(v("agent_id", agent_id); v("status", status);));
VUMO_MESSAGE(InjectionAck, std::string prompt_id; VUMO_FIELDS(v("prompt_id", prompt_id);));
VUMO_MESSAGE(PromptDelivery, std::string to_agent_id; std::string from; std::string content; std::string prompt_id;
             std::string corr; VUMO_FIELDS(v("to_agent_id", to_agent_id); v("from", from); v("content", content);
                                           v("prompt_id", prompt_id); v("corr", corr);));
VUMO_MESSAGE(AgentControl, std::string agent_id; AgentActionKind action = AgentActionKind::Start;
             std::optional<LaunchConfig> launch;
             VUMO_FIELDS(v("agent_id", agent_id); v("action", action); v("launch", launch);));
VUMO_MESSAGE(CatalogMessage, std::vector<TemplateInfo> templates; std::vector<BlueprintInfo> blueprints;
             VUMO_FIELDS(v("templates", templates); v("blueprints", blueprints);));
VUMO_MESSAGE(LogLine, std::string value; VUMO_FIELDS(v("0", value);));
VUMO_MESSAGE(ActivityPulse, std::string from_id; std::string to_id; PulseKind kind = PulseKind::Prompt;
             VUMO_FIELDS(v("from_id", from_id); v("to_id", to_id); v("kind", kind);));
// `bytes` is raw terminal output: any bytes, never treated as text.
VUMO_MESSAGE(PtyOutput, std::string agent_id; std::string host; uint16_t rows = 0; uint16_t cols = 0;
             std::vector<uint8_t> bytes; VUMO_FIELDS(v("agent_id", agent_id); v("host", host); v("rows", rows);
                                                     v("cols", cols); v("bytes", bytes);));
VUMO_MESSAGE(PromptDelivered, std::string prompt_id; VUMO_FIELDS(v("prompt_id", prompt_id);));
VUMO_MESSAGE(ShotFired, uint64_t shooter = 0; std::pair<float, float> from{}; float dir = 0; std::string weapon;
             VUMO_FIELDS(v("shooter", shooter); v("from", from); v("dir", dir); v("weapon", weapon);));
VUMO_MESSAGE(BugDied, uint32_t id = 0; float x = 0; float y = 0; VUMO_FIELDS(v("id", id); v("x", x); v("y", y);));
VUMO_MESSAGE(BugHit, uint32_t id = 0; float x = 0; float y = 0; VUMO_FIELDS(v("id", id); v("x", x); v("y", y);));
// The board area a client's canvas shows, in grid cells: the engine sends
// it the bugs in and near it only. A client that never sends one is sent
// every bug.
VUMO_MESSAGE(CameraView, float min_x = 0; float min_y = 0; float max_x = 0; float max_y = 0;
             VUMO_FIELDS(v("min_x", min_x); v("min_y", min_y); v("max_x", max_x); v("max_y", max_y);));

#undef VUMO_MESSAGE

// A client's controls for its avatar, sent every tick. A movement longer
// than 1 is scaled down and a non-finite component counts as 0 (movement.hpp).
struct AvatarInputs {
  static constexpr std::string_view kName = "AvatarInputs";
  float move_x = 0;
  float move_y = 0;
  float facing = 0;  // radians
  bool embodied = false;
  VUMO_FIELDS(v("move_x", move_x); v("move_y", move_y); v("facing", facing); v("embodied", embodied);)
  bool operator==(const AvatarInputs&) const = default;
};

}  // namespace vumo::net
