#pragma once
// Cmd: what a connected client asks the engine to do to the board.
//
// The 34 variants are a std::variant in index order; the index is the wire
// tag and each variant's name (kName) and field names are the keys of its
// recorded JSON form. Decoding checks form only: whether ids exist and the
// sender may act is decided when the command is applied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/core/workflow_envelope.hpp"
#include "vumo/protocol/component_fields.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::net {

using protocol::AgentKind;
using protocol::Direction;
using protocol::HttpMethod;
using protocol::PipeDirTag;
using protocol::Rgb;
using protocol::TriggerConfig;

// The verdict of a LabVerdict command is the one an item's stamp carries.
using EvalDispositionTag = core::EvalDisposition;

// The role class a command is checked under. It sits on each command type
// (kClass), never on its position in `Cmd`, so reordering the variant cannot
// change what a role may do.
enum class CmdClass : uint8_t { Create, Wire, HostRun, Prompt, Edit, Delete, Config, Judge };

namespace cmd {

// Undo and Redo only walk the sender's own journal, so no role is checked.
inline constexpr std::optional<CmdClass> kNotGated = std::nullopt;

#define VUMO_CMD(Name, Class, ...)                           \
  struct Name {                                              \
    static constexpr std::string_view kName = #Name;         \
    static constexpr std::optional<CmdClass> kClass = Class; \
    __VA_ARGS__                                              \
    bool operator==(const Name&) const = default;            \
  }

VUMO_CMD(MoveNode, CmdClass::Create, std::string id; int32_t gx = 0; int32_t gy = 0;
         VUMO_FIELDS(v("id", id); v("gx", gx); v("gy", gy);));
VUMO_CMD(PlaceNode, CmdClass::Create, std::string id; std::string name; int32_t gx = 0; int32_t gy = 0;
         int32_t width = 0; int32_t height = 0; Rgb color{};
         VUMO_FIELDS(v("id", id); v("name", name); v("gx", gx); v("gy", gy); v("width", width); v("height", height);
                     v("color", color);));
VUMO_CMD(DeleteNode, CmdClass::Delete, std::string id; VUMO_FIELDS(v("id", id);));
VUMO_CMD(PlacePipe, CmdClass::Create, std::string id; int32_t gx = 0; int32_t gy = 0;
         PipeDirTag dir = PipeDirTag::Right; VUMO_FIELDS(v("id", id); v("gx", gx); v("gy", gy); v("dir", dir);));
VUMO_CMD(WireNodes, CmdClass::Wire, std::string from_id; std::string to_id;
         VUMO_FIELDS(v("from_id", from_id); v("to_id", to_id);));
VUMO_CMD(UnwireNodes, CmdClass::Wire, std::string from_id; std::string to_id;
         VUMO_FIELDS(v("from_id", from_id); v("to_id", to_id);));
VUMO_CMD(Prompt, CmdClass::Prompt, std::string from; std::string to_agent_id; std::string content;
         VUMO_FIELDS(v("from", from); v("to_agent_id", to_agent_id); v("content", content);));
VUMO_CMD(StartAgent, CmdClass::HostRun, std::string id; VUMO_FIELDS(v("id", id);));
VUMO_CMD(StopAgent, CmdClass::HostRun, std::string id; VUMO_FIELDS(v("id", id);));
VUMO_CMD(PlaceFromTemplate, CmdClass::Create, std::string template_id; std::string id; int32_t gx = 0; int32_t gy = 0;
         Direction orientation = Direction::Up; VUMO_FIELDS(v("template_id", template_id); v("id", id); v("gx", gx);
                                                            v("gy", gy); v("orientation", orientation);));
VUMO_CMD(PlaceBlueprint, CmdClass::Create, std::string blueprint_id; int32_t gx = 0; int32_t gy = 0;
         VUMO_FIELDS(v("blueprint_id", blueprint_id); v("gx", gx); v("gy", gy);));
VUMO_CMD(UpdateAgent, CmdClass::Edit, std::string id; std::optional<std::string> name;
         std::optional<std::string> system_prompt; std::optional<std::vector<std::string>> projects;
         VUMO_FIELDS(v("id", id); v("name", name); v("system_prompt", system_prompt); v("projects", projects);));
VUMO_CMD(RenameNode, CmdClass::Edit, std::string id; std::string new_name;
         VUMO_FIELDS(v("id", id); v("new_name", new_name);));
VUMO_CMD(UpdateTrigger, CmdClass::Config, std::string id; TriggerConfig config; bool enabled = false;
         VUMO_FIELDS(v("id", id); v("config", config); v("enabled", enabled);));
// `template` is a keyword: the field is `template_text`, named "template".
VUMO_CMD(UpdatePromptTemplate, CmdClass::Edit, std::string id; std::string template_text;
         VUMO_FIELDS(v("id", id); v("template", template_text);));
VUMO_CMD(UpdateDoc, CmdClass::Edit, std::string id; std::string text; VUMO_FIELDS(v("id", id); v("text", text);));
VUMO_CMD(UpdatePortal, CmdClass::Config, std::string id; std::optional<std::string> collection;
         std::optional<std::string> aggregate;
         VUMO_FIELDS(v("id", id); v("collection", collection); v("aggregate", aggregate);));
VUMO_CMD(UpdateTool, CmdClass::Config, std::string id; std::string tool_id; std::string env_var;
         std::optional<std::string> capability;
         VUMO_FIELDS(v("id", id); v("tool_id", tool_id); v("env_var", env_var); v("capability", capability);));
VUMO_CMD(RotateNode, CmdClass::Create, std::string id; VUMO_FIELDS(v("id", id);));
VUMO_CMD(FireTrigger, CmdClass::HostRun, std::string id; VUMO_FIELDS(v("id", id);));
VUMO_CMD(Undo, kNotGated, static constexpr bool kUnit = true; VUMO_FIELDS());
VUMO_CMD(Redo, kNotGated, static constexpr bool kUnit = true; VUMO_FIELDS());
VUMO_CMD(PlaceMaterialized, CmdClass::Create, std::string id; int32_t gx = 0; int32_t gy = 0;
         VUMO_FIELDS(v("id", id); v("gx", gx); v("gy", gy);));
VUMO_CMD(RunScript, CmdClass::HostRun, std::string id; std::string input; VUMO_FIELDS(v("id", id); v("input", input);));
VUMO_CMD(InvokeScript, CmdClass::HostRun, std::string agent; std::string script; std::string input;
         VUMO_FIELDS(v("agent", agent); v("script", script); v("input", input);));
VUMO_CMD(SetAgentRuntime, CmdClass::Config, std::string id; AgentKind kind = AgentKind::Tui;
         VUMO_FIELDS(v("id", id); v("kind", kind);));
VUMO_CMD(SetAgentModel, CmdClass::Config, std::string id; std::string model;
         VUMO_FIELDS(v("id", id); v("model", model);));
VUMO_CMD(SetAgentHarness, CmdClass::Config, std::string id; std::string harness;
         VUMO_FIELDS(v("id", id); v("harness", harness);));
VUMO_CMD(SetScriptModule, CmdClass::Config, std::string id; std::string wasm_b64;
         VUMO_FIELDS(v("id", id); v("wasm_b64", wasm_b64);));
VUMO_CMD(AcquireDraft, CmdClass::Edit, std::string id; std::string label; VUMO_FIELDS(v("id", id); v("label", label);));
VUMO_CMD(UpdateDraft, CmdClass::Edit, std::string id; std::string text; VUMO_FIELDS(v("id", id); v("text", text);));
VUMO_CMD(ReleaseDraft, CmdClass::Edit, std::string id; bool clear = false;
         VUMO_FIELDS(v("id", id); v("clear", clear);));
VUMO_CMD(StampSwarm, CmdClass::Create, std::string file; int32_t gx = 0; int32_t gy = 0;
         VUMO_FIELDS(v("file", file); v("gx", gx); v("gy", gy);));
VUMO_CMD(LabVerdict, CmdClass::Judge, std::string lab_id; EvalDispositionTag disposition = EvalDispositionTag::Approve;
         std::string note; std::optional<std::string> edit; bool edit_offered = false; std::optional<float> scalar;
         std::optional<std::string> rubric; std::string channel; std::string subject_item_id;
         VUMO_FIELDS(v("lab_id", lab_id); v("disposition", disposition); v("note", note); v("edit", edit);
                     v("edit_offered", edit_offered); v("scalar", scalar); v("rubric", rubric); v("channel", channel);
                     v("subject_item_id", subject_item_id);));

#undef VUMO_CMD

}  // namespace cmd

