#include "vumo/net/undo_op.hpp"

namespace vumo::net {

Json undo_op_to_json_value(const UndoOp& op) { return to_json_value(op); }

base::Result<UndoOp> deserialize_undo_op(std::string_view name, const Json* body) {
  return variant_from_name_and_body<UndoOp>(name, body);
}

base::Result<UndoOp> undo_op_from_json_value(const Json& value) { return from_json_value<UndoOp>(value); }

}  // namespace vumo::net
