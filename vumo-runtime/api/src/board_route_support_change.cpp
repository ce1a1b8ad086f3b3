// The board's change routes: wire and unwire, agent start and stop, and the
// hand-fired loop. Each checks the caller and the request, hands one request
// to the engine and turns its reply into the answer; the engine applies the
// change in its next frame, and a request that timed out may still be.

#include <fmt/format.h>

#include <string>

#include "board_route_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/board_requests.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::runtime::api::board_detail {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

// ---- POST /api/v1/wire and /api/v1/unwire ---------------------------------------------------

asio::awaitable<Response> wire_via_api(ApiStatePtr state, Request req, bool unwire) {
  if (!state->api || !state->api->board) co_return error_answer(status::not_found, "wire API not enabled");
  // The body is read before the caller is checked.
  auto body = read_body_record<WireApiBody>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  const AccessRequest access = logged_access_of(*state, req);
  if (!wire_permitted(access, body->from, body->to, unwire)) co_return error_answer(status::forbidden, "unauthorized");

  auto wrap = [&body, unwire](base::ReplySender<ApiWireReply> reply) {
    return ApiWireRequest{body->from, body->to, std::nullopt, std::move(reply), unwire, false};
  };
  auto waiting = await_engine_reply<ApiWireReply>(*state, state->api->board->wire, wrap, "wire inbox unavailable");
  auto got = co_await std::move(waiting);
  if (auto* refused = std::get_if<Response>(&got)) co_return std::move(*refused);
  const auto& outcome = std::get<ApiWireReply>(got).outcome;
  if (const auto* wired = std::get_if<ApiWireReply::Wired>(&outcome)) {
    co_return json_answer(status::ok, json{{"status", unwire ? "unwired" : "wired"},
                                           {"from_id", wired->from},
                                           {"to_id", wired->to},
                                           {"context_injection", wired->context_injection}});
  }
  if (const auto* unresolved = std::get_if<ApiWireReply::Unresolved>(&outcome)) {
    co_return json_answer(status::not_found, json{{"status", "unresolved"}, {"reason", unresolved->message}});
  }
  if (std::holds_alternative<ApiWireReply::NotSaved>(outcome))
    co_return error_answer(status::service_unavailable, wires::kChangeNotSaved);
  const auto& rejected = std::get<ApiWireReply::Rejected>(outcome);
  co_return json_answer(status::unprocessable_entity, json{{"status", "rejected"}, {"reason", rejected.message}});
}

// ---- POST /api/v1/agent/:id/start and /stop -------------------------------------------------

asio::awaitable<Response> agent_control_via_api(ApiStatePtr state, Request req, bool start) {
  if (!state->api || !state->api->board) co_return error_answer(status::not_found, "agent-control API not enabled");
  const AccessRequest access = logged_access_of(*state, req);
  if (!is_authenticated(access)) co_return error_answer(status::unauthorized, "unauthorized");
  if (auto refused = deny_unready_route(access, "autostart")) co_return answer_of(*refused);
  auto caller = resolve_caller(access);
  const std::string agent(req.param("id").value_or(""));
  if (base::utf8_trim(agent).empty()) co_return error_answer(status::bad_request, "agent id or name is required");

  std::optional<std::string> caller_name;
  if (caller) caller_name = std::move(caller->name);
  auto wrap = [&agent, &caller_name, start](base::ReplySender<ApiAgentControlReply> reply) {
    return ApiAgentControlRequest{agent, caller_name, std::move(reply), start};
  };
  auto waiting = await_engine_reply<ApiAgentControlReply>(*state, state->api->board->agent_control, wrap,
                                                          "agent-control inbox unavailable");
  auto got = co_await std::move(waiting);
  if (auto* refused = std::get_if<Response>(&got)) co_return std::move(*refused);
  const auto& outcome = std::get<ApiAgentControlReply>(got).outcome;
  if (const auto* done = std::get_if<ApiAgentControlReply::Done>(&outcome)) {
    co_return json_answer(
        status::ok,
        json{{"status", done->status}, {"id", done->agent}, {"host", done->host ? json(*done->host) : json(nullptr)}});
  }
  const auto& refused = std::get<ApiAgentControlReply::Refused>(outcome);
  co_return json_answer(engine_status(refused.status), json{{"status", "rejected"}, {"reason", refused.message}});
}

// ---- POST /api/v1/loop/:id/fire -------------------------------------------------------------

