// POST /api/v1/place: a new agent or data-side node on the board, under the
// caller's token budget. An agent placing an agent becomes its parent; the
// body's own "parent" only ever attributes, it never picks whose budget pays.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "board_route_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/types.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/board_requests.hpp"

namespace vumo::runtime::api::board_detail {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

struct DataSideKind {
  std::string_view word;
  PlaceKind kind;
};
constexpr std::array<DataSideKind, 5> kDataSideKinds = {{{"context", PlaceKind::Context},
                                                         {"table", PlaceKind::Table},
                                                         {"script", PlaceKind::Script},
                                                         {"graph", PlaceKind::Graph},
                                                         {"endpoint", PlaceKind::Endpoint}}};

// The data-side kind the body names (trimmed, exact case), or none: an agent.
const DataSideKind* data_side_kind(const std::optional<std::string>& node_kind) {
  if (!node_kind) return nullptr;
  const std::string_view word = base::utf8_trim(*node_kind);
  auto it = std::find_if(kDataSideKinds.begin(), kDataSideKinds.end(),
                         [word](const DataSideKind& k) { return k.word == word; });
  return it == kDataSideKinds.end() ? nullptr : &*it;
}

Response rejected(status code, std::string reason) {
  return json_answer(code, json{{"status", "rejected"}, {"reason", std::move(reason)}});
}

asio::awaitable<Response> send_place(const ApiServerState& state, ApiPlaceRequest request, bool agent) {
  auto wrap = [&request](base::ReplySender<ApiPlaceReply> reply) {
    request.reply = std::move(reply);
    return std::move(request);
  };
  auto waiting = await_engine_reply<ApiPlaceReply>(state, state.api->board->place, wrap, "place inbox unavailable");
  auto got = co_await std::move(waiting);
  if (auto* refused = std::get_if<Response>(&got)) co_return std::move(*refused);
  const auto& outcome = std::get<ApiPlaceReply>(got).outcome;
  if (const auto* placed = std::get_if<ApiPlaceReply::Placed>(&outcome)) {
    json out{{"status", "placed"}, {"id", placed->id}, {"slug", placed->slug}, {"gx", placed->gx}, {"gy", placed->gy}};
    if (agent) out["budget"] = placed->budget;
    co_return json_answer(status::ok, out);
  }
  const auto& refused = std::get<ApiPlaceReply::Refused>(outcome);
  co_return rejected(engine_status(refused.status), refused.message);
}

// A context, table, script, graph or endpoint: named, at an explicit cell.
asio::awaitable<Response> place_data_side(const ApiServerState& state, PlaceHttpReq body, const DataSideKind& kind,
                                          std::optional<std::string> caller) {
  if (base::utf8_trim(body.name).empty()) {
    co_return error_answer(status::bad_request, fmt::format("name is required for a {} node", kind.word));
  }
  if (!body.gx || !body.gy) {
    co_return error_answer(status::bad_request, fmt::format("gx and gy are both required for a {} node", kind.word));
  }
  ApiPlaceRequest request;
  request.kind = kind.kind;
  request.name = std::move(body.name);
  request.runtime = protocol::AgentKind::Cloud;
  request.cell = GridCell{*body.gx, *body.gy};
  request.query = std::move(body.query);
  request.parent = std::move(caller);
  auto sending = send_place(state, std::move(request), false);
  co_return co_await std::move(sending);
}

asio::awaitable<Response> place_agent(const ApiServerState& state, const AccessRequest& access, PlaceHttpReq body,
                                      CallerBudget budget) {
  const bool cloud = body.runtime == "cloud";
  if (!cloud && body.runtime != "tui") {
    co_return error_answer(status::bad_request, R"(runtime is required for an agent and must be "tui" or "cloud")");
  }
  if (base::utf8_trim(body.name).empty() || base::utf8_trim(body.prompt).empty()) {
    co_return error_answer(status::bad_request, "name and prompt are required");
  }
  if (body.parent && !body.parent->empty() && budget.caller && *body.parent != *budget.caller) {
    access.write_line(fmt::format("[VUMO] place: body parent '{}' is attribution-only; proven caller '{}' wins",
                                  log_safe(*body.parent), log_safe(*budget.caller)));
  }
  if (body.gx.has_value() != body.gy.has_value()) {
    co_return error_answer(status::bad_request, "gx and gy must be given together");
  }
  if (cloud && budget.limited && body.budget && *body.budget > budget.tokens) {
    co_return rejected(status::unprocessable_entity,
                       fmt::format("requested budget {} exceeds parent remaining {}", *body.budget, budget.tokens));
  }
  // A signed-in user never hands out more than its own limit, whatever the
  // kind of agent; other callers' budgets are the engine's to enforce.
  std::optional<uint64_t> send_budget = body.budget;
  const auto caller = resolve_caller(access);
  if (budget.caller && caller && caller->kind == principals::PrincipalKind::kUser) {
    send_budget = body.budget ? std::min(*body.budget, budget.tokens) : budget.tokens;
  }

  ApiPlaceRequest request;
  request.kind = PlaceKind::Agent;
  request.name = std::move(body.name);
  request.prompt = std::move(body.prompt);
  request.runtime = cloud ? protocol::AgentKind::Cloud : protocol::AgentKind::Tui;
  request.projects = std::move(body.projects);
  if (body.gx) request.cell = GridCell{*body.gx, *body.gy};
  request.budget = send_budget;
  request.parent = std::move(budget.caller);
  request.near_self = body.near_self || !request.cell;
  auto sending = send_place(state, std::move(request), true);
  co_return co_await std::move(sending);
}

asio::awaitable<Response> handle_post_place(ApiStatePtr state, Request req) {
  if (!state->api || !state->api->board) co_return error_answer(status::not_found, "place API not enabled");
  const AccessRequest access = logged_access_of(*state, req);
  auto budget = caller_budget(access);
  if (!budget) co_return error_answer(status::unauthorized, "unauthorized");
  auto body = read_body_record<PlaceHttpReq>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  if (auto bad = core::node_name_fault("name", body->name)) co_return error_answer(status::bad_request, *bad);
  if (const DataSideKind* kind = data_side_kind(body->node_kind)) {
    auto placing = place_data_side(*state, std::move(*body), *kind, std::move(budget->caller));
    co_return co_await std::move(placing);
  }
  auto placing = place_agent(*state, access, std::move(*body), std::move(*budget));
  co_return co_await std::move(placing);
}

}  // namespace

std::vector<RouteRow> placement_rows(const ApiStatePtr& state) {
  return {{"POST", "/api/v1/place", [state](Request req) { return handle_post_place(state, std::move(req)); }}};
}

}  // namespace vumo::runtime::api::board_detail
