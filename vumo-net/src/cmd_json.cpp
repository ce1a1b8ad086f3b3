#include "vumo/net/cmd_json.hpp"

namespace vumo::net {

Json cmd_to_json_value(const Cmd& cmd) { return to_json_value(cmd); }

base::Result<Cmd> deserialize_cmd(std::string_view name, const Json* body) {
  return variant_from_name_and_body<Cmd>(name, body);
}

base::Result<Cmd> cmd_from_json_value(const Json& value) { return from_json_value<Cmd>(value); }

}  // namespace vumo::net
