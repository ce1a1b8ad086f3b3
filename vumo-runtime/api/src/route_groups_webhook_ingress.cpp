// Inbound webhooks under /webhook/: every method, no bearer; the loader's
// secret is the only credential and the wire runtime's dispatcher checks it.
// Answers are plain text.

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "route_groups.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/http/reply.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"
#include "vumo/runtime/wires/webhook_dispatch.hpp"
#include "vumo/runtime/wires/webhook_request.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;

namespace {

constexpr std::string_view kSecretHeader = "x-vumo-secret";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool header_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

Response text(status code, std::string body) { return http::text_response(code, std::move(body)); }

Response verdict_answer(wires::WebhookReply reply) {
  switch (reply.code) {
    case wires::WebhookReply::kAccepted:
      return text(status::ok, "accepted");
    case wires::WebhookReply::kUnauthorized:
      return text(status::unauthorized, "unauthorized");
    case wires::WebhookReply::kNoLoader:
      break;
    case wires::WebhookReply::kMethodNotAllowed:
      return text(status::method_not_allowed, "method not allowed for this webhook");
    case wires::WebhookReply::kBufferFull:
      return text(status::service_unavailable, "downstream buffer full");
    case wires::WebhookReply::kNotSaved:
      return text(status::service_unavailable, std::string(wires::kChangeNotSaved));
    case wires::WebhookReply::kHeldFull:
      return text(status::service_unavailable, std::move(reply.detail));
  }
  return text(status::not_found, "no matching webhook loader");
}

// The request as the dispatcher gets it, without its reply sender.
wires::InboundWebhookRequest inbound_of(Request& req) {
  wires::InboundWebhookRequest in;
  in.path = std::string(req.param("path").value_or(""));
  in.method = ascii_upper(req.method_text);
  in.body = std::move(req.body);
  for (const auto& field : req.headers) {
    const std::string_view value(field.value().data(), field.value().size());
    if (!header_value_ok(value)) continue;
    std::string name = ascii_lower(std::string_view(field.name_string().data(), field.name_string().size()));
    if (name == kSecretHeader) in.secret = std::string(value);
    // Credentials stay out of the map: it travels on along wires to nodes
    // and agents; the loader's secret is checked through `secret` alone.
    if (wires::is_credential_header(name)) continue;
    in.headers.insert_or_assign(std::move(name), std::string(value));
  }
  for (auto& [name, value] : req.query) in.query.insert_or_assign(name, value);
  in.remote_addr = http::endpoint_text(req.peer);
  in.received_at = principals::runtime_now_ms();
  in.payload = wires::webhook_payload(in);
  return in;
}

asio::awaitable<Response> handle_webhook_ingress(ApiStatePtr state, Request req) {
  if (!base::utf8_valid(req.body)) co_return text(status::bad_request, "body must be valid UTF-8");
  const std::shared_ptr<const wires::WebhookChannels> channels = state->api ? state->api->webhooks : nullptr;
  if (!channels) co_return text(status::service_unavailable, "webhook inbox unavailable");

  // Counted before the send so that concurrent callers cannot overshoot the limit.
  if (channels->waiting->fetch_add(1, std::memory_order_relaxed) >= wires::kWebhookInboxLimit) {
    channels->waiting->fetch_sub(1, std::memory_order_relaxed);
    co_return text(status::service_unavailable, "webhook inbox full");
  }
  const auto deadline = http::deadline_after(state->reply_timeout);
  auto [tx, rx] = base::make_reply<wires::WebhookReply>();
  wires::InboundWebhookRequest in = inbound_of(req);
  in.reply = std::move(tx);
  if (!channels->inbox.send(std::move(in))) {
    channels->waiting->fetch_sub(1, std::memory_order_relaxed);
    co_return text(status::service_unavailable, "webhook inbox unavailable");
  }
  auto waiting = http::await_reply(std::move(rx), deadline, http::AtServerStop::kEnd);
  auto got = co_await std::move(waiting);
  switch (got.status) {
    case base::ReplyStatus::kValue:
      co_return verdict_answer(*got.value);
    case base::ReplyStatus::kDropped:
      co_return text(status::internal_server_error, "dispatcher dropped reply channel");
    case base::ReplyStatus::kTimedOut:
      break;
  }
  if (got.server_stopping) co_return text(status::service_unavailable, std::string(kShuttingDownText));
  co_return text(status::gateway_timeout, "dispatcher timed out");
}

}  // namespace

std::vector<RouteRow> webhook_ingress_routes(const ApiStatePtr& state) {
  return {{"", "/webhook/*path", [state](Request req) { return handle_webhook_ingress(state, std::move(req)); }}};
}

}  // namespace vumo::runtime::api
