// libFuzzer target: the agents' JSON-RPC endpoint and event stream inputs.
//
//   a<body>                  POST /cap/v1/rpc as JSON from a known agent
//   b<content type>\0<body>  the same with the content type from the input
//   c<last-event-id>         the header's number, then a stream attached after it
//   d<json>                  the "data: " text of an event holding the value
//
// Promises checked: the endpoint answers 200 with one JSON-RPC envelope that
// echoes the request's id (null for a body it could not read one from), 204
// without a body for a notification, or 415 in plain text; a last-event-id
// is the header's decimal digits, and a stream attached after it gets its
// events in rising order; event data is JSON for the same value with no raw
// line separators.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/cap_routes.hpp"
#include "rpc_call.hpp"

namespace {

using namespace vumo;
using namespace vumo::runtime::api;
using namespace vumo::runtime::principals;
using fuzz::check;
using nlohmann::json;

constexpr std::string_view kAgent = "agent-1";
const std::string kToken = "cap_" + std::string(64, 'a');

struct Endpoint {
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  http::Handler rpc;
  boost::asio::io_context ioc;

  Endpoint() {
    api->api_key = "admin-key-for-the-fuzzer-0123456";
    AgentInfo agent;
    agent.id = std::string(kAgent);
    agent.name = "alpha";
    api->agents->replace({agent});
    api->caps.register_agent_token(kAgent, kToken, 0);
    // Events to replay: each message is logged as one.
    for (int i = 0; i < 4; ++i) {
      api->caps.post_to_agent_mailbox(kAgent, MailboxMessage{"m" + std::to_string(i), "api", "prompt", {}, "hi"});
    }
    auto state = std::make_shared<ApiServerState>();
    state->api = api;
    rpc = make_cap_routes(state).rpc;
  }

  http::Response call(std::string_view content_type, std::string_view body) {
    http::Request req;
    req.method = boost::beast::http::verb::post;
    req.method_text = "POST";
    req.path = "/cap/v1/rpc";
    req.headers.set("authorization", "Bearer " + kToken);
    req.headers.set("content-type", content_type);
    req.body = std::string(body);
    std::optional<http::Response> answer;
    ioc.restart();
    boost::asio::co_spawn(ioc, rpc(std::move(req)), [&](std::exception_ptr e, http::Response r) {
      check(!e, "the endpoint does not throw");
      answer = std::move(r);
    });
    ioc.run();
    check(answer.has_value(), "the endpoint answers");
    // What the reports left behind is the engine's to take, once a frame.
    api->caps.take_emits(kAgent);
    api->caps.take_usage_reports(kAgent);
    api->caps.take_stream_events(kAgent);
    api->caps.take_acked_messages(kAgent);
    api->caps.take_compact_results(kAgent);
    api->caps.take_conversation_items(kAgent);
    (void)api->caps.current_status(kAgent);
    return std::move(*answer);
  }
};

Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

void rpc(std::string_view content_type, std::string_view body) {
  const http::Response answer = endpoint().call(content_type, body);
  const auto code = static_cast<unsigned>(answer.code);
  const auto read = read_rpc_call(body);
  const RpcCall* call = std::get_if<RpcCall>(&read);
  if (code == 415) return;
  if (code == 204) {
    check(call != nullptr && call->notification && answer.body.empty(), "only a notification is answered 204", body);
    return;
  }
  check(code == 200, "a request is answered 200, 204 or 415", body);
  auto envelope = json::parse(answer.body, nullptr, false);
  check(envelope.is_object() && envelope.value("jsonrpc", "") == "2.0", "the answer is a JSON-RPC envelope",
        answer.body);
  check(envelope.contains("result") != envelope.contains("error"), "an answer has a result or an error", answer.body);
  const json id = call ? call->id : std::get<json>(read).at("id");
  check(envelope.contains("id") && envelope["id"] == id, "the answer echoes the id", answer.body);
  check(call == nullptr || !call->notification, "a notification gets no envelope", body);
}

void last_event_id(std::string_view header) {
  const auto id = parse_last_event_id(header);
  if (!id) return;
  // The digits of the header as sent: trimmed, "+" and leading zeros aside.
  std::string_view digits = header;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!digits.empty() && blank(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && blank(digits.back())) digits.remove_suffix(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  check(digits == std::to_string(*id), "the number is the header's digits", header);

  // The replay (events after the id) comes first, the messages still
  // unacknowledged follow as new events: one rising sequence.
  Endpoint& e = endpoint();
  auto [tx, rx] = base::make_channel<CapEvent>();
  const EventStreamId stream = e.api->caps.subscribe_events(kAgent, std::move(tx), id);
  uint64_t last = 0;
  for (const CapEvent& event : rx.drain()) {
    check(event.seq > last, "a stream's events rise in sequence", header);
    last = event.seq;
  }
  e.api->caps.detach_event_stream(kAgent, stream);
}

void event_data(std::string_view text) {
  auto value = core::parse_json_bounded(text);
  if (!value) return;
  const std::string data = event_data_text(*value);
  for (std::string_view raw : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85"}) {
    check(data.find(raw) == std::string::npos, "event data holds no raw line separator", data);
  }
  check(data.find('\n') == std::string::npos && data.find('\r') == std::string::npos, "event data is one line", data);
  auto back = json::parse(data, nullptr, false);
  check(!back.is_discarded() && back == *value, "event data is the value", data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.choice(4)) {
    case 0:
      rpc("application/json", in.rest());
      break;
    case 1: {
      const std::string_view content_type = in.piece();
      rpc(content_type, in.rest());
      break;
    }
    case 2:
      last_event_id(in.rest());
      break;
    case 3:
      event_data(in.rest());
      break;
  }
  return 0;
}
