// POST /api/v1/prompt and GET /api/v1/prompt/:prompt_id/state: the HTTP
// entry of a prompt. Neither touches the board; both hand a record to the
// engine's drains and wait for its one-shot answer.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "route_groups.hpp"
#include "route_support.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/request_access.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

namespace {

constexpr std::string_view kNotEnabled = "prompt API not enabled";
constexpr std::string_view kInboxGone = "prompt inbox unavailable";

// The header counts only when every byte is a tab or visible ASCII.
std::string body_source(const Request& req) {
  auto value = req.header("x-vumo-body-source");
  if (!value) return "unset";
  const bool readable =
      std::all_of(value->begin(), value->end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
  return readable ? std::string(*value) : std::string("unset");
}

asio::awaitable<Response> handle_post_prompt(ApiStatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, kNotEnabled);
  const ApiContext& api = *state->api;
  const AccessRequest access = access_of(api, req);
  if (!is_authenticated(access)) co_return error_answer(status::unauthorized, "unauthorized");
  auto body = read_body_record<PromptApiBody>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  const AgentIdentity who = api_identity_check(access);
  if (who.rejected()) co_return error_answer(status::forbidden, "agent identity mismatch");
  // An agent's token, or the admin key naming an agent, makes the prompt the
  // agent's: routed strictly, along its Comms wires. A user's session speaks
  // for no agent, so its prompt goes out under the body's `from`.
  std::optional<std::string> agent = who.label();
  if (who.proven()) {
    auto caller = resolve_caller(access);
    if (!caller || caller->kind != principals::PrincipalKind::kAgent) agent.reset();
  }
  if (agent) {
    state->log.write(base::LogLevel::Info,
                     fmt::format("[VUMO] prompt-body-source agent={} source={}", *agent, body_source(req)));
  }
  if (!api.prompts) co_return error_answer(status::service_unavailable, kInboxGone);

  auto wrap = [&](base::ReplySender<wires::ApiPromptReply> reply) {
    return wires::ApiPromptRequest{std::move(body->from), std::move(body->to), std::move(body->content),
                                   std::move(agent), std::move(reply)};
  };
  auto waiting = await_engine_reply<wires::ApiPromptReply>(*state, api.prompts->prompts, wrap, kInboxGone);
  auto got = co_await std::move(waiting);
  if (auto* refusal = std::get_if<Response>(&got)) co_return std::move(*refusal);
  const auto& reply = std::get<wires::ApiPromptReply>(got);
  if (const auto* rejected = std::get_if<wires::PromptRejected>(&reply)) {
    // A full hold is no fault of the prompt: the same one may pass later.
    if (rejected->held_full) {
      co_return json_answer(status::service_unavailable,
                            json{{"code", "held.full"}, {"reason", rejected->reason}, {"status", "rejected"}});
    }
    co_return json_answer(status::unprocessable_entity, json{{"reason", rejected->reason}, {"status", "rejected"}});
  }
  co_return json_answer(status::accepted,
                        json{{"prompt_id", std::get<wires::PromptQueued>(reply).prompt_id}, {"status", "queued"}});
}

json state_answer(std::string prompt_id, const wires::PromptState& state) {
  json out{{"prompt_id", std::move(prompt_id)}, {"state", wires::prompt_state_word(state)}};
  if (const auto* thinking = std::get_if<wires::PromptRecipientThinking>(&state)) {
    out["last_progress_ms"] = thinking->last_progress_ms;
    out["thinking_for_ms"] = thinking->thinking_for_ms;
  } else if (const auto* failed = std::get_if<wires::PromptFailed>(&state)) {
    out["code"] = failed->code;
  }
  return out;
}

asio::awaitable<Response> handle_get_prompt_state(ApiStatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, kNotEnabled);
  const ApiContext& api = *state->api;
  if (!is_authenticated(access_of(api, req))) co_return error_answer(status::unauthorized, "unauthorized");
  if (!api.prompts) co_return error_answer(status::service_unavailable, kInboxGone);
  const std::string prompt_id(req.param("prompt_id").value_or(""));
  auto wrap = [&](base::ReplySender<wires::PromptState> reply) {
    return wires::ApiStateQuery{prompt_id, std::move(reply)};
  };
  auto waiting = await_engine_reply<wires::PromptState>(*state, api.prompts->states, wrap, kInboxGone);
  auto got = co_await std::move(waiting);
  if (auto* refusal = std::get_if<Response>(&got)) co_return std::move(*refusal);
  co_return json_answer(status::ok, state_answer(prompt_id, std::get<wires::PromptState>(got)));
}

}  // namespace

std::vector<RouteRow> prompt_routes(const ApiStatePtr& state) {
  return {
      {"POST", "/api/v1/prompt", [state](Request req) { return handle_post_prompt(state, std::move(req)); }},
      {"GET", "/api/v1/prompt/:prompt_id/state",
       [state](Request req) { return handle_get_prompt_state(state, std::move(req)); }},
  };
}

}  // namespace vumo::runtime::api
