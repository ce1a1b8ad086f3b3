#pragma once
// The recorded JSON form of Cmd: "Undo" / "Redo" as bare names, every other
// variant as {"Name": {every field}} (absent optional fields as null; a
// non-finite scalar as null). Reading takes the name and body apart first
// (split_tagged) and then reads the body by the record rules; there is no
// positional form.
#include "vumo/base/result.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/record_json.hpp"

namespace vumo::net {

Json cmd_to_json_value(const Cmd& cmd);

// `body` is null when the variant name stood alone.
base::Result<Cmd> deserialize_cmd(std::string_view name, const Json* body);

// The value found under "cmd": split, then deserialize_cmd.
base::Result<Cmd> cmd_from_json_value(const Json& value);

}  // namespace vumo::net
