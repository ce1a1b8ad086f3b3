#pragma once
// Worker turn sensing: the agents' raw transcript events, taken from the
// capability registry once a frame, run through a small per-agent tracker
// that turns them into turn starts and completions.
//
//   sense_worker_turns(world);   // CapRegistry -> DrainedStreams (events + edges), AgentTurnEdges
//
// Promises:
//   - one running turn gives one start edge and one completion edge however
//     many events it streams; a turn key seen finished within the last 64
//     finished keys starts nothing again;
//   - events without a turn key share a generated key ("tui-<n>") until
//     their turn ends; the next keyless turn uses n + 1;
//   - events and edges reach DrainedStreams in arrival order;
//   - a frame looks only at the agents the registry marked as streamed,
//     unless the board's agents changed since the sensing last ran: then at
//     every agent, as the registry may hold events of a newly placed one.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/ecs/world.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace vumo::engine::agents {

inline constexpr size_t kFinishedTurnRing = 64;

struct WorkerTurnTracker {
  std::vector<std::string> open;     // oldest first
  std::deque<std::string> finished;  // at most kFinishedTurnRing, oldest first
  uint64_t counter = 0;              // numbers the generated keys
};
struct WorkerTurnTrackers {
  std::map<std::string, WorkerTurnTracker> by_agent;
  uint64_t agents_looked_at = 0;  // by the sensing, over the engine's life
};

// The agents a once-a-frame drain of the registry looks at: every one, or
// only the marked ones. A frame that marked none and changed no agent of the
// board visits none.
class AgentsToVisit {
 public:
  AgentsToVisit(bool every_agent, const std::vector<std::string>& marked)
      : every_(every_agent), marked_(marked.begin(), marked.end()) {}
  void add(const std::string& agent) { marked_.insert(agent); }
  bool none() const { return !every_ && marked_.empty(); }
  bool contains(const std::string& agent) const { return every_ || marked_.count(agent) != 0; }

 private:
  bool every_;
  std::set<std::string, std::less<>> marked_;
};

enum class TurnEdgeKind { kStarted, kCompleted };
struct TurnEdge {
  TurnEdgeKind kind = TurnEdgeKind::kStarted;
  std::string key;
  bool operator==(const TurnEdge&) const = default;
};

// For the ES drive: a start, or a completion with the turn's last assistant
// text and whether the turn ended in an error.
struct AgentTurnEdge {
  std::string agent_id;
  bool completed = false;
  std::string reply;
  bool error = false;
  bool operator==(const AgentTurnEdge&) const = default;
};
// The drive takes them every frame; while nothing takes them only the newest
// kMaxPendingTurnEdges are kept, so an engine without a consumer cannot grow
// the list without bound.
inline constexpr size_t kMaxPendingTurnEdges = 4096;
struct AgentTurnEdges {
  std::vector<AgentTurnEdge> entries;
};

// An agent's events and edges of the frame, waiting for the stream intake.
struct DrainedStream {
  std::vector<runtime::principals::StreamEvent> events;
  std::vector<TurnEdge> edges;
};
struct DrainedStreams {
  std::map<std::string, DrainedStream> by_agent;
};

// Agent id -> the assistant text of its latest event that had one.
struct LastAssistantTexts {
  std::map<std::string, std::string> by_agent;
};

std::optional<TurnEdge> mark_turn_started(WorkerTurnTracker& t, const std::string& key);
std::optional<TurnEdge> mark_turn_completed(WorkerTurnTracker& t, const std::string& key);
void remember_finished_turn(WorkerTurnTracker& t, const std::string& key);
// The edge one event makes with the batch's turn key (empty: none).
std::optional<TurnEdge> track_turn_edges(WorkerTurnTracker& t, const std::string& key, const nlohmann::json& event);

// The text items of an assistant event, concatenated; none when empty.
std::optional<std::string> assistant_text_of(const nlohmann::json& event);
// The names of an assistant event's tool_use items ("tool" when unnamed).
std::vector<std::string> tool_uses_of(const nlohmann::json& event);
// A user event that is the harness's own (command echoes, interruptions,
// continuation notes), not a prompt.
bool is_meta_user_event(const nlohmann::json& event);
// The completion's error flag: "subtype" of five or more characters starting
// "error", else "isApiErrorMessage" true.
bool is_error_completion(const nlohmann::json& event);

void init_turn_resources(ecs::World& w);
void sense_worker_turns(ecs::World& w);

}  // namespace vumo::engine::agents
