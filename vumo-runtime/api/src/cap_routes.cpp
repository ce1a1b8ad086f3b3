#include "vumo/runtime/api/cap_routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "route_support.hpp"
#include "rpc_call.hpp"
#include "vumo/http/event_stream.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/principals/principal_records.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

namespace {

using StatePtr = std::shared_ptr<const ApiServerState>;

// The registry hands events to a plain channel that cannot wake the server's
// thread, so each stream's relay looks at it this often.
constexpr auto kStreamRelayInterval = std::chrono::milliseconds(50);

bool visible_ascii_or_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// "User", "Agent" or "Service", as the refresh line names kinds.
std::string_view kind_title(principals::PrincipalKind kind) {
  switch (kind) {
    case principals::PrincipalKind::kUser:
      return "User";
    case principals::PrincipalKind::kAgent:
      return "Agent";
    case principals::PrincipalKind::kService:
      return "Service";
  }
  return "User";
}

// ---- POST /api/v1/cap/token and /api/v1/cap/refresh ------------------------------------------

asio::awaitable<Response> handle_post_cap_token(StatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "API not enabled");
  auto& api = *state->api;
  auto bearer = principals::bearer_token(req.header("authorization"));
  if (!bearer || !principals::bearer_is_api_key(*bearer, api.api_key))
    co_return error_answer(status::unauthorized, "unauthorized");
  auto body = read_body_record<CapTokenBody>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());

  auto agents = api.agents->read();
  auto found = std::find_if(agents->begin(), agents->end(), [&](const AgentInfo& a) { return a.id == body->agent; });
  if (found == agents->end()) {
    found = std::find_if(agents->begin(), agents->end(), [&](const AgentInfo& a) { return a.name == body->agent; });
  }
  if (found == agents->end()) {
    co_return error_answer(status::not_found, fmt::format("no agent node '{}'", body->agent));
  }
  const std::string agent_id = found->id;
  const std::string name = found->name;

  principals::PrincipalRegistry* registry = api.principal_registry();
  const uint64_t epoch = registry ? registry->principal_epoch(agent_id) : 0;
  auto [token, previous] = api.caps.replace_cap_token(agent_id, epoch);
  if (registry) {
    // The replaced token must stop working on the session path too, or a
    // leaked one would live on for the rest of its 90 days.
    if (previous) registry->revoke_session(*previous);
    const principals::Principal principal{principals::PrincipalKind::kAgent, agent_id};
    principals::SessionRecord record =
        registry->register_session(principal, token, kCapSessionLifetimeMs, principals::runtime_now_ms());
    if (auto& store = api.principals->auth_store) {
      auto storing = store->persist_session(std::move(record));
      auto stored = co_await await_store(std::move(storing));
      if (!stored) {
        report_persist_failure(*state, "[VUMO] cap-token durable persist FAILED (in-memory only): " + stored.error());
      }
      if (previous) {
        auto deleting = store->delete_session(*previous);
        auto deleted = co_await await_store(std::move(deleting));
        if (!deleted) {
          report_persist_failure(*state,
                                 "[VUMO] cap-token: replaced token's stored session delete FAILED (it returns at "
                                 "restart): " +
                                     deleted.error());
        }
      }
    }
  }
  co_return json_answer(status::ok, json{{"agent_id", agent_id}, {"name", name}, {"token", token}});
}

asio::awaitable<Response> handle_post_cap_refresh(StatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "API not enabled");
  principals::PrincipalRegistry* registry = state->api->principal_registry();
  if (!registry) co_return error_answer(status::service_unavailable, "auth unavailable (engine degraded)");
  auto bearer = principals::bearer_token(req.header("authorization"));
  if (!bearer || bearer->size() <= 4 || !bearer->starts_with("mint_")) {
    co_return error_answer(status::unauthorized, "unauthorized");
  }
  const uint64_t now = principals::runtime_now_ms();
  auto redeemed = registry->redeem_mint(*bearer, now);
  if (!redeemed) co_return error_answer(status::unauthorized, "unauthorized");
  const principals::SessionRecord& session = redeemed->second;
  const auto kind = kind_title(session.kind);
  state->log.write(
      base::LogLevel::Info,
      fmt::format("[VUMO] AUTH refresh: minted access token for principal={} kind={}", session.principal_id, kind));
  sink::Fields fields;
  fields.detail = fmt::format("AUTH refresh: minted access token kind={}", kind);
  fields.agent_id = session.principal_id;
  sink::sink_emit(sink::Severity::Info, sink::EventCode::RuntimeAuthRefreshed, std::move(fields));
  const uint64_t expires_in = session.expires_ms > now ? session.expires_ms - now : 0;
  co_return json_answer(status::ok, json{{"access_token", redeemed->first}, {"expires_in_ms", expires_in}});
}