using Cmd =
    std::variant<cmd::MoveNode, cmd::PlaceNode, cmd::DeleteNode, cmd::PlacePipe, cmd::WireNodes, cmd::UnwireNodes,
                 cmd::Prompt, cmd::StartAgent, cmd::StopAgent, cmd::PlaceFromTemplate, cmd::PlaceBlueprint,
                 cmd::UpdateAgent, cmd::RenameNode, cmd::UpdateTrigger, cmd::UpdatePromptTemplate, cmd::UpdateDoc,
                 cmd::UpdatePortal, cmd::UpdateTool, cmd::RotateNode, cmd::FireTrigger, cmd::Undo, cmd::Redo,
                 cmd::PlaceMaterialized, cmd::RunScript, cmd::InvokeScript, cmd::SetAgentRuntime, cmd::SetAgentModel,
                 cmd::SetAgentHarness, cmd::SetScriptModule, cmd::AcquireDraft, cmd::UpdateDraft, cmd::ReleaseDraft,
                 cmd::StampSwarm, cmd::LabVerdict>;

static_assert(std::variant_size_v<Cmd> == 34);

// The variant name of a command ("MoveNode", "Undo", ...).
std::string_view cmd_name(const Cmd& c);
// The command's role class; none for the commands that are not gated.
std::optional<CmdClass> cmd_class(const Cmd& c);

}  // namespace vumo::net
