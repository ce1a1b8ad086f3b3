// Script routes: attach a module to a script node, start a run, read the last
// result. Each reads its own input, then script_via_api checks the caller and
// asks the engine through the script channel.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "route_support.hpp"
#include "route_groups.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/api/script_requests.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

namespace {

constexpr std::string_view kRoute = "script";

// The persist failure's own text stays in the engine's log.
const json& durability_error() {
  static const json error{
      {"code", "module_persist_failed"},
      {"message",
       "the engine could not write the module to its data dir; this attach works now but will NOT survive an "
       "engine restart — fix the engine host's disk/permissions and re-attach (details in the engine log)"}};
  return error;
}

struct ReplyAnswer {
  Response operator()(const ScriptModuleSet& r) const {
    json out{{"status", "attached"},
             {"node", r.script},
             {"wasm_sha256", r.wasm_sha256},
             {"durable", !r.persist_error.has_value()}};
    if (r.persist_error) out["durability_error"] = durability_error();
    return json_answer(status::ok, out);
  }
  Response operator()(const ScriptRunStarted& r) const {
    return json_answer(status::accepted,
                       json{{"status", "running"}, {"node", r.script}, {"corr", r.corr}, {"seq", r.seq}});
  }
  Response operator()(const ScriptResultReady& r) const {
    return json_answer(
        status::ok,
        json{{"node", r.script}, {"ok", r.ok}, {"output", r.output}, {"fuel_used", r.fuel_used}, {"seq", r.seq}});
  }
  Response operator()(const ScriptNotFound& r) const { return error_answer(status::not_found, r.message); }
  Response operator()(const ScriptRejected& r) const { return error_answer(status::unprocessable_entity, r.message); }
  Response operator()(const ScriptForbidden& r) const { return error_answer(status::forbidden, r.message); }
};

Response invalid_json(const std::string& message) {
  return error_answer(status::bad_request, "invalid JSON body: " + message);
}

// The last value of a string member of a top-level object (a repeated member
// keeps its last value, as a generic reader would); none otherwise.
std::optional<std::string> text_member(core::JNode& root, std::string_view name) {
  std::optional<std::string> found;
  if (root.kind != core::JNode::Kind::Object) return found;
  for (auto& member : root.members) {
    if (member.key != name) continue;
    if (member.value.kind == core::JNode::Kind::String) {
      found = std::move(member.value.text);
    } else {
      found.reset();
    }
  }
  return found;
}

asio::awaitable<Response> script_via_api(ApiStatePtr state, Request req, ScriptAction action) {
  if (!state->api || !state->api->scripts) co_return error_answer(status::not_found, "script API not enabled");
  const ApiContext& api = *state->api;
  const AccessRequest access = access_of(api, req);
  if (!is_authenticated(access)) co_return error_answer(status::unauthorized, "unauthorized");
  if (auto refused = deny_unready_route(access, kRoute)) co_return answer_of(*refused);

  std::optional<std::string> caller;
  if (auto who = resolve_caller(access); who && who->kind == principals::PrincipalKind::kAgent) caller = who->name;
  const auto token = principals::bearer_token(access.headers.authorization);
  const bool privileged = token && principals::bearer_is_api_key(*token, api.api_key);

  std::string id(req.param("id").value_or(""));
  if (base::utf8_trim(id).empty()) co_return error_answer(status::bad_request, "script id or name is required");

  auto wrap = [&](base::ReplySender<ScriptReply> reply) {
    return ApiScriptRequest{std::move(action), std::move(id), std::move(caller), std::move(reply), privileged};
  };
  auto waiting = await_engine_reply<ScriptReply>(*state, api.scripts->requests, wrap, "script inbox unavailable");
  auto got = co_await std::move(waiting);
  if (auto* answer = std::get_if<Response>(&got)) co_return std::move(*answer);
  co_return std::visit(ReplyAnswer{}, std::get<ScriptReply>(got));
}

asio::awaitable<Response> handle_post_script_module(ApiStatePtr state, Request req) {
  auto parsed = core::parse_json_text(req.body);
  if (!parsed) co_return invalid_json(parsed.error());
  auto wasm = text_member(*parsed, "wasm_b64").value_or("");
  if (base::utf8_trim(wasm).empty()) co_return error_answer(status::bad_request, "wasm_b64 is required");
  ScriptAction action = ScriptSetModule{std::move(wasm)};
  auto answering = script_via_api(std::move(state), std::move(req), std::move(action));
  co_return co_await std::move(answering);
}

asio::awaitable<Response> handle_post_script_run(ApiStatePtr state, Request req) {
  std::string input;
  if (!req.body.empty()) {
    auto parsed = core::parse_json_text(req.body);
    if (!parsed) co_return invalid_json(parsed.error());
    input = text_member(*parsed, "input").value_or("");
  }
  ScriptAction action = ScriptRun{std::move(input)};
  auto answering = script_via_api(std::move(state), std::move(req), std::move(action));
  co_return co_await std::move(answering);
}

asio::awaitable<Response> handle_get_script_result(ApiStatePtr state, Request req) {
  ScriptAction action = ScriptResultQuery{};
  auto answering = script_via_api(std::move(state), std::move(req), std::move(action));
  co_return co_await std::move(answering);
}

}  // namespace

std::vector<RouteRow> script_routes(const ApiStatePtr& state) {
  auto bind = [state](asio::awaitable<Response> (*fn)(ApiStatePtr, Request)) {
    return [state, fn](Request req) { return fn(state, std::move(req)); };
  };
  return {{"POST", "/api/v1/script/:id/module", bind(handle_post_script_module)},
          {"POST", "/api/v1/script/:id/run", bind(handle_post_script_run)},
          {"GET", "/api/v1/script/:id/result", bind(handle_get_script_result)}};
}

}  // namespace vumo::runtime::api
