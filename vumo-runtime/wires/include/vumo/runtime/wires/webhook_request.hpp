#pragma once
// Inbound webhooks: what the route under /webhook/ hands the wire runtime's
// dispatcher, and the verdict it waits for.
//
//   auto [tx, rx] = base::make_channel<InboundWebhookRequest>();
//   api.webhooks = std::make_shared<WebhookChannels>(WebhookChannels{std::move(tx)});
//   commands.insert_resource(WebhookInbox{std::move(rx)});   // drained once a frame
//
// Promises of the route side:
//   - `body` is valid UTF-8 (anything else is refused before it is sent);
//   - `method` is upper-cased (ASCII letters only);
//   - the X-Vumo-Secret header travels only as `secret` (its last value);
//     `headers` never holds x-vumo-secret, authorization,
//     proxy-authorization or cookie, nor a value with a byte outside tab and
//     0x20-0x7E; names are lower-case and a repeated header keeps its last
//     value;
//   - `received_at` is wall-clock milliseconds since the Unix epoch (0 for a
//     clock before it).
// The dispatcher answers each request exactly once.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/channel.hpp"
#include "vumo/base/oneshot.hpp"

namespace vumo::runtime::wires {

// The dispatcher's verdict; the numbers are its outcome codes. `detail` is
// the reason of a held-full refusal (it names the agent and the bound) and
// empty for every other verdict.
struct WebhookReply {
  enum Code : uint8_t {
    kAccepted = 0,          // 200 "accepted"
    kUnauthorized = 1,      // 401 "unauthorized"
    kNoLoader = 2,          // 404 "no matching webhook loader"
    kMethodNotAllowed = 3,  // 405 "method not allowed for this webhook"
    kBufferFull = 4,        // 503 "downstream buffer full"
    kNotSaved = 5,          // 503: accepted, but its chain events could not be written
    kHeldFull = 6,          // 503 `detail`: a wired agent's held prompts are at their bound
  };
  WebhookReply(Code c = kNoLoader, std::string d = {}) : code(c), detail(std::move(d)) {}
  bool operator==(const WebhookReply&) const = default;

  Code code;
  std::string detail;
};

struct InboundWebhookRequest {
  std::string path;    // the route's *path as captured
  std::string method;  // upper case
  std::string body;
  std::optional<std::string> secret;
  std::optional<std::string> remote_addr;  // "address:port"
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  uint64_t received_at = 0;
  // webhook_payload of this request, made by the thread that received it so
  // that the frame does not; empty: the dispatcher makes it.
  std::string payload;
  base::ReplySender<WebhookReply> reply;
};

// Header names that carry credentials: kept out of `headers`, since the
// request travels on along wires to nodes and agents.
bool is_credential_header(std::string_view lower_name);

// At most this many requests wait for the dispatcher; the route answers 503
// beyond it, so a flood of callers cannot grow the engine's memory.
inline constexpr size_t kWebhookInboxLimit = 1024;

// The API's sending end, held in ApiContext::webhooks. `waiting`, shared
// with the inbox, counts the requests sent and not yet taken.
struct WebhookChannels {
  base::Sender<InboundWebhookRequest> inbox;
  std::shared_ptr<std::atomic<size_t>> waiting = std::make_shared<std::atomic<size_t>>(0);
};

// The engine's receiving end (resource), drained by the wire runtime's
// dispatcher, which lowers `waiting` by what it takes.
struct WebhookInbox {
  base::Receiver<InboundWebhookRequest> rx;
  std::shared_ptr<std::atomic<size_t>> waiting;
};

}  // namespace vumo::runtime::wires
