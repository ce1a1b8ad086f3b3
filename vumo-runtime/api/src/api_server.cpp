#include "vumo/runtime/api/api_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/net/link_token.hpp"
#include "vumo/netlink/connect_token.hpp"
#include "vumo/runtime/api/account_routes.hpp"
#include "vumo/runtime/api/cap_routes.hpp"
#include "vumo/runtime/api/health.hpp"
#include "vumo/runtime/api/request_access.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "route_groups.hpp"
#include "route_support.hpp"

namespace vumo::runtime::api {

using StatePtr = ApiStatePtr;

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

// ---- answers ------------------------------------------------------------------------------

Response json_answer(status code, const json& body) {
  // nlohmann's json keeps object members sorted by name; invalid UTF-8 is
  // replaced rather than thrown on.
  return http::json_response(code, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

Response error_answer(status code, std::string_view text) { return json_answer(code, json{{"error", text}}); }

Response incident_answer(const ApiServerState& state, status code, sink::EventCode event, std::string_view route,
                         std::string_view public_text, std::string_view detail) {
  uint8_t bytes[8];
  base::fill_random(bytes);  // stops the process when the kernel has no entropy to give
  const std::string incident = "inc_" + base::to_hex(bytes);
  const auto code_name = sink::event_code_text(event);
  const auto status_number = static_cast<unsigned>(code);
  state.log.write(base::LogLevel::Error, fmt::format("[VUMO] {} incident={} route={} status={}: {}", code_name,
                                                     incident, route, status_number, detail));
  sink::Fields fields;
  fields.detail = std::string(detail);
  fields.http_route = std::string(route);
  fields.http_status = static_cast<uint16_t>(status_number);
  fields.incident = incident;
  sink::sink_emit(sink::Severity::Error, event, std::move(fields));
  return json_answer(code, json{{"error", public_text}, {"code", code_name}, {"incident", incident}});
}

asio::awaitable<std::optional<Response>> await_board_ready(const ApiServerState& state) {
  if (!state.readiness || state.readiness->stage() == EngineStage::kReady) co_return std::nullopt;
  const auto deadline = http::deadline_after(state.reply_timeout);
  // Named, not a temporary of the awaited expression (GCC 12 can destroy one twice).
  auto waiting = http::await_reply(state.readiness->when_ready(), deadline, http::AtServerStop::kEnd);
  auto got = co_await std::move(waiting);
  if (got.status == base::ReplyStatus::kValue) co_return std::nullopt;
  if (got.server_stopping) co_return error_answer(status::service_unavailable, kShuttingDownText);
  const bool replaying = state.readiness->stage() == EngineStage::kReplaying;
  Response busy =
      error_answer(status::service_unavailable, replaying ? "engine is replaying its chain" : "engine is starting");
  busy.headers.set(boost::beast::http::field::retry_after, "1");
  co_return busy;
}

namespace {

uint64_t now_ms() { return principals::runtime_now_ms(); }

// The exposition format's own type: scrapers read its version from it.
constexpr const char* kPrometheusTextType = "text/plain; version=0.0.4; charset=utf-8";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// ---- health, metrics, caller and connect-info ----------------------------------------------

asio::awaitable<Response> handle_get_healthz(StatePtr state) {
  const EngineStage stage = state->readiness ? state->readiness->stage() : EngineStage::kReady;
  const status code = stage == EngineStage::kReady ? status::ok : status::service_unavailable;
  // A store that refuses writes leaves the engine up and reading: still
  // 200, so that a supervisor does not restart it for a full disk, but
  // not "ok", so that whoever reads the text sees why writes fail.
  if (stage == EngineStage::kReady && state->api) {
    if (auto problem = store_write_problem(*state->api)) {
      co_return http::text_response(status::ok, std::string(store_health_text(*problem)));
    }
  }
  co_return http::text_response(code, std::string(health_text(stage)));
}

asio::awaitable<Response> handle_get_healthz_id(StatePtr) { co_return http::text_response(status::ok, boot_id()); }

asio::awaitable<Response> handle_get_metrics(StatePtr state, Request req) {
  if (!state->api) co_return http::text_response(status::not_found, "api not enabled\n");
  if (auto refused = metrics_gate(access_of(*state, req))) {
    co_return http::text_response(static_cast<status>(refused->status), refused->text + "\n");
  }
  Response answer = http::text_response(status::ok, render_metrics_text("vumo-engine", *state->api->es_watch));
  answer.headers.set(boost::beast::http::field::content_type, kPrometheusTextType);
  co_return answer;
}

void add_agent_members(json& out, const ApiContext& api, const std::string& agent_id) {
  auto agents = api.agents->read();
  auto it = std::find_if(agents->begin(), agents->end(), [&](const AgentInfo& a) { return a.id == agent_id; });
  if (it != agents->end()) {
    const std::string runtime_kind = lower_ascii(it->kind);
    out["name"] = it->name;
    out["runtime"] = runtime_kind;
    out["status"] = lower_ascii(it->status);
    out["hosted"] = it->hosted;
    out["grid"] = json{{"gx", it->gx}, {"gy", it->gy}};
    if (it->slug) out["slug"] = *it->slug;
    if (it->model) out["model"] = *it->model;
    if (it->harness) out["harness"] = *it->harness;
    out["workspace"] =
        runtime_kind == "cloud" ? json{{"kind", "cloud"}, {"path", "/workspace"}} : json{{"kind", "local-host"}};
  }
  auto [spent, budget] = api.caps.budget_status(agent_id);
  out["budget"] = json{{"spent_tokens", spent}, {"budget_tokens", budget}, {"unlimited", budget == 0}};
}

asio::awaitable<Response> handle_get_me(StatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "prompt API not enabled");
  auto& api = *state->api;
  auto token = principals::bearer_token(req.header("authorization"));
  if (!token) co_return error_answer(status::unauthorized, "unauthorized");
  std::optional<principals::Principal> principal;
  bool local_source = false;
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kSession:
      if (auto* registry = api.principal_registry()) principal = registry->validate(*token, now_ms());
      break;
    case principals::CredentialKind::kCapability:
      if (auto caller = resolve_caller(access_of(*state, req))) {
        principal = principals::Principal{caller->kind, caller->name};
        local_source = true;
      }
      break;
    case principals::CredentialKind::kMintReference:
    case principals::CredentialKind::kEndpoint:
      break;
    case principals::CredentialKind::kAdminKey:
      if (principals::bearer_is_api_key(*token, api.api_key)) {
        co_return json_answer(status::ok, json{{"auth_source", "local"}, {"principal_kind", "operator"}});
      }
      break;
  }
  if (!principal) co_return error_answer(status::unauthorized, "unauthorized");
  json out{{"principal_kind", principals::principal_kind_word(principal->kind)}, {"id", principal->id}};
  if (local_source) out["auth_source"] = "local";
  if (principal->kind == principals::PrincipalKind::kAgent) add_agent_members(out, api, principal->id);
  co_return json_answer(status::ok, out);
}

asio::awaitable<Response> handle_get_connect_info(StatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "prompt API not enabled");
  auto& api = *state->api;
  auto token = principals::bearer_token(req.header("authorization"));
  std::optional<std::string> session;
  if (auto sess = principals::session_bearer(token)) {
    auto* registry = api.principal_registry();
    if (registry != nullptr && registry->validate(*sess, now_ms())) session = *sess;
  }
  const bool admin = !session && token && principals::bearer_is_api_key(*token, api.api_key);
  if (!session && !admin) co_return error_answer(status::unauthorized, "unauthorized");

  // The client gets a token sealed under the netcode key, never the key: its
  // client id is ours to assign, and a session's token carries the session
  // for the link to bind to. The links' own minting makes it, so it holds
  // what their acceptor checks.
  net::LinkTokenRequest request{.client_id = base::random_u64(), .lifetime_ms = kConnectTokenLifetimeMs};
  if (session) {
    if (session->size() > netlink::kUserDataBytes)
      co_return error_answer(status::unauthorized, "unauthorized");  // a session too long to carry
    request.user_data = *session;
  }
  auto sealed = net::mint_link_token(api.connect.netcode_key, request);
  if (!sealed) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "/api/v1/connect-info", "connect token unavailable", sealed.error());
  }
  co_return json_answer(status::ok, json{{"connect_token", base::base64_encode(*sealed)},
                                         {"protocol_id", net::kProtocolId},
                                         {"ws_url", api.connect.ws_url}});
}

}  // namespace

