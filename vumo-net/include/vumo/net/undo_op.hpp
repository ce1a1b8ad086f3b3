#pragma once
// UndoOp: the inverse of an applied command, kept in the sender's undo
// journal and recorded under "undo_op" when an undo or redo is applied.
// Every variant has fields, so the JSON form is always {"Name": {body}}.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/record_json.hpp"

namespace vumo::net {

namespace undo {

#define VUMO_UNDO(Name, ...)                         \
  struct Name {                                      \
    static constexpr std::string_view kName = #Name; \
    __VA_ARGS__                                      \
    bool operator==(const Name&) const = default;    \
  }

VUMO_UNDO(Move, std::string id; int32_t gx = 0; int32_t gy = 0; VUMO_FIELDS(v("id", id); v("gx", gx); v("gy", gy);));
// Deletes the placed nodes into the trash (inverse of their placement).
VUMO_UNDO(DeletePlaced, std::vector<std::string> ids; VUMO_FIELDS(v("ids", ids);));
// Brings the nodes back from the trash (inverse of their deletion).
VUMO_UNDO(Restore, std::vector<std::string> ids; VUMO_FIELDS(v("ids", ids);));
VUMO_UNDO(Wire, std::string from; std::string to; VUMO_FIELDS(v("from", from); v("to", to);));
VUMO_UNDO(Unwire, std::string from; std::string to; VUMO_FIELDS(v("from", from); v("to", to);));
VUMO_UNDO(SetAgent, std::string id; std::optional<std::string> name; std::optional<std::string> system_prompt;
          std::optional<std::vector<std::string>> projects;
          VUMO_FIELDS(v("id", id); v("name", name); v("system_prompt", system_prompt); v("projects", projects);));
VUMO_UNDO(SetTrigger, std::string id; TriggerConfig config; bool enabled = false;
          VUMO_FIELDS(v("id", id); v("config", config); v("enabled", enabled);));
VUMO_UNDO(SetPromptTemplate, std::string id; std::string template_text;
          VUMO_FIELDS(v("id", id); v("template", template_text);));
VUMO_UNDO(SetDoc, std::string id; std::string text; VUMO_FIELDS(v("id", id); v("text", text);));
VUMO_UNDO(SetOrientation, std::string id; Direction orientation = Direction::Up;
          VUMO_FIELDS(v("id", id); v("orientation", orientation);));
VUMO_UNDO(SetPipeDir, std::string id; PipeDirTag dir = PipeDirTag::Right; VUMO_FIELDS(v("id", id); v("dir", dir);));
// Takes the node off the board into the tray.
VUMO_UNDO(Unplace, std::string id; VUMO_FIELDS(v("id", id);));
// Places the tray node at (gx, gy) again.
VUMO_UNDO(PlaceMat, std::string id; int32_t gx = 0; int32_t gy = 0;
          VUMO_FIELDS(v("id", id); v("gx", gx); v("gy", gy);));
VUMO_UNDO(RenameNode, std::string id; std::string name; VUMO_FIELDS(v("id", id); v("name", name);));

#undef VUMO_UNDO

}  // namespace undo

using UndoOp = std::variant<undo::Move, undo::DeletePlaced, undo::Restore, undo::Wire, undo::Unwire, undo::SetAgent,
                            undo::SetTrigger, undo::SetPromptTemplate, undo::SetDoc, undo::SetOrientation,
                            undo::SetPipeDir, undo::Unplace, undo::PlaceMat, undo::RenameNode>;
static_assert(std::variant_size_v<UndoOp> == 14);

Json undo_op_to_json_value(const UndoOp& op);
// `body` is null when the variant name stood alone (always an error here).
base::Result<UndoOp> deserialize_undo_op(std::string_view name, const Json* body);
// The value found under "undo_op": split, then deserialize_undo_op.
base::Result<UndoOp> undo_op_from_json_value(const Json& value);

}  // namespace vumo::net
