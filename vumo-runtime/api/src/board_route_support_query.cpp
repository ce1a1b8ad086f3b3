// The board's read-only routes. Nodes and agents come from the snapshots the
// engine publishes, wires from the list read from the store once per change
// of its wires, relations from the store; none of them waits for the
// engine's frame, only, right after a start, for the board to be whole
// (await_board_ready). An agent sees a board scoped to what it is wired to, a
// signed-in user or service sees no nodes or agents and only its own wires.
//
// Each list answer carries an ETag: the list's version for a whole list, the
// bytes' digest for a scoped one. A caller that names it in If-None-Match is
// answered 304 with no body; one that takes gzip gets the answer compressed,
// a whole list from the compressed bytes kept with its version.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "board_route_support.hpp"
#include "vumo/base/oneshot.hpp"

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

RelationInfo relation_info(RelationRow row) {
  return RelationInfo{std::move(row.from_id), std::move(row.to_id), std::move(row.created_by), std::move(row.corr),
                      row.created_at};
}

// What an agent's list keeps: the agent itself and, from each wire that
// counts, the other end. Any wire touching the agent counts for nodes; for
// agents only its own Comms wires out (whom it may prompt, not who may
// prompt it).
enum class Scoping { kNodes, kAgents };

bool adds_other_end(Scoping scoping, const WireInfo& wire, const std::string& agent) {
  if (scoping == Scoping::kAgents) return wire.kind == "Comms" && wire.from == agent;
  return wire.from == agent || wire.to == agent;
}

// The wire list as of the store's wires now.
asio::awaitable<base::Result<WireListSource::Ptr>> await_wires(const DataPart& data) {
  auto [tx, rx] = base::make_reply<base::Result<WireListSource::Ptr>>();
  auto reply = std::make_shared<base::ReplySender<base::Result<WireListSource::Ptr>>>(std::move(tx));
  data.wires->current(data.store, [reply](base::Result<WireListSource::Ptr> got) { reply->send(std::move(got)); });
  auto listed = co_await await_store(StoreFuture<WireListSource::Ptr>(std::move(rx), "wire list task: "));
  co_return listed;
}

// The answer of a list route. `etag` names the bytes `plain()` gives (made
// only when sent); `gzipped()` gives them compressed.
template <class Plain, class Gzipped>
Response list_answer(const Request& req, const std::string& etag, Plain&& plain, Gzipped&& gzipped) {
  Response r;
  if (holds_version(req.header("If-None-Match"), etag)) {
    r = http::empty_response(status::not_modified);
  } else if (accepts_gzip(req.header("Accept-Encoding"))) {
    r = http::json_response(status::ok, gzipped());
    r.headers.set(boost::beast::http::field::content_encoding, "gzip");
  } else {
    r = http::json_response(status::ok, plain());
  }
  r.headers.set(boost::beast::http::field::etag, etag);
  r.headers.set(boost::beast::http::field::vary, "Accept-Encoding");
  return r;
}

// A list answer put together for this request.
Response scoped_list_answer(const Request& req, std::string body) {
  const std::string etag = body_etag(body);
  return list_answer(
      req, etag, [&] { return std::move(body); }, [&] { return gzip_pieces({body}); });
}

// A published list's whole answer, {"<member>":<its text>}.
template <class Value>
Response whole_list_answer(const Request& req, const Value& value, std::string_view member) {
  return list_answer(
      req, list_etag(value.version),
      [&] {
        const std::string& array = value.text().array;
        std::string body;
        body.reserve(member.size() + array.size() + 5);
        body.append("{\"").append(member).append("\":").append(array).append("}");
        return body;
      },
      [&] { return value.gzipped(member); });
}

// The entries of `value` that `keep` keeps, as {"<member>":[...]}.
template <class Value, class Keep>
std::string kept_entries(const Value& value, std::string_view member, Keep&& keep) {
  std::string body;
  body.append("{\"").append(member).append("\":[");
  const ListText& text = value.text();
  bool first = true;
  for (size_t i = 0; i < value.list.size(); ++i) {
    if (!keep(value.list[i])) continue;
    if (!first) body += ',';
    first = false;
    const auto [at, size] = text.spans[i];
    body.append(text.array, at, size);
  }
  body += "]}";
  return body;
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
  auto listing = await_wires(*data);
  auto wires = co_await std::move(listing);
  if (!wires) {
    report_line(
        state, sink::Severity::Error, sink::EventCode::RuntimeWebhookError,
        fmt::format("[VUMO] {}: wires unavailable ({}); scoping agent '{}' to self", route, wires.error(), agent));
    co_return visible;
  }
  for (const WireInfo& wire : (*wires)->list) {
    if (!adds_other_end(scoping, wire, agent)) continue;
    visible.insert(wire.from == agent ? wire.to : wire.from);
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
  const std::string_view member = scoping == Scoping::kNodes ? "nodes" : "agents";
  auto caller = resolve_caller(access);
  if (!caller) co_return whole_list_answer(req, *value, member);
  std::unordered_set<std::string> visible;
  if (caller->kind == principals::PrincipalKind::kAgent) {
    auto scoping_set = visible_set(*state, caller->name, scoping, route);
    visible = co_await std::move(scoping_set);
  }
  co_return scoped_list_answer(
      req, kept_entries(*value, member, [&](const Info& entry) { return visible.contains(entry.id); }));
}

asio::awaitable<Response> handle_get_wires(ApiStatePtr state, Request req) {
  const AccessRequest access = logged_access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  if (api_identity_check(access).rejected()) co_return error_answer(status::forbidden, "agent identity mismatch");
  auto board = await_board_ready(*state);
  std::optional<Response> busy = co_await std::move(board);
  if (busy) co_return std::move(*busy);

  auto listing = await_wires(*access.api->data);
  auto wires = co_await std::move(listing);
  if (!wires) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/wires", "wires could not be listed", wires.error());
  }
  const WiresValue& value = **wires;
  const auto caller = resolve_caller(access);
  if (!caller) co_return whole_list_answer(req, value, "wires");
  co_return scoped_list_answer(req, kept_entries(value, "wires", [&](const WireInfo& wire) {
                                 return wire.from == caller->name || wire.to == caller->name;
                               }));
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
