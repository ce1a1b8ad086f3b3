// POST /api/v1/grant and /api/v1/revoke: a grant wire from a data node to
// its holder, drawn or removed by the engine through the wire channel. Only
// the admin key and agents use them, and an agent passes on only what it
// holds itself: to grant, a grant covering the scopes it gives; to revoke, a
// grant covering both the scopes it names and the grant it takes away, so a
// narrow holder cannot strip a wider grant by naming a narrow scope.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "board_route_support.hpp"
#include "vumo/base/utf8.hpp"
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

constexpr std::array<std::string_view, 7> kGrantableKinds = {"Tool",   "Table",   "Vault",  "Graph",
                                                             "Portal", "Context", "Dataset"};
constexpr std::array<std::string_view, 3> kHolderKinds = {"Agent", "Script", "Endpoint"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& kinds, std::string_view kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::optional<principals::ScopeGrant> grant_entry(const GrantsMap* grants, std::string_view a, std::string_view b) {
  if (!grants) return std::nullopt;
  auto it = grants->find(grant_pair(a, b));
  if (it == grants->end()) return std::nullopt;
  return it->second;
}

// The engine's answer to one wire request: the reply, or the answer to give
// instead. These routes name every failure to reach the engine alike.
asio::awaitable<std::variant<ApiWireReply, Response>> ask_wire(const ApiServerState& state, std::string from,
                                                               std::string to, std::optional<std::string> value,
                                                               bool unwire) {
  auto wrap = [&](base::ReplySender<ApiWireReply> reply) {
    return ApiWireRequest{from, to, value, std::move(reply), unwire, true};
  };
  auto waiting = await_engine_reply<ApiWireReply>(state, state.api->board->wire, wrap, "wire channel unavailable");
  auto got = co_await std::move(waiting);
  if (auto* failed = std::get_if<Response>(&got)) {
    co_return error_answer(failed->code, "wire channel unavailable");
  }
  if (std::holds_alternative<ApiWireReply::NotSaved>(std::get<ApiWireReply>(got).outcome))
    co_return error_answer(status::service_unavailable, wires::kChangeNotSaved);
  co_return std::move(got);
}

asio::awaitable<Response> revoke(const ApiServerState& state, const NodeInfo& node, const NodeInfo& holder) {
  // The wire may have been drawn either way round; the second request tries
  // the other direction.
  const json revoked{{"status", "revoked"}, {"node", node.id}, {"agent", holder.id}};
  for (const bool swapped : {false, true}) {
    auto asking = ask_wire(state, swapped ? holder.id : node.id, swapped ? node.id : holder.id, std::nullopt, true);
    auto got = co_await std::move(asking);
    if (auto* failed = std::get_if<Response>(&got)) co_return std::move(*failed);
    if (std::holds_alternative<ApiWireReply::Wired>(std::get<ApiWireReply>(got).outcome)) {
      co_return json_answer(status::ok, revoked);
    }
  }
  co_return json_answer(status::not_found, json{{"status", "nothing_to_revoke"}});
}

asio::awaitable<Response> grant(const ApiServerState& state, const NodeInfo& node, const NodeInfo& holder,
                                const principals::ScopeGrant& scopes, const GrantsMap* grants) {
  const json ids{{"node", node.id}, {"agent", holder.id}};
  if (auto existing = grant_entry(grants, node.id, holder.id); existing && *existing == scopes) {
    json out = ids;
    out["status"] = "already_granted";
    co_return json_answer(status::ok, out);
  }
  auto asking = ask_wire(state, node.id, holder.id, principals::scope_grant_text(scopes), false);
  auto got = co_await std::move(asking);
  if (auto* failed = std::get_if<Response>(&got)) co_return std::move(*failed);
  const auto& outcome = std::get<ApiWireReply>(got).outcome;
  if (std::holds_alternative<ApiWireReply::Wired>(outcome)) {
    json out = ids;
    out["status"] = "granted";
    co_return json_answer(status::ok, out);
  }
  if (const auto* unresolved = std::get_if<ApiWireReply::Unresolved>(&outcome)) {
    co_return json_answer(status::not_found, json{{"status", "unresolved"}, {"reason", unresolved->message}});
  }
  co_return json_answer(status::unprocessable_entity,
                        json{{"status", "rejected"}, {"reason", std::get<ApiWireReply::Rejected>(outcome).message}});
}

// Whether the calling agent holds what it passes on or takes away.
bool holds_enough(const GrantsMap* grants, const std::string& caller, const NodeInfo& node, const NodeInfo& holder,
                  const principals::ScopeGrant& scopes, bool revoking) {
  const auto held = grant_entry(grants, caller, node.id);
  if (!held || !principals::grant_covers(*held, scopes)) return false;
  if (!revoking) return true;
  const auto removed = grant_entry(grants, node.id, holder.id);
  return !removed || principals::grant_covers(*held, *removed);
}

asio::awaitable<Response> grant_via_api(ApiStatePtr state, Request req, bool revoking) {
  if (!state->api || !state->api->board) co_return error_answer(status::not_found, "grant API not enabled");
  const AccessRequest access = logged_access_of(*state, req);
  if (!is_authenticated(access)) co_return error_answer(status::unauthorized, "unauthorized");
  if (auto refused = deny_unready_route(access, "grant")) co_return answer_of(*refused);
  const auto caller = resolve_caller(access);

  auto body = read_body_record<GrantHttpReq>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  if (base::utf8_trim(body->node).empty() || base::utf8_trim(body->agent).empty()) {
    co_return error_answer(status::bad_request, "node and agent are required");
  }

  const auto nodes = state->api->nodes->read();
  const NodeInfo* node = find_node(*nodes, body->node);
  if (!node) co_return error_answer(status::bad_request, fmt::format("'{}' is not a grantable node", body->node));
  if (!one_of(kGrantableKinds, node->kind)) {
    co_return error_answer(
        status::bad_request,
        fmt::format("'{}' is not a grantable node (grant a context/table/vault/graph/tool)", body->node));
  }
  const NodeInfo* holder = find_node(*nodes, body->agent);
  if (!holder) co_return error_answer(status::bad_request, fmt::format("target '{}' is not an agent", body->agent));
  if (!one_of(kHolderKinds, holder->kind)) {
    co_return error_answer(
        status::bad_request,
        fmt::format("target '{}' cannot hold a grant (grant TO an agent, script or endpoint)", body->agent));
  }

  principals::ScopeGrant scopes = principals::ScopeGrant::All();
  if (body->perms && !base::utf8_trim(*body->perms).empty()) {
    auto parsed = principals::parse_perms(*body->perms);
    if (!parsed) {
      co_return json_answer(status::unprocessable_entity,
                            json{{"error", "bad perms: " + parsed.error().text()}, {"code", "grant.bad_perms"}});
    }
    scopes = *parsed;
  }

  std::shared_ptr<const GrantsMap> grants;
  if (state->api->data && state->api->data->grants) grants = state->api->data->grants->read();
  if (caller && !holds_enough(grants.get(), caller->name, *node, *holder, scopes, revoking)) {
    co_return error_answer(
        status::forbidden,
        fmt::format("you don't hold '{}' — you can only grant capabilities you're wired to", body->node));
  }

  if (revoking) {
    auto removing = revoke(*state, *node, *holder);
    co_return co_await std::move(removing);
  }
  auto drawing = grant(*state, *node, *holder, scopes, grants.get());
  co_return co_await std::move(drawing);
}

}  // namespace

std::vector<RouteRow> grant_rows(const ApiStatePtr& state) {
  return {
      {"POST", "/api/v1/grant", [state](Request req) { return grant_via_api(state, std::move(req), false); }},
      {"POST", "/api/v1/revoke", [state](Request req) { return grant_via_api(state, std::move(req), true); }},
  };
}

}  // namespace vumo::runtime::api::board_detail
