#pragma once
// The webhook dispatcher: its system, and its pieces: method parsing, the
// secret check, the payload that travels along the wires, and the rate of
// refusal reports.
//
// Promises:
//   - webhook_secret_matches takes the same time whatever the guess;
//   - webhook_payload is compact JSON with its keys in byte order
//     ("body", "headers", "method", "path", "query", "received_at");
//   - WebhookRefusals lets one report per path through each second and
//     holds at most about 1,024 paths.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/webhook_request.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::runtime::wires {

// GET, POST, PUT, PATCH, DELETE, HEAD in any ASCII case; none for others.
std::optional<protocol::HttpMethod> parse_http_method(std::string_view method);

// True when no secret is set, or the given one is exactly the expected one;
// never for an expected secret that is still sealed (sealed_text.hpp).
bool webhook_secret_matches(const std::optional<std::string>& expected, const std::optional<std::string>& given);

std::string webhook_payload(const InboundWebhookRequest& request);

// The payload of the request's chain events as the text of its json value
// {"corr", "method", "path", "size" (of the body), and "source" when given};
// none when a text is not valid UTF-8.
std::optional<std::string> webhook_event_details(std::string_view corr, const InboundWebhookRequest& request,
                                                 const char* source);

// Resource: when each path's refusals were last reported.
struct WebhookRefusals {
  struct Tally {
    MonoInstant last_report;
    uint64_t suppressed = 0;
  };
  std::map<std::string, Tally> by_path;
  Tally others;  // every further path once by_path is full
  // True when a report for `path` may go out now; `suppressed` is then the
  // number of refusals held back since the last one.
  bool should_report(const std::string& path, MonoInstant now, uint64_t& suppressed);
};

// System (Update, every frame): dispatches each request of the WebhookInbox
// to the nodes of its path.
void webhook_dispatch_system(ecs::World& w);

}  // namespace vumo::runtime::wires
