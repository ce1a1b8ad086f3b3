#pragma once
// The HTTP API's request bodies and list records, and the two rules every
// route shares: how a body becomes its record, and how an answer is written.
//
//   auto body = read_body_record<PromptApiBody>(request.body());
//   if (!body) return bad_request_body(body.error());  // 400 "bad request body: ..."
//   ...
//   std::string text = write_json(list_json(nodes));     // members sorted by name
//
// Reading (`read_body_record`) promises:
//   - the content type plays no part; the raw bytes are read;
//   - exactly one JSON value with only white space around it ("trailing
//     characters" otherwise, "EOF while parsing a value" for an empty body),
//     nesting at most 127 arrays and objects ("recursion limit exceeded");
//   - an object: members matched by exact name in the order they come,
//     unknown members skipped whatever their value, a repeated member refused
//     ("duplicate field `x`", placed just after its name), then the first
//     missing required member in the record's order ("missing field `x`",
//     placed at the object's end); absent defaulted members take their
//     default, absent or null optional members have no value; `null` for a
//     text, list or boolean with a default is a type error;
//   - an array: the members' values in the record's order; a trailing run of
//     members that have a default or are optional may be left off (in
//     `RpcRequest` only the defaulted ones); stopping before a member that
//     must be given is "invalid length N, expected struct X with M elements";
//     an element past the last member is "trailing characters", placed at
//     that element;
//   - any other value: "invalid type: ..., expected struct X";
//   - every message ends " at line L column C" (C: bytes of line L read up to
//     where reading stopped); on failure no part of a record is handed out,
//     and nothing is logged.
//   A syntax error anywhere in the body is reported even when a record error
//   stands before it: the body is parsed whole before the record is read.
//
// Writing (`write_json`): objects with their members in ascending byte order
// of the names, arrays in order, integers as JSON integers, an absent
// optional member left out (never null). Text that is not UTF-8 is written
// with U+FFFD in place of the bad bytes rather than failing the answer.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/core/strict_read.hpp"
#include "vumo/fields/fields.hpp"