// ---- the route table -----------------------------------------------------------------------

base::Result<http::Router> build_api_routes(StatePtr state) {
  auto bare = [state](asio::awaitable<Response> (*fn)(StatePtr)) { return [state, fn](Request) { return fn(state); }; };
  auto with_request = [state](asio::awaitable<Response> (*fn)(StatePtr, Request)) {
    return [state, fn](Request req) { return fn(state, std::move(req)); };
  };
  // A quarter of the pool is kept for the owners of accounts under a flood,
  // and an eighth for addresses new to such an account.
  auto hashing = std::make_shared<HashPool>(HashPool::Options{.kept_for_known = 8, .kept_for_first = 4});
  auto accounts = make_account_routes(state, std::move(hashing));
  auto cap = make_cap_routes(state);

  std::vector<RouteRow> rows = {
      {"GET", "/healthz", bare(handle_get_healthz)},
      {"GET", "/healthz/id", bare(handle_get_healthz_id)},
      {"GET", "/api/v1/me", with_request(handle_get_me)},
      {"GET", "/metrics", with_request(handle_get_metrics)},
      {"GET", "/api/v1/connect-info", with_request(handle_get_connect_info)},
      {"POST", "/auth/signup", accounts.signup, accounts.body_options},
      {"POST", "/auth/login", accounts.login, accounts.body_options},
      {"POST", "/auth/logout", accounts.logout},
      {"GET", "/auth/whoami", accounts.whoami},
      {"POST", "/api/v1/cap/token", cap.token},
      {"POST", "/api/v1/cap/refresh", cap.refresh},
      {"POST", "/cap/v1/rpc", cap.rpc},
      {"GET", "/cap/v1/events", cap.events},
  };
  using Family = std::vector<RouteRow> (*)(const ApiStatePtr&);
  for (Family family : {prompt_routes, board_routes, data_routes, secret_routes, script_routes, relay_routes,
                        webhook_ingress_routes, sso_routes}) {
    auto more = family(state);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }

  http::Router router;
  for (const auto& row : rows) {
    auto added = row.method.empty() ? router.add_any(row.path, row.handler, row.options)
                                    : router.add(row.method, row.path, row.handler, row.options);
    if (!added) return base::Err("route {} {}: {}", row.method, row.path, added.error());
  }
  return router;
}

