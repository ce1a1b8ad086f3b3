// Documents and table rows under keys: list, read and write, straight against
// the store. The family gate and the graph and portal routes live in
// graph_routes.cpp.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_route_support.hpp"
#include "graph_routes.hpp"
#include "route_groups.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::api {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;
using namespace data_routes_detail;

constexpr uint64_t kMaxContentBytes = 1'048'576;
// Bodies up to this size reach the handler, which answers the content limit
// after the caller's checks; anything larger is refused unread.
constexpr uint64_t kDataBodyCap = 2 * kMaxContentBytes;

std::string content_too_large(uint64_t length) {
  return fmt::format("content too large ({} bytes, max {})", length, kMaxContentBytes);
}

Response data_body_refused(std::optional<uint64_t> length) {
  if (length) return error_answer(status::payload_too_large, content_too_large(*length));
  return error_answer(status::payload_too_large, fmt::format("content too large (max {} bytes)", kMaxContentBytes));
}

// Where a key is a row of a Table node's collection: the table is named by a
// Table node (names only) and the row key is one non-empty segment.
std::optional<RowAddress> row_address(const std::vector<NodeInfo>& nodes, std::string_view key) {
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view table = key.substr(0, slash);
  const std::string_view row = key.substr(slash + 1);
  if (row.empty() || row.find('/') != std::string_view::npos) return std::nullopt;
  const bool named =
      std::any_of(nodes.begin(), nodes.end(), [&](const NodeInfo& n) { return n.kind == "Table" && n.name == table; });
  if (!named) return std::nullopt;
  return RowAddress{std::string(table), std::string(row)};
}

std::string key_param(const Request& req) { return std::string(req.param("key").value_or("")); }

// The Table nodes whose rows a listing under `prefix` can hold: every one
// without a prefix, else those whose "<name>/" and the prefix begin alike.
std::vector<std::string> tables_under(const std::vector<NodeInfo>& nodes, const std::optional<std::string>& prefix) {
  std::vector<std::string> tables;
  for (const auto& n : nodes) {
    if (n.kind != "Table" || std::find(tables.begin(), tables.end(), n.name) != tables.end()) continue;
    const std::string rows = n.name + "/";
    if (!prefix || rows.starts_with(*prefix) || prefix->starts_with(rows)) tables.push_back(n.name);
  }
  return tables;
}

// ---- GET /api/v1/data ---------------------------------------------------------------------

asio::awaitable<Response> handle_list_data(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  std::optional<std::string> prefix;
  if (auto p = req.query_value("prefix"); p && !p->empty()) prefix = std::string(*p);
  auto allowed = check_data_access(access, prefix.value_or(""), DataOperation::kList);
  if (!allowed) co_return answer_of(allowed.error());

  auto listing = (*gate)->store->list_docs(prefix, tables_under(*state->api->nodes->read(), prefix));
  auto listed = co_await await_store(std::move(listing));
  if (!listed) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/data", "the data nodes could not be listed", listed.error());
  }
  std::vector<DocInfo> docs;
  docs.reserve(listed->size());
  for (auto& e : *listed)
    docs.push_back(DocInfo{std::move(e.key), e.updated_at, std::move(e.updated_by), std::move(e.digest), e.size});
  co_return json_answer(status::ok, list_json(docs));
}

// ---- GET /api/v1/data/*key ----------------------------------------------------------------

