#pragma once
// The wire runtime's own components and queues: what moves payloads along
// wires every frame, shadowing the replicated board components.
//
//   world.insert(wire_entity, Wire{from_node, to_node}, Buffer{});   // the runtime sync adds these
//   push_engine_event(queue, "WIRE    a -> b");                       // a runtime system's operator line
//   for (auto& line : take_all_events(queue)) ...                     // the engine's queue drain
//   (void)sink.tx.send(RuntimeEvent{"trigger.fired", node_id, {}, corr, payload});
//
// Promises:
//   - the components are never replicated; they live on the main thread;
//   - a Buffer holds at most its capacity (0 counts as 1); push_bounded drops
//     the newest payload when it is full;
//   - EngineEventQueue is shared by reference between systems; its lines
//     keep their push order and take_all_events leaves it empty.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vumo::ecs {
class World;
}  // namespace vumo::ecs

#include "vumo/base/channel.hpp"
#include "vumo/ecs/entity.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"

namespace vumo::runtime::wires {

using MonoInstant = std::chrono::steady_clock::time_point;

inline constexpr size_t kRuntimeBufferCapacity = 16;

// One payload in transit: its text, the correlation id that travels with it
// and the wall-clock ms at which it was put on the wire. `origin` names where
// outside text came from ("webhook", "fetch"); such a payload reaches an
// agent framed as a prompt from that origin, never as bare engine text.
struct WirePayload {
  std::string body;
  std::optional<std::string> corr;
  int64_t ts_ms = 0;
  std::optional<std::string> origin;
  // Taken past an agent's held-prompt bound check by a caller that was told
  // so (a webhook): the prompt it becomes is held whatever the bound.
  bool admitted = false;
};

// A bounded first-in first-out queue, on a wire entity or a receiving node.
struct Buffer {
  std::deque<WirePayload> queue;
  size_t capacity = kRuntimeBufferCapacity;
};
// False (and the payload dropped) when the buffer is full.
inline bool push_bounded(Buffer& buffer, WirePayload payload) {
  const size_t cap = buffer.capacity == 0 ? 1 : buffer.capacity;
  if (buffer.queue.size() >= cap) return false;
  buffer.queue.push_back(std::move(payload));
  return true;
}

// One per board wire, on the wire's own entity: the two node entities.
struct Wire {
  ecs::Entity from;
  ecs::Entity to;
};

// Wall-clock ms of the payloads a wire accepted lately (kept 350 ms).
struct WirePulses {
  std::vector<int64_t> stamps;
};

// Markers: a script node that receives payloads, a node with an action
// inbox, an agent node.
struct ScriptInbox {};
struct ActionInbox {};
struct Agent {};

// The runtime form of a trigger node's configuration. `last_fired` is the
// monotonic instant from which a timer's or fetch's interval is counted.
namespace trigger_kind {
struct Timer {
  std::string payload;
  std::optional<MonoInstant> last_fired;
  uint64_t interval_ms = 0;
};
struct HttpFetch {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<MonoInstant> last_fired;
  uint64_t interval_ms = 0;
  protocol::HttpMethod method = protocol::HttpMethod::Get;
};
struct Webhook {
  std::string path;
  std::vector<protocol::HttpMethod> methods;
  std::optional<std::string> secret;
  std::optional<MonoInstant> last_fired;  // the webhook's state, kept across edits
};
}  // namespace trigger_kind
using TriggerKind = std::variant<trigger_kind::Timer, trigger_kind::HttpFetch, trigger_kind::Webhook>;

struct Trigger {
  TriggerKind kind;
  bool enabled = true;
  protocol::Direction orientation = protocol::Direction::Right;
};

// The runtime form of a prompt loader node; `target` is the agent it faces,
// resolved by the wire runtime.
struct PromptLoader {
  std::string template_text;
  std::optional<ecs::Entity> target;
  protocol::Direction orientation = protocol::Direction::Right;
};

// ---- resources of the runtime's systems ----

// Which triggers were reported idle (no outgoing wire) or stalled (every wire
// full), and which prompt loaders were reported refusing; each report is
// made once per entry into the set.
struct ObservabilityState {
  std::unordered_set<ecs::Entity> idle_triggers;
  std::unordered_set<ecs::Entity> stalled_triggers;
  std::unordered_set<ecs::Entity> refused_loaders;
};

// A client's request to fire a trigger by hand, queued by the command
// application and taken by manual_fire_system.
struct ManualFireRequest {
  std::string node_id;
  std::string corr;
  std::string by;
};
struct ManualFireQueue {
  std::vector<ManualFireRequest> fires;
};

// One firing attempt for the ES drive: timers (every attempt), manual fires
// (every request) and webhooks (with the payload they sent).
struct TriggerFiredEntry {
  std::string node_id;
  std::optional<std::string> payload;
  bool manual = false;
};
struct TriggerFired {
  // While nothing takes the entries (no ES drive), a stalled timer would add
  // one every frame for ever: beyond this many the oldest go.
  static constexpr size_t kMaxEntries = 4096;
  std::vector<TriggerFiredEntry> entries;
  void record(TriggerFiredEntry entry) {
    if (entries.size() >= kMaxEntries) entries.erase(entries.begin());
    entries.push_back(std::move(entry));
  }
};

// The sending end of the inbound prompts (wire drain, scripts); the engine
// holds the receiving end.
struct InboundChannel {
  base::Sender<InboundPrompt> tx;
};

// ---- queues shared with the engine's drains ----

// Operator lines of the runtime's systems, behind one lock.
class EngineEventQueue {
 public:
  void push(std::string line) {
    std::lock_guard lk(state_->mu);
    state_->lines.push_back(std::move(line));
  }
  std::vector<std::string> take_all() {
    std::lock_guard lk(state_->mu);
    return std::exchange(state_->lines, {});
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
inline void push_engine_event(EngineEventQueue& q, std::string line) { q.push(std::move(line)); }
inline std::vector<std::string> take_all_events(EngineEventQueue& q) { return q.take_all(); }

// A chain-worthy event of a runtime system ("trigger.fired",
// "ingress.webhook.received", "wire.transferred" with "from"/"to" node ids).
struct RuntimeEvent {
  std::string kind;
  std::optional<std::string> node_id;
  std::optional<std::string> remote_addr;
  std::optional<std::string> correlation_id;
  nlohmann::json payload = nlohmann::json::object();
  // When not empty, the payload as the text its json value dumps to
  // (base::JsonObjectText), and `payload` is not read: events sent for every
  // request skip the value tree.
  std::string payload_text{};
};

struct EventSink {
  base::Sender<RuntimeEvent> tx;
};
using RuntimeEventRx = base::ReceiverResource<RuntimeEvent>;
// Dropped without a word when the engine's end is gone.
inline void emit_runtime_event(const EventSink& sink, RuntimeEvent event) { (void)sink.tx.send(std::move(event)); }

// Installed by the engine: takes what waits in the event sink into the chain
// (the drain that otherwise runs after the webhook dispatch). A long batch of
// webhooks calls it as it goes, so that its events' lines are written while
// the rest of the batch is dispatched, not all after it.
struct EventSinkDrain {
  void (*drain)(vumo::ecs::World&) = nullptr;
};

}  // namespace vumo::runtime::wires