base::Result<std::shared_ptr<ApiServerHandle>> start_api_server(const net::SocketAddr& bind,
                                                                std::shared_ptr<ApiContext> api,
                                                                std::shared_ptr<EngineReadiness> readiness,
                                                                std::optional<CommsSettings> comms,
                                                                ApiServerOptions options) {
  auto state = std::make_shared<ApiServerState>();
  state->comms = std::move(comms);
  state->reply_timeout = options.reply_timeout;
  state->api = std::move(api);
  state->readiness = std::move(readiness);
  state->log = options.log;
  auto router = build_api_routes(state);
  if (!router) return base::Err(router.error());

  http::ServerOptions server_options;
  server_options.thread_name = kApiThreadName;
  server_options.read_timeout = options.read_timeout;
  server_options.write_timeout = options.write_timeout;
  server_options.max_connections = options.max_connections;
  server_options.max_connections_per_address = options.max_connections_per_address;
  server_options.threads = options.threads;
  server_options.stop_grace = options.stop_grace;
  server_options.log = options.log;
  auto server = http::Server::start(bind.to_string(), std::move(*router), std::move(server_options));
  if (!server) return base::Err(server.error());
  return std::make_shared<ApiServerHandle>(std::move(*server));
}

}  // namespace vumo::runtime::api
