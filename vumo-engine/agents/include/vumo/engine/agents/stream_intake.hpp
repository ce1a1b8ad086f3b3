#pragma once
// Stream intake: what the engine does with each agent's raw transcript
// events of a frame, after turn sensing parked them in DrainedStreams.
//
//   auto edges = intake_agent_stream(ctx, "a2", "Coder", state);   // once per agent per frame
//
// Promises:
//   - an offset-carrying event is handled once while its (session, offset)
//     is among the agent's last kRecentStreamKeys keys, and once per stored
//     row after that (the store answers that the row exists);
//   - the agent's new events of one frame reach `_agent_stream` in one store
//     call; a store error is reported and the events are still examined;
//   - the live reply grows with the current turn's assistant text and stays
//     closed once a conversation answer sealed its turn;
//   - every user event's envelope ids and strings go to the delivery
//     acknowledgement (DetectedDeliveries, ObservedUserTexts).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {

inline constexpr size_t kRecentStreamKeys = 8192;

// The (session, offset) keys of an agent's latest offset-carrying events.
class RecentStreamKeys {
 public:
  // False when the key is held already; otherwise adds it, dropping the oldest
  // beyond kRecentStreamKeys.
  bool insert(const std::string& session, int64_t offset);
  size_t size() const { return order_.size(); }

 private:
  std::deque<std::string> order_;
  std::unordered_set<std::string> set_;
};

struct StreamAccumulator {
  std::string text;
  std::optional<std::string> turn_id;
  std::optional<std::string> sealed_turn_id;
  bool complete = false;
};

// Whether the accumulator's text grew.
bool collect_assistant_reply_text(StreamAccumulator& acc, const std::string& turn_id, const nlohmann::json& event);
// After a conversation answer: a completed turn's reply closes.
void seal_streaming_reply(StreamAccumulator& acc);
// Brings the component to the accumulator's value, writing only on a change.
void sync_streaming_reply(const StreamAccumulator& acc, ecs::Mut<protocol::AgentStreamingReply>& reply);

// What the intake of one agent works with.
struct StreamIntakeCtx {
  const store::StoreHandle* store = nullptr;
  AgentProgress& progress;
  DetectedDeliveries& detected;
  ObservedUserTexts& observed;
  DrainedStreams& drained;
  std::vector<std::string>& lines;
  LogFn log;
  uint64_t now_ms = 0;
};
struct AgentStreamState {
  StreamAccumulator acc;
  RecentStreamKeys keys;
};

// Takes the agent's DrainedStreams entry, filters, stores and examines its
// events; its turn edges, unchanged.
std::vector<TurnEdge> intake_agent_stream(StreamIntakeCtx& ctx, const std::string& agent_id,
                                          const std::string& display_name, AgentStreamState& state);

// Agent text for a log line: control characters escaped, nothing else changed.
std::string safe_agent_text(std::string_view text);

}  // namespace vumo::engine::agents