namespace vumo::runtime::api {

// ---- Request bodies ----
//
// Optional members of the bodies are `defaulted()` std::optional fields: an
// object may leave them out or give null, and an array may stop before them.

// POST /api/v1/prompt.
struct PromptApiBody {
  static constexpr std::string_view kName = "PromptApiBody";
  std::string from = "api";
  std::string to;
  std::string content;
  VUMO_FIELDS(v("from", from, fields::defaulted([] { return std::string("api"); })); v("to", to);
              v("content", content);)
};

// POST /api/v1/wire and /api/v1/unwire.
struct WireApiBody {
  static constexpr std::string_view kName = "WireApiBody";
  std::string from;
  std::string to;
  VUMO_FIELDS(v("from", from); v("to", to);)
};

// POST /api/v1/place.
struct PlaceHttpReq {
  static constexpr std::string_view kName = "PlaceHttpReq";
  std::string name;
  std::string prompt;
  std::optional<std::string> node_kind;
  std::optional<std::string> runtime;
  std::vector<std::string> projects;
  std::optional<int32_t> gx;
  std::optional<int32_t> gy;
  bool near_self = false;
  std::optional<std::string> query;
  std::optional<uint64_t> budget;
  std::optional<std::string> parent;
  VUMO_FIELDS(v("name", name); v("prompt", prompt, fields::defaulted()); v("node_kind", node_kind, fields::defaulted());
              v("runtime", runtime, fields::defaulted()); v("projects", projects, fields::defaulted());
              v("gx", gx, fields::defaulted()); v("gy", gy, fields::defaulted());
              v("near_self", near_self, fields::defaulted()); v("query", query, fields::defaulted());
              v("budget", budget, fields::defaulted()); v("parent", parent, fields::defaulted());)
};

// POST /api/v1/grant and /api/v1/revoke.
struct GrantHttpReq {
  static constexpr std::string_view kName = "GrantHttpReq";
  std::string node;
  std::string agent;
  std::optional<std::string> perms;
  VUMO_FIELDS(v("node", node); v("agent", agent); v("perms", perms, fields::defaulted());)
};

// POST /api/v1/cap/token: the agent's node id or name.
struct CapTokenBody {
  static constexpr std::string_view kName = "CapTokenBody";
  std::string agent;
  VUMO_FIELDS(v("agent", agent);)
};

// POST /api/v1/email/send.
struct EmailSendBody {
  static constexpr std::string_view kName = "EmailSendBody";
  std::optional<std::string> to;
  std::string subject;
  std::string text;
  std::optional<std::string> reply_to;
  std::optional<std::string> idempotency_key;
  VUMO_FIELDS(v("to", to, fields::defaulted()); v("subject", subject); v("text", text);
              v("reply_to", reply_to, fields::defaulted()); v("idempotency_key", idempotency_key, fields::defaulted());)
};

// POST /auth/signup and /auth/login.
struct AuthCredsBody {
  static constexpr std::string_view kName = "AuthCredsBody";
  std::string email;
  std::string password;
  VUMO_FIELDS(v("email", email); v("password", password);)
};

// POST /auth/sso.
struct AuthSsoBody {
  static constexpr std::string_view kName = "AuthSsoBody";
  std::string jwt;
  VUMO_FIELDS(v("jwt", jwt, fields::defaulted());)
};

// POST /cap/v1/rpc (JSON-RPC 2.0). `jsonrpc` is not looked at beyond being a
// text; unlike the other bodies, an array must still give it.
struct RpcRequest {
  static constexpr std::string_view kName = "RpcRequest";
  std::optional<std::string> jsonrpc;
  nlohmann::json id;  // null when absent
  std::string method;
  nlohmann::json params;  // null when absent
  VUMO_FIELDS(v("jsonrpc", jsonrpc); v("id", id, fields::defaulted()); v("method", method);
              v("params", params, fields::defaulted());)
};

// ---- List records (answers) ----

enum class EndpointAuth : uint8_t { kPublic, kWired };
constexpr std::array<std::string_view, 2> enum_names(core::RecordTag<EndpointAuth>) { return {"public", "wired"}; }

// One node of the published node snapshot (GET /api/v1/nodes).
struct NodeInfo {
  std::string id;
  std::string name;
  std::string kind;                        // the node-kind name as the engine publishes it ("Agent", "Graph", ...)
  std::optional<std::string> graph_query;  // a Graph node's query
  EndpointAuth endpoint_auth = EndpointAuth::kPublic;
  VUMO_FIELDS(v("id", id); v("name", name); v("kind", kind); v("graph_query", graph_query);
              v("endpoint_auth", endpoint_auth);)
  bool operator==(const NodeInfo&) const = default;
};

// One agent of the published agent snapshot (GET /api/v1/agents).
struct AgentInfo {
  std::string id;
  std::string name;
  std::string kind;    // runtime kind name as the engine publishes it
  std::string status;  // status name as the engine publishes it
  bool hosted = false;
  int32_t gx = 0;
  int32_t gy = 0;
  std::optional<std::string> model;
  std::optional<std::string> harness;
  std::optional<std::string> slug;
  VUMO_FIELDS(v("id", id); v("name", name); v("kind", kind); v("status", status); v("hosted", hosted); v("gx", gx);
              v("gy", gy); v("model", model); v("harness", harness); v("slug", slug);)
  bool operator==(const AgentInfo&) const = default;
};

// One wire edge of the durable store (GET /api/v1/wires).
struct WireInfo {
  std::string from;
  std::string to;
  std::string kind;  // "Comms", ...
  std::string value;
  std::string created_by;
  VUMO_FIELDS(v("from", from); v("to", to); v("kind", kind); v("value", value); v("created_by", created_by);)
};

// One relation between documents (GET /api/v1/relations).
struct RelationInfo {
  std::string from;
  std::string to;
  std::string created_by;
  std::string corr;
  int64_t created_at = 0;
  VUMO_FIELDS(v("from", from); v("to", to); v("created_by", created_by); v("corr", corr); v("created_at", created_at);)
};

// One document of the data family (GET /api/v1/data).
struct DocInfo {
  std::string key;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string digest;
  uint64_t size = 0;
  VUMO_FIELDS(v("key", key); v("updated_at", updated_at); v("updated_by", updated_by); v("digest", digest);
              v("size", size);)
};

// One secret of a vault (GET /api/v1/secret/:vault); never its value.
struct SecretInfo {
  std::string name;
  int64_t updated_at = 0;
  std::string updated_by;
  VUMO_FIELDS(v("name", name); v("updated_at", updated_at); v("updated_by", updated_by);)
};

// ---- Reading ----

namespace api_records_detail {
// The place of the first value after the `count`-th element of the array that
// ends at `last`, or none when the text does not continue with one.
std::optional<core::TextPos> element_after(std::string_view text, core::TextPos last);
}  // namespace api_records_detail

// Reads a request body as T by the rules above. The error is the message
// without the "bad request body: " that the routes put before it.
template <class T>
base::Result<T> read_body_record(std::string_view body) {
  auto parsed = core::parse_json_text(body);
  if (!parsed) return std::move(parsed).take_error();
  core::JNode& root = parsed.value();
  const size_t count = fields::field_count<T>();
  if (root.kind == core::JNode::Kind::Array && root.items.size() > count) {
    // The members are read before the excess is refused, as a reader that
    // stops at the first problem in text order would.
    root.items.resize(count);
    auto head = core::read_strict<T>(core::JNodeView(root));
    if (!head) return std::move(head).take_error();
    const core::TextPos last = count == 0 ? core::TextPos{} : root.items.back().end;
    const auto at = api_records_detail::element_after(body, last);
    return base::Error{at ? core::at_position("trailing characters", *at) : std::string("trailing characters")};
  }
  return core::read_strict<T>(core::JNodeView(root));
}

// ---- Writing ----

// The record as a JSON object (members sorted when written).
template <fields::Record T>
nlohmann::json to_json_value(const T& record) {
  return nlohmann::json(core::record_to_json(record));
}

// A JSON array of the records, in their order.
template <fields::Record T>
nlohmann::json list_json(const std::vector<T>& records) {
  auto out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(to_json_value(r));
  return out;
}

// The compact text of an answer: members of every object in ascending byte
// order of their names.
std::string write_json(const nlohmann::json& value);

namespace api_records_detail {
// Appends `text` as write_json writes a JSON string.
void append_json_string(std::string& out, std::string_view text);

// One member's value as write_json writes it; false for an object or array,
// whose members would need sorting too.
template <class C, class V>
bool append_member_value(std::string& out, const V& value) {
  if constexpr (std::is_same_v<C, core::Codec<std::string>>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<C, core::Codec<bool>>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<V> && std::is_same_v<C, core::Codec<V>>) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  } else {
    const auto j = C::to_json(value);
    if (j.is_structured()) return false;
    out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return true;
}
}  // namespace api_records_detail

// Appends write_json(to_json_value(record)), written straight from the
// members: a list of thousands of entries is written without building a
// JSON tree for each.
template <fields::Record T>
void append_record_json(const T& record, std::string& out) {
  const auto& order = fields::fields_by_name<T>();
  thread_local std::vector<std::string> texts;
  thread_local std::vector<char> present;
  texts.resize(order.size());
  present.assign(order.size(), 0);
  size_t index = 0;
  bool flat = true;
  fields::visit(record, [&](std::string_view, const auto& m, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    using C = core::detail::CodecOf<std::decay_t<decltype(m)>, R>;
    const size_t at = index++;
    if (!flat || rule.skipped(m)) return;
    std::string& text = texts[at];
    text.clear();
    if constexpr (R::presence == fields::Presence::Optional) {
      if (!m.has_value()) {
        if (!rule.json_null) return;
        text = "null";
      } else {
        flat = api_records_detail::append_member_value<C>(text, *m);
      }
    } else {
      flat = api_records_detail::append_member_value<C>(text, m);
    }
    present[at] = 1;
  });
  if (!flat) {
    out += write_json(to_json_value(record));
    return;
  }
  const auto& infos = fields::field_infos<T>();
  out += '{';
  bool first = true;
  for (size_t i : order) {
    if (!present[i]) continue;
    if (!first) out += ',';
    first = false;
    api_records_detail::append_json_string(out, infos[i].name);
    out += ':';
    out += texts[i];
  }
  out += '}';
}

}  // namespace vumo::runtime::api