asio::awaitable<Response> handle_get_data(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  const std::string key = key_param(req);
  if (auto bad = principals::validate_data_key(key)) co_return error_answer(status::bad_request, *bad);
  auto allowed = check_data_access(access, key, DataOperation::kRead);
  if (!allowed) co_return answer_of(allowed.error());
  const auto& store = (*gate)->store;

  const auto nodes = state->api->nodes->read();
  if (auto row = row_address(*nodes, key)) {
    auto reading = store->get_record(row->table, row->row);
    auto got = co_await await_store(std::move(reading));
    // A row that is not there (or cannot be read) leaves the key to the
    // document of the same name.
    if (got && *got) co_return json_answer(status::ok, json{{"content", std::move(**got)}});
  }

  auto reading = store->read_doc(key);
  auto doc = co_await await_store(std::move(reading));
  if (!doc) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/data/*key", "the document could not be read", doc.error());
  }
  if (!*doc) co_return error_answer(status::not_found, fmt::format("no document with key '{}'", key));
  co_return http::text_response(status::ok, std::move((*doc)->content));
}

// ---- PUT /api/v1/data/*key ----------------------------------------------------------------

struct Writer {
  std::string by;
  std::optional<std::string> agent_node_id;
};

Writer writer_of(const DataAccess& access, const ApiContext& api) {
  switch (access.kind) {
    case DataAccess::Kind::kAdminKey:
      return {api.api_identity, std::nullopt};
    case DataAccess::Kind::kUser:
      return {access.principal, std::nullopt};
    case DataAccess::Kind::kAgent:
      return {access.principal, access.agent_id};
  }
  return {api.api_identity, std::nullopt};
}

// The body as a row: a JSON object (within the nesting every reader of it
// can follow); any other body is a document.
std::optional<json> row_object(std::string_view body) {
  auto parsed = core::parse_json_bounded(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

asio::awaitable<Response> handle_put_data(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  const std::string key = key_param(req);
  if (auto bad = principals::validate_data_key(key)) co_return error_answer(status::bad_request, *bad);
  auto allowed = check_data_access(access, key, DataOperation::kWrite);
  if (!allowed) co_return answer_of(allowed.error());
  if (req.body.size() > kMaxContentBytes) {
    co_return error_answer(status::payload_too_large, content_too_large(req.body.size()));
  }
  if (!base::utf8_valid(req.body)) co_return error_answer(status::bad_request, "content must be valid UTF-8");

  const DataPart& data = **gate;
  const Writer writer = writer_of(*allowed, *state->api);
  wires::DataWriteNotice notice;
  notice.key = key;
  notice.digest = base::sha256_hex(req.body);
  notice.by = writer.by;
  notice.correlation_id = wires::new_write_id();
  notice.agent_node_id = writer.agent_node_id;
  notice.size = req.body.size();
  // The write's own id marks it in the store until its chain line is on disk.
  notice.mark = notice.correlation_id;

  // A row key holds one value whatever its form, and the engine counts the
  // table's keys by the notice's new-record flag: a write that replaces the
  // other form is no new record.
  const auto nodes = state->api->nodes->read();
  const auto row = row_address(*nodes, key);
  if (row) {
    if (auto object = row_object(req.body)) {
      auto putting = data.store->put_record(row->table, row->row, std::move(*object), notice);
      auto put = co_await await_store(std::move(putting));
      if (!put) {
        if (auto refused = store_write_refusal(*state->api)) co_return std::move(*refused);
        co_return json_answer(status::internal_server_error,
                              json{{"code", "row_write_failed"}, {"error", put.error()}});
      }
      notice.new_record = put->created;
      const json answer{{"digest", notice.digest}, {"key", key}, {"row", true}, {"size", notice.size}};
      (void)data.writes.send(std::move(notice));
      co_return json_answer(status::ok, answer);
    }
  }

  auto writing = data.store->write_doc(
      DocWrite{key, std::move(req.body), writer.by, notice.digest, notice.correlation_id, std::nullopt, row, notice});
  auto written = co_await await_store(std::move(writing));
  if (!written) {
    if (auto refused = store_write_refusal(*state->api)) co_return std::move(*refused);
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimePersistFailed,
                              "PUT /api/v1/data/*key", "the document could not be written", written.error());
  }
  notice.new_record = written->created;
  const json answer{{"digest", notice.digest}, {"key", key}, {"updated_at", written->updated_at}};
  (void)data.writes.send(std::move(notice));
  co_return json_answer(status::ok, answer);
}

}  // namespace

std::vector<RouteRow> data_routes(const ApiStatePtr& state) {
  auto bind = [state](asio::awaitable<Response> (*fn)(ApiStatePtr, Request)) {
    return [state, fn](Request req) { return fn(state, std::move(req)); };
  };
  http::RouteOptions put_options;
  put_options.body_limit = http::BodyLimit{kDataBodyCap, data_body_refused};
  auto graph = graph_route_handlers(state);
  return {
      {"GET", "/api/v1/data", bind(handle_list_data)},
      {"PUT", "/api/v1/data/*key", bind(handle_put_data), put_options},
      {"GET", "/api/v1/data/*key", bind(handle_get_data)},
      {"GET", "/api/v1/portal/*name", graph.portal},
      {"GET", "/api/v1/*name", graph.portal},
      {"GET", "/api/v1/graph/:name", graph.graph},
  };
}

}  // namespace vumo::runtime::api
