#pragma once
// The agents' routes: capability token mint and refresh under /api/v1/cap/,
// the JSON-RPC 2.0 endpoint POST /cap/v1/rpc and the event stream GET
// /cap/v1/events.
//
//   CapRoutes cap = make_cap_routes(state);
//   router.add("POST", "/api/v1/cap/token", cap.token);
//   router.add("POST", "/cap/v1/rpc", cap.rpc);
//   router.add("GET", "/cap/v1/events", cap.events);
//
// Promises:
// - Only the admin key mints. A new token for an agent ends the previous
//   token everywhere at once: the registry forgets it and its 90-day agent
//   session is revoked in memory and deleted from the store.
// - The JSON-RPC body is read before any check: 415 in plain text for a
//   non-JSON content type; 200 with the Parse error object for text that is
//   not JSON, and with one Invalid Request object for a batch or JSON that is
//   not a request. Authentication failures answer 401 with a JSON-RPC error
//   envelope; every method error answers 200. A notification (no "id") is
//   answered 204 without a body once its bearer is accepted.
// - One event stream per agent gets its mailbox traffic; a newer stream takes
//   over and the older one keeps only its own pings. A stream's unsent output
//   is capped (kEventStreamPendingCap): a reader that falls that far behind is
//   disconnected, and the messages it missed stay in the mailbox for its
//   reconnection. When a stream ends, its guard detaches it from the registry
//   unless a newer stream has taken over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/http/router.hpp"
#include "vumo/runtime/api/event_stream_keepalive.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace vumo::runtime::api {

// A minted capability token is also the agent's session for 90 days.
inline constexpr uint64_t kCapSessionLifetimeMs = 7'776'000'000;
inline constexpr size_t kEventStreamPendingCap = 1024 * 1024;

// The "last-event-id" header's number: visible ASCII and tab only, trimmed,
// an optional "+" and decimal digits that fit 64 bits; anything else is none.
std::optional<uint64_t> parse_last_event_id(std::optional<std::string_view> header);

// The "data: " text of an event: compact JSON with members in name order, in
// which U+2028, U+2029 and U+0085 are written as \u escapes so that no client
// splits the line there.
std::string event_data_text(const nlohmann::json& data);

// Unhooks the agent's event stream from the registry when the stream ends,
// unless a newer stream of the agent has replaced it. Move-only.
class EventStreamGuard {
 public:
  EventStreamGuard(principals::CapRegistry caps, std::string agent_id, principals::EventStreamId stream)
      : caps_(std::move(caps)), agent_id_(std::move(agent_id)), stream_(stream) {}
  EventStreamGuard(EventStreamGuard&& other) noexcept
      : caps_(other.caps_), agent_id_(std::move(other.agent_id_)), stream_(std::exchange(other.stream_, 0)) {}
  EventStreamGuard& operator=(EventStreamGuard&&) = delete;
  EventStreamGuard(const EventStreamGuard&) = delete;
  ~EventStreamGuard() {
    if (stream_ != 0) caps_.detach_event_stream(agent_id_, stream_);
  }

 private:
  principals::CapRegistry caps_;
  std::string agent_id_;
  principals::EventStreamId stream_ = 0;
};

struct CapRoutesOptions {
  std::chrono::steady_clock::duration ping_interval = kEventStreamKeepAlive;
  std::chrono::milliseconds keep_alive{15000};  // the ": keep-alive" comment after this much silence
  size_t pending_cap = kEventStreamPendingCap;
};

struct CapRoutes {
  http::Handler token;    // POST /api/v1/cap/token
  http::Handler refresh;  // POST /api/v1/cap/refresh
  http::Handler rpc;      // POST /cap/v1/rpc
  http::Handler events;   // GET /cap/v1/events
};

CapRoutes make_cap_routes(std::shared_ptr<const ApiServerState> state, CapRoutesOptions options = {});

}  // namespace vumo::runtime::api