// ---- POST /cap/v1/rpc ------------------------------------------------------------------------

const json* member(const json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& params, std::string_view name) {
  const json* v = member(params, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

int64_t int64_or_zero(const json& params, std::string_view name) {
  const json* v = member(params, name);
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    auto n = v->get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return 0;
}

principals::UsageReport parse_usage_params(const json& params) {
  principals::UsageReport report;
  report.model = text_member(params, "model").value_or("");
  report.input_tokens = int64_or_zero(params, "input_tokens");
  report.output_tokens = int64_or_zero(params, "output_tokens");
  report.cache_read_tokens = int64_or_zero(params, "cache_read_tokens");
  report.cache_write_tokens = int64_or_zero(params, "cache_write_tokens");
  report.duration_ms = int64_or_zero(params, "duration_ms");
  const json* cost = member(params, "cost_usd");
  report.cost_usd = cost && cost->is_number() ? cost->get<double>() : 0.0;
  return report;
}

constexpr int64_t kUnauthorizedCode = -32001;
constexpr int64_t kInvalidParamsCode = -32602;
constexpr int64_t kUnknownMethodCode = -32601;

// Registers the bearer as the agent's stored session when the store no
// longer has it: after a restart the token's session was only in memory.
asio::awaitable<void> rebind_agent_session(StatePtr state, std::string caller, std::string token) {
  auto& api = *state->api;
  principals::PrincipalRegistry* registry = api.principal_registry();
  if (!registry || !api.principals->auth_store) co_return;
  auto& store = api.principals->auth_store;
  const uint64_t now = principals::runtime_now_ms();
  auto asking = store->session_exists(principals::sha256_hex(token));
  auto exists = co_await await_store(std::move(asking));
  if (!exists || *exists) co_return;  // a failed query is left alone: the next hello asks again
  const principals::Principal principal{principals::PrincipalKind::kAgent, caller};
  principals::SessionRecord record = registry->register_session(principal, token, kCapSessionLifetimeMs, now);
  auto storing = store->persist_session(std::move(record));
  auto stored = co_await await_store(std::move(storing));
  if (!stored) {
    report_persist_failure(
        *state, fmt::format("[VUMO] reconnect re-bind: persist failed for agent '{}': {}", caller, stored.error()));
  }
}

asio::awaitable<json> session_hello(StatePtr state, const json& id, const json& params, std::string caller,
                                    std::string bearer) {
  if (auto token = text_member(params, "token"); token && *token != bearer) {
    co_return rpc_error(id, kInvalidParamsCode, "token mismatch");
  }
  const std::string agent_id = text_member(params, "agent_id").value_or(caller);
  std::vector<std::string> caps;
  if (const json* runtime = member(params, "runtime")) {
    if (const json* list = member(*runtime, "caps"); list && list->is_array()) {
      for (const auto& c : *list) {
        if (c.is_string()) caps.push_back(c.get<std::string>());
      }
    }
  }
  auto opened = state->api->caps.open_agent_session(bearer, agent_id, std::move(caps));
  if (!opened) co_return rpc_error(id, kUnauthorizedCode, opened.error());
  auto rebinding = rebind_agent_session(state, std::move(caller), std::move(bearer));
  co_await std::move(rebinding);
  co_return rpc_result(id, json{{"agent_id", opened->second},
                                {"capabilities_revision", 0},
                                {"config", json::object()},
                                {"session_id", opened->first}});
}

// Every method but session.hello: a registry report answered at once.
json dispatch_report(principals::CapRegistry& caps, const json& id, const std::string& method, const json& params,
                     const std::string& agent) {
  const json ok = json{{"ok", true}};
  if (method == "agent.emit") {
    auto channel = text_member(params, "channel");
    if (!channel) return rpc_error(id, kInvalidParamsCode, "missing 'channel'");
    const json* payload = member(params, "payload");
    caps.record_agent_emit(agent, principals::AgentEmit{std::move(*channel), payload ? *payload : json(nullptr)});
    return rpc_result(id, ok);
  }
  if (method == "agent.usage") {
    caps.record_agent_usage(agent, parse_usage_params(params));
    return rpc_result(id, ok);
  }
  if (method == "agent.status") {
    auto state = text_member(params, "state");
    if (!state) return rpc_error(id, kInvalidParamsCode, "missing 'state'");
    caps.record_agent_status(agent, principals::ReportedStatus{std::move(*state), text_member(params, "detail")});
    return rpc_result(id, ok);
  }
  if (method == "agent.stream") {
    const size_t accepted = caps.append_stream_events(agent, params);
    return rpc_result(id, json{{"accepted", accepted}, {"ok", true}});
  }
  if (method == "agent.compact_result") {
    auto summary = text_member(params, "summary");
    const std::string_view trimmed = summary ? trim_space(*summary) : std::string_view();
    if (trimmed.empty()) return rpc_error(id, kInvalidParamsCode, "missing 'summary'");
    caps.record_compact_result(agent, std::string(trimmed));
    return rpc_result(id, ok);
  }
  if (method == "mailbox.ack") {
    auto message_id = text_member(params, "message_id");
    if (!message_id) return rpc_error(id, kInvalidParamsCode, "missing 'message_id'");
    caps.record_mailbox_ack(agent, *message_id);
    return rpc_result(id, ok);
  }
  return rpc_error(id, kUnknownMethodCode, fmt::format("unknown method '{}'", method));
}

// Type "application" with subtype "json" or a "+json" suffix, any case.
bool is_json_content_type(std::optional<std::string_view> header) {
  if (!header) return false;
  std::string type(trim_space(header->substr(0, header->find(';'))));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!type.starts_with("application/")) return false;
  const std::string_view subtype = std::string_view(type).substr(12);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

struct RpcCaller {
  std::string name;  // the agent id the reports are filed under
  std::string bearer;
};

// The caller the bearer names, or the message of the 401 that refuses it.
std::variant<RpcCaller, std::string_view> rpc_caller(ApiContext& api, const Request& req) {
  auto bearer = principals::bearer_token(req.header("authorization"));
  if (!bearer) return std::string_view("missing bearer token");
  auto caller =
      principals::resolve_cap_caller(api.caps, api.principal_registry(), *bearer, principals::runtime_now_ms());
  if (!caller) return std::string_view("unauthorized token");
  return RpcCaller{std::move(*caller), std::move(*bearer)};
}

asio::awaitable<json> answer_call(StatePtr state, RpcCaller caller, const RpcCall& call) {
  if (call.method == "session.hello") {
    auto hello = session_hello(state, call.id, call.params, std::move(caller.name), std::move(caller.bearer));
    co_return co_await std::move(hello);
  }
  co_return dispatch_report(state->api->caps, call.id, call.method, call.params, caller.name);
}

// The bearer is judged before the body: a caller without a valid one learns
// nothing about its body but a 401 envelope, which echoes the request's id
// when the body gives one. A body that is no call is then answered with its
// error object, as JSON-RPC answers over HTTP go: 200, the error in the body.
// A notification has its effect and is answered by its status alone.
asio::awaitable<Response> handle_cap_rpc(StatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "CAP not enabled");
  auto read = read_rpc_call(req.body);
  auto caller = rpc_caller(*state->api, req);
  if (auto* refused = std::get_if<std::string_view>(&caller)) {
    const auto* call = std::get_if<RpcCall>(&read);
    const json id = call ? call->id : std::get<json>(read).value("id", json());
    co_return json_answer(status::unauthorized, rpc_error(id, kUnauthorizedCode, *refused));
  }
  if (!is_json_content_type(req.header("content-type"))) {
    co_return http::text_response(status::unsupported_media_type,
                                  "Expected request with `Content-Type: application/json`");
  }
  if (auto* refused = std::get_if<json>(&read)) co_return json_answer(status::ok, *refused);
  const RpcCall& call = std::get<RpcCall>(read);
  auto answering = answer_call(state, std::get<RpcCaller>(std::move(caller)), call);
  json answer = co_await std::move(answering);
  if (call.notification) co_return http::empty_response(status::no_content);
  co_return json_answer(status::ok, answer);
}

// ---- GET /cap/v1/events ----------------------------------------------------------------------

http::SseEvent to_sse_event(const principals::CapEvent& event) {
  return http::SseEvent{std::to_string(event.seq), event.event, event_data_text(event.data)};
}

// Carries the registry's events into the response until the response ends
// (the client left, fell more than the cap behind, or the server stops); the
// guard then unhooks the stream.
asio::awaitable<void> relay_cap_events([[maybe_unused]] EventStreamGuard guard,
                                       base::Receiver<principals::CapEvent> events, http::EventStreamSender out) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    for (const principals::CapEvent& event : events.drain()) {
      if (!out.send(to_sse_event(event))) co_return;
    }
    if (out.closed()) co_return;
    timer.expires_after(kStreamRelayInterval);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

asio::awaitable<Response> handle_cap_events(StatePtr state, CapRoutesOptions options, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "CAP not enabled");
  auto& api = *state->api;
  auto bearer = principals::bearer_token(req.header("authorization"));
  if (!bearer) co_return error_answer(status::unauthorized, "missing bearer token");
  auto agent =
      principals::resolve_cap_caller(api.caps, api.principal_registry(), *bearer, principals::runtime_now_ms());
  if (!agent) co_return error_answer(status::unauthorized, "unauthorized token");
  const auto last_event_id = parse_last_event_id(req.header("last-event-id"));

  auto [tx, rx] = base::make_channel<principals::CapEvent>();
  base::Sender<principals::CapEvent> ping_tx = tx;
  const principals::EventStreamId stream = api.caps.subscribe_events(*agent, std::move(tx), last_event_id);
  auto [out, body] = http::make_event_stream(options.pending_cap);
  auto executor = co_await asio::this_coro::executor;
  auto pings = run_event_stream_keepalive(api.caps, *agent, std::move(ping_tx), options.ping_interval);
  asio::co_spawn(executor, std::move(pings), asio::detached);
  EventStreamGuard guard(api.caps, *agent, stream);
  auto relay = relay_cap_events(std::move(guard), std::move(rx), std::move(out));
  asio::co_spawn(executor, std::move(relay), asio::detached);
  co_return http::event_stream_response(std::move(body), options.keep_alive, "keep-alive");
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------------

std::optional<uint64_t> parse_last_event_id(std::optional<std::string_view> header) {
  if (!header || !visible_ascii_or_tab(*header)) return std::nullopt;
  std::string_view digits = trim_space(*header);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::string event_data_text(const json& data) {
  // Invalid UTF-8 is replaced first, so every E2 80 A8/A9 and C2 85 below is
  // the whole character and lies inside a JSON string.
  const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xA8 || last == 0xA9) {
        out += last == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
    }
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\u0085";
      i += 1;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

CapRoutes make_cap_routes(StatePtr state, CapRoutesOptions options) {
  CapRoutes routes;
  routes.token = [state](Request req) { return handle_post_cap_token(state, std::move(req)); };
  routes.refresh = [state](Request req) { return handle_post_cap_refresh(state, std::move(req)); };
  routes.rpc = [state](Request req) { return handle_cap_rpc(state, std::move(req)); };
  routes.events = [state, options](Request req) { return handle_cap_events(state, options, std::move(req)); };
  return routes;
}

}  // namespace vumo::runtime::api
