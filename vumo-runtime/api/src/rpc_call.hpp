#pragma once
// The JSON-RPC 2.0 envelope of POST /cap/v1/rpc: one call read from the body
// (batches are not served), and the answer objects.
//
//   auto call = read_rpc_call(req.body);
//   if (auto* refused = std::get_if<nlohmann::json>(&call)) answer 200 with *refused;
//   else dispatch std::get<RpcCall>(call), and answer a notification with 204 alone.
//
// Promises: a body that is not JSON is the Parse error object (-32700) with
// id null; a batch (an array) is one Invalid Request object (-32600) with id
// null; any other value that is not a Request object (not an object, "jsonrpc"
// not "2.0", "method" absent or not text, "id" neither text, number nor null,
// or one of the four members twice) is Invalid Request with the request's id
// when it could be read, else null. Answer members are in ascending order of
// their names.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vumo::runtime::api {

inline constexpr int64_t kRpcParseErrorCode = -32700;
inline constexpr int64_t kRpcInvalidRequestCode = -32600;

struct RpcCall {
  nlohmann::json id;          // null when absent
  bool notification = false;  // no "id" member: the caller wants no answer
  std::string method;
  nlohmann::json params;  // null when absent
};

// The call, or the error object that answers the body.
std::variant<RpcCall, nlohmann::json> read_rpc_call(std::string_view body);

nlohmann::json rpc_result(const nlohmann::json& id, nlohmann::json result);
nlohmann::json rpc_error(const nlohmann::json& id, int64_t code, std::string_view message);

}  // namespace vumo::runtime::api