// The caller a loop fire acts for: none for the admin key, or the answer
// that refuses the credential. Agents fire only over their own fire-wires.
std::variant<std::optional<ApiCaller>, Response> loop_fire_caller(const ApiServerState& state,
                                                                  const AccessRequest& access) {
  auto token = principals::bearer_token(access.headers.authorization);
  if (!token) return error_answer(status::unauthorized, "missing bearer");
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kMintReference:
      return error_answer(status::forbidden, "a mint reference proves nothing — redeem it at /cap/refresh");
    case principals::CredentialKind::kEndpoint:
      return error_answer(status::forbidden,
                          "an endpoint token is a shared per-endpoint bearer — it acts nowhere but its own endpoint");
    case principals::CredentialKind::kSession:
    case principals::CredentialKind::kCapability: {
      auto caller = resolve_caller(access);
      if (!caller) return error_answer(status::unauthorized, "invalid or expired credential");
      return std::optional<ApiCaller>(std::move(*caller));
    }
    case principals::CredentialKind::kAdminKey:
      break;
  }
  if (!principals::bearer_is_api_key(*token, state.api->api_key))
    return error_answer(status::unauthorized, "unauthorized");
  return std::optional<ApiCaller>();
}

// The body's "payload" when the body is an object whose "payload" is a
// string; an empty body has none.
base::Result<std::optional<std::string>> loop_fire_payload(std::string_view body) {
  if (body.empty()) return std::optional<std::string>();
  auto parsed = core::parse_json_text(body);
  if (!parsed) return base::Err(parsed.error());
  const core::JNode& root = parsed.value();
  if (root.kind != core::JNode::Kind::Object) return std::optional<std::string>();
  // A repeated member keeps its last value, as everywhere a body is read generically.
  const core::JNode* payload = nullptr;
  for (const auto& member : root.members) {
    if (member.key == "payload") payload = &member.value;
  }
  if (!payload || payload->kind != core::JNode::Kind::String) return std::optional<std::string>();
  return std::optional<std::string>(payload->text);
}

asio::awaitable<Response> handle_post_loop_fire(ApiStatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "api disabled");
  if (!state->api->board || !state->api->board->loop_fire) {
    co_return error_answer(status::service_unavailable, "fire bridge unavailable");
  }
  const AccessRequest access = logged_access_of(*state, req);
  auto who = loop_fire_caller(*state, access);
  if (auto* refused = std::get_if<Response>(&who)) co_return std::move(*refused);
  auto payload = loop_fire_payload(req.body);
  if (!payload) co_return error_answer(status::bad_request, "bad json: " + payload.error());

  const std::string loop_id(req.param("id").value_or(""));
  auto caller = std::get<std::optional<ApiCaller>>(std::move(who));
  // Agents and guest sessions fire only over wires of their own; the engine
  // checks them.
  const bool gated =
      caller && (caller->kind == principals::PrincipalKind::kAgent || session_role(access) == principals::Role::kGuest);
  auto wrap = [&loop_id, &caller, &payload, gated](base::ReplySender<ApiLoopFireReply> reply) {
    ApiLoopFireRequest request{loop_id, std::nullopt, *payload, std::move(reply)};
    if (caller) {
      request.caller = caller->name;
      request.caller_kind = caller->kind;
      request.gate = gated;
    }
    return request;
  };
  auto waiting =
      await_engine_reply<ApiLoopFireReply>(*state, *state->api->board->loop_fire, wrap, "engine inbox unavailable");
  auto got = co_await std::move(waiting);
  if (auto* refused = std::get_if<Response>(&got)) co_return std::move(*refused);
  const auto& outcome = std::get<ApiLoopFireReply>(got).outcome;
  if (std::holds_alternative<ApiLoopFireReply::Fired>(outcome)) {
    co_return json_answer(status::ok, json{{"status", "fired"}});
  }
  if (std::holds_alternative<ApiLoopFireReply::NoSuchLoop>(outcome)) {
    co_return error_answer(status::not_found, "no such loop");
  }
  if (const auto* not_fired = std::get_if<ApiLoopFireReply::NotFired>(&outcome)) {
    co_return error_answer(status::conflict, not_fired->reason);
  }
  if (std::holds_alternative<ApiLoopFireReply::NotSaved>(outcome)) {
    co_return error_answer(status::service_unavailable, wires::kChangeNotSaved);
  }
  co_return error_answer(status::forbidden, std::get<ApiLoopFireReply::Denied>(outcome).reason);
}

}  // namespace

std::vector<RouteRow> board_change_rows(const ApiStatePtr& state) {
  return {
      {"POST", "/api/v1/wire", [state](Request req) { return wire_via_api(state, std::move(req), false); }},
      {"POST", "/api/v1/unwire", [state](Request req) { return wire_via_api(state, std::move(req), true); }},
      {"POST", "/api/v1/loop/:id/fire", [state](Request req) { return handle_post_loop_fire(state, std::move(req)); }},
      {"POST", "/api/v1/agent/:id/start",
       [state](Request req) { return agent_control_via_api(state, std::move(req), true); }},
      {"POST", "/api/v1/agent/:id/stop",
       [state](Request req) { return agent_control_via_api(state, std::move(req), false); }},
  };
}

}  // namespace vumo::runtime::api::board_detail
