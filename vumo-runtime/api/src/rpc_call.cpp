#include "rpc_call.hpp"

#include <array>
#include <optional>

#include "vumo/core/strict_json.hpp"

namespace vumo::runtime::api {

using nlohmann::json;

namespace {

using core::JNode;

const JNode* member_of(const JNode& object, std::string_view name) {
  for (const auto& m : object.members)
    if (m.key == name) return &m.value;
  return nullptr;
}

bool repeats_a_member(const JNode& object) {
  static constexpr std::array<std::string_view, 4> kMembers = {"jsonrpc", "id", "method", "params"};
  for (auto name : kMembers) {
    size_t seen = 0;
    for (const auto& m : object.members) seen += m.key == name ? 1 : 0;
    if (seen > 1) return true;
  }
  return false;
}

bool is_id(const JNode& v) {
  switch (v.kind) {
    case JNode::Kind::Null:
    case JNode::Kind::String:
    case JNode::Kind::Signed:
    case JNode::Kind::Unsigned:
    case JNode::Kind::Float:
      return true;
    default:
      return false;
  }
}

json invalid_request(const json& id) { return rpc_error(id, kRpcInvalidRequestCode, "Invalid Request"); }

}  // namespace

json rpc_result(const json& id, json result) {
  return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json rpc_error(const json& id, int64_t code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::variant<RpcCall, json> read_rpc_call(std::string_view body) {
  auto parsed = core::parse_json_text(body);
  if (!parsed) return rpc_error(nullptr, kRpcParseErrorCode, "Parse error");
  const JNode& root = *parsed;
  if (root.kind != JNode::Kind::Object || repeats_a_member(root)) return invalid_request(nullptr);

  const JNode* id = member_of(root, "id");
  if (id && !is_id(*id)) return invalid_request(nullptr);
  RpcCall call;
  call.notification = id == nullptr;
  call.id = id ? core::generic_json(*id) : json(nullptr);

  const JNode* version = member_of(root, "jsonrpc");
  const JNode* method = member_of(root, "method");
  const bool versioned = version && version->kind == JNode::Kind::String && version->text == "2.0";
  if (!versioned || !method || method->kind != JNode::Kind::String) return invalid_request(call.id);
  call.method = method->text;
  if (const JNode* params = member_of(root, "params")) call.params = core::generic_json(*params);
  return call;
}

}  // namespace vumo::runtime::api
