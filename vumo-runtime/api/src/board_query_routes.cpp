// The board's read-only routes. Nodes and agents come from the snapshots the
// engine publishes, wires and relations from the store; none of them waits
// for the engine's frame, only, right after a start, for the board to be
// whole (await_board_ready). An agent sees a board scoped to what it is wired to, a
// signed-in user or service sees no nodes or agents and only its own wires.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "board_route_support.hpp"

namespace vumo::runtime::api::board_detail {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

constexpr std::string_view kDataUnavailable = "data API unavailable (database failed to open — engine is degraded)";

// The data family's entry check: the store handle, or the answer.
base::Result<std::shared_ptr<DataStore>, Response> data_api_gate(const AccessRequest& access) {
  if (!access.api) return error_answer(status::not_found, "data API not enabled");
  if (!is_authenticated(access)) return error_answer(status::unauthorized, "unauthorized");
  if (!access.api->data || !access.api->data->store) {
    return error_answer(status::service_unavailable, with_store_cause(kDataUnavailable, *access.api));
  }
  return access.api->data->store;
}

WireInfo wire_info(WireRow row) {
  return WireInfo{std::move(row.from_id), std::move(row.to_id), std::move(row.kind), std::move(row.value),
                  std::move(row.created_by)};
}

RelationInfo relation_info(RelationRow row) {
  return RelationInfo{std::move(row.from_id), std::move(row.to_id), std::move(row.created_by), std::move(row.corr),
                      row.created_at};
}

// What an agent's list keeps: the agent itself and, from each wire that
// counts, the other end. Any wire touching the agent counts for nodes; for
// agents only its own Comms wires out (whom it may prompt, not who may
// prompt it).
enum class Scoping { kNodes, kAgents };

bool adds_other_end(Scoping scoping, const WireRow& wire, const std::string& agent) {
  if (scoping == Scoping::kAgents) return wire.kind == "Comms" && wire.from_id == agent;
  return wire.from_id == agent || wire.to_id == agent;
}

asio::awaitable<std::unordered_set<std::string>> visible_set(const ApiServerState& state, const std::string& agent,
                                                             Scoping scoping, std::string_view route) {
  std::unordered_set<std::string> visible{agent};
  const auto& data = state.api->data;
  if (!data || !data->store) {
    report_line(state, sink::Severity::Warn, sink::EventCode::RuntimeWebhookError,
                fmt::format("[VUMO] {}: data API off; scoping agent '{}' to self", route, agent));
    co_return visible;
  }
  auto listing = data->store->list_wire_edges();
  auto wires = co_await await_store(std::move(listing));
  if (!wires) {
    report_line(state, sink::Severity::Error, sink::EventCode::RuntimeWebhookError,
                fmt::format("[VUMO] {}: wires unavailable ({}); scoping agent '{}' to self", route, wires.error(),
                            agent));
    co_return visible;
  }
  for (const WireRow& wire : *wires) {
    if (!adds_other_end(scoping, wire, agent)) continue;
    visible.insert(wire.from_id == agent ? wire.to_id : wire.from_id);
  }
  co_return visible;
}

// GET /api/v1/nodes and /api/v1/agents: the snapshot, whole for the admin
// key, scoped for an agent, empty for any other principal. The answer is put
// together from the text published with the list, never serialised here.
template <class Info>
asio::awaitable<Response> handle_list_snapshot(ApiStatePtr state, Request req, Scoping scoping) {
  if (!state->api) co_return error_answer(status::not_found, "prompt API not enabled");
  const AccessRequest access = logged_access_of(*state, req);
  if (!is_authenticated(access)) co_return error_answer(status::unauthorized, "unauthorized");
  if (api_identity_check(access).rejected()) co_return error_answer(status::forbidden, "agent identity mismatch");
  auto board = await_board_ready(*state);
  std::optional<Response> busy = co_await std::move(board);
  if (busy) co_return std::move(*busy);

  std::shared_ptr<const typename PublishedList<Info>::Value> value;
  if constexpr (std::is_same_v<Info, NodeInfo>) {
    value = state->api->nodes->read_with_text();
  } else {
    value = state->api->agents->read_with_text();
  }
  const std::string_view route = scoping == Scoping::kNodes ? "/api/v1/nodes" : "/api/v1/agents";
  std::string body = scoping == Scoping::kNodes ? R"({"nodes":)" : R"({"agents":)";
  // Room for the whole list and the closing brace at once: growing as it is
  // appended would copy the list twice more.
  body.reserve(body.size() + value->text().array.size() + 1);
  if (auto caller = resolve_caller(access)) {
    body += '[';
    if (caller->kind == principals::PrincipalKind::kAgent) {
      auto scoping_set = visible_set(*state, caller->name, scoping, route);
      const auto visible = co_await std::move(scoping_set);
      const ListText& text = value->text();
      bool first = true;
      for (size_t i = 0; i < value->list.size(); ++i) {
        if (!visible.contains(value->list[i].id)) continue;
        if (!first) body += ',';
        first = false;
        const auto [at, size] = text.spans[i];
        body.append(text.array, at, size);
      }
    }
    body += ']';
  } else {
    body += value->text().array;
  }
  body += '}';
  co_return http::json_response(status::ok, std::move(body));
}

asio::awaitable<Response> handle_get_wires(ApiStatePtr state, Request req) {
  const AccessRequest access = logged_access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  if (api_identity_check(access).rejected()) co_return error_answer(status::forbidden, "agent identity mismatch");
  auto board = await_board_ready(*state);
  std::optional<Response> busy = co_await std::move(board);
  if (busy) co_return std::move(*busy);

  auto listing = (*gate)->list_wire_edges();
  auto wires = co_await await_store(std::move(listing));
  if (!wires) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/wires", "wires could not be listed", wires.error());
  }
  const auto caller = resolve_caller(access);
  // Written entry by entry: thousands of wires are no JSON tree first.
  std::string body = R"({"wires":[)";
  bool first = true;
  for (WireRow& row : *wires) {
    if (caller && row.from_id != caller->name && row.to_id != caller->name) continue;
    if (!first) body += ',';
    first = false;
    append_record_json(wire_info(std::move(row)), body);
  }
  body += "]}";
  co_return http::json_response(status::ok, std::move(body));
}

asio::awaitable<Response> handle_get_relations(ApiStatePtr state, Request req) {
  const AccessRequest access = logged_access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  if (auto refused = deny_unready_route(access, "relations")) co_return answer_of(*refused);

  auto listing = (*gate)->list_relations();
  auto relations = co_await await_store(std::move(listing));
  if (!relations) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/relations", "relations could not be listed", relations.error());
  }
  std::vector<RelationInfo> list;
  list.reserve(relations->size());
  for (RelationRow& row : *relations) list.push_back(relation_info(std::move(row)));
  co_return json_answer(status::ok, json{{"relations", list_json(list)}});
}

}  // namespace

std::vector<RouteRow> board_query_rows(const ApiStatePtr& state) {
  return {
      {"GET", "/api/v1/agents",
       [state](Request req) { return handle_list_snapshot<AgentInfo>(state, std::move(req), Scoping::kAgents); }},
      {"GET", "/api/v1/nodes",
       [state](Request req) { return handle_list_snapshot<NodeInfo>(state, std::move(req), Scoping::kNodes); }},
      {"GET", "/api/v1/relations", [state](Request req) { return handle_get_relations(state, std::move(req)); }},
      {"GET", "/api/v1/wires", [state](Request req) { return handle_get_wires(state, std::move(req)); }},
  };
}

}  // namespace vumo::runtime::api::board_detail
