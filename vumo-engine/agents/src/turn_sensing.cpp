#include "vumo/engine/agents/turn_sensing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/base/utf8.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {

using nlohmann::json;
namespace pc = protocol;

namespace {

const json* at_pointer(const json& event, const char* pointer) {
  const json::json_pointer p(pointer);
  if (!event.contains(p)) return nullptr;
  return &event.at(p);
}

std::string type_of(const json& event) {
  if (!event.is_object()) return {};
  auto it = event.find("type");
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_text_item(const json* content) {
  if (!content || !content->is_array()) return false;
  return std::any_of(content->begin(), content->end(),
                     [](const json& item) { return item.is_object() && item.value("type", json()) == "text"; });
}

bool ends_turn(const json& event, const std::string& type) {
  if (type != "assistant") return false;
  const json* stop = at_pointer(event, "/message/stop_reason");
  if (!stop || !stop->is_string() || stop->get_ref<const std::string&>() == "tool_use") return false;
  return has_text_item(at_pointer(event, "/message/content"));
}

std::optional<TurnEdge> end_without_key(WorkerTurnTracker& t, const json& event, const std::string& type) {
  if (t.open.empty() && type == "assistant") {
    const json* model = at_pointer(event, "/message/model");
    if (model && model->is_string() && model->get_ref<const std::string&>() == "<synthetic>") return std::nullopt;
  }
  auto edge = mark_turn_completed(t, fmt::format("tui-{}", t.counter));
  if (edge) ++t.counter;
  return edge;
}

}  // namespace

void remember_finished_turn(WorkerTurnTracker& t, const std::string& key) {
  if (std::find(t.finished.begin(), t.finished.end(), key) != t.finished.end()) return;
  t.finished.push_back(key);
  while (t.finished.size() > kFinishedTurnRing) t.finished.pop_front();
}

std::optional<TurnEdge> mark_turn_started(WorkerTurnTracker& t, const std::string& key) {
  if (key.empty()) return std::nullopt;
  if (std::find(t.open.begin(), t.open.end(), key) != t.open.end()) return std::nullopt;
  if (std::find(t.finished.begin(), t.finished.end(), key) != t.finished.end()) return std::nullopt;
  const bool running = !t.open.empty();
  t.open.push_back(key);
  if (running) return std::nullopt;
  return TurnEdge{TurnEdgeKind::kStarted, key};
}

std::optional<TurnEdge> mark_turn_completed(WorkerTurnTracker& t, const std::string& key) {
  auto it = std::find(t.open.begin(), t.open.end(), key);
  if (it != t.open.end()) {
    // A completion closes every turn opened before it too.
    std::vector<std::string> closed(t.open.begin(), it + 1);
    t.open.erase(t.open.begin(), it + 1);
    for (const auto& k : closed) remember_finished_turn(t, k);
  } else {
    remember_finished_turn(t, key);
  }
  if (!t.open.empty()) return std::nullopt;
  return TurnEdge{TurnEdgeKind::kCompleted, key};
}

std::optional<TurnEdge> track_turn_edges(WorkerTurnTracker& t, const std::string& key, const json& event) {
  const std::string type = type_of(event);
  if (type == "result") {
    if (!key.empty()) return mark_turn_completed(t, key);
    return end_without_key(t, event, type);
  }
  const bool ends = ends_turn(event, type);
  if (!key.empty()) return ends ? mark_turn_completed(t, key) : mark_turn_started(t, key);
  if (ends) return end_without_key(t, event, type);
  if (type == "assistant" || (type == "user" && !is_meta_user_event(event)))
    return mark_turn_started(t, fmt::format("tui-{}", t.counter));
  return std::nullopt;
}

std::optional<std::string> assistant_text_of(const json& event) {
  if (type_of(event) != "assistant") return std::nullopt;
  const json* content = at_pointer(event, "/message/content");
  if (!content) return std::nullopt;
  if (content->is_string()) {
    const auto& s = content->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  if (!content->is_array()) return std::nullopt;
  std::string out;
  for (const auto& item : *content) {
    if (!item.is_object() || item.value("type", json()) != "text") continue;
    auto text = item.find("text");
    if (text != item.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> tool_uses_of(const json& event) {
  std::vector<std::string> out;
  if (type_of(event) != "assistant") return out;
  const json* content = at_pointer(event, "/message/content");
  if (!content || !content->is_array()) return out;
  for (const auto& item : *content) {
    if (!item.is_object() || item.value("type", json()) != "tool_use") continue;
    auto name = item.find("name");
    out.push_back(name != item.end() && name->is_string() ? name->get<std::string>() : std::string("tool"));
  }
  return out;
}

bool is_meta_user_event(const json& event) {
  if (type_of(event) != "user") return false;
  const json* content = at_pointer(event, "/message/content");
  if (!content) return false;
  if (content->is_string()) {
    std::string_view s = content->get_ref<const std::string&>();
    const size_t first = s.find_first_not_of(" \t\r\n\f\v");
    s = first == std::string_view::npos ? std::string_view() : s.substr(first);
    return s.starts_with("<local-command-caveat>") || s.starts_with("<command-name>") ||
           s.starts_with("<local-command-stdout>");
  }
  if (!content->is_array() || content->empty()) return false;
  for (const auto& item : *content) {
    if (!item.is_object()) return false;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") return false;
  }
  const auto& first = (*content)[0];
  auto text_it = first.find("text");
  const std::string text = text_it != first.end() && text_it->is_string() ? text_it->get<std::string>() : "";
  const std::string_view trimmed = base::utf8_trim(text);
  if (trimmed.starts_with("[Request interrupted by user")) return true;
  const json* meta = event.is_object() && event.contains("isMeta") ? &event["isMeta"] : nullptr;
  return trimmed == "Continue from where you left off." && meta && meta->is_boolean() && meta->get<bool>();
}

bool is_error_completion(const json& event) {
  if (!event.is_object()) return false;
  auto sub = event.find("subtype");
  if (sub != event.end() && sub->is_string()) {
    const auto& s = sub->get_ref<const std::string&>();
    if (s.size() >= 5 && s.starts_with("error")) return true;
  }
  auto api = event.find("isApiErrorMessage");
  return api != event.end() && api->is_boolean() && api->get<bool>();
}

namespace {

void trim_turn_edges(AgentTurnEdges& edges) {
  if (edges.entries.size() > kMaxPendingTurnEdges)
    edges.entries.erase(edges.entries.begin(), edges.entries.end() - kMaxPendingTurnEdges);
}

}  // namespace

void init_turn_resources(ecs::World& w) {
  w.init_resource<WorkerTurnTrackers>();
  w.init_resource<AgentTurnEdges>();
  w.init_resource<DrainedStreams>();
  w.init_resource<LastAssistantTexts>();
}

void sense_worker_turns(ecs::World& w) {
  auto* caps = w.get_resource<runtime::principals::CapRegistry>();
  if (!caps) return;
  auto& trackers = *w.get_resource<WorkerTurnTrackers>();
  auto& edges = *w.get_resource<AgentTurnEdges>();
  auto& drained = *w.get_resource<DrainedStreams>();
  auto& last_text = *w.get_resource<LastAssistantTexts>();
  const AgentsToVisit visit(w.touched_since_last_run<pc::NodeId, pc::NodeKindTag>(), caps->take_streamed_agents());
  if (visit.none()) return;  // nothing appended, so nothing to trim
  for (auto [e, id, kind] : w.view<const pc::NodeId, const pc::NodeKindTag>()) {
    if (kind.value != pc::ProtocolNodeKind::Agent) continue;
    const std::string& agent = id.value;
    if (!visit.contains(agent)) continue;
    ++trackers.agents_looked_at;
    if (!caps->agent_session_info(agent)) continue;
    auto events = caps->take_stream_events(agent);
    if (events.empty()) continue;
    auto& tracker = trackers.by_agent[agent];
    auto& entry = drained.by_agent[agent];
    for (auto& ev : events) {
      if (auto text = assistant_text_of(ev.event)) last_text.by_agent[agent] = std::move(*text);
      if (auto edge = track_turn_edges(tracker, ev.turn_id, ev.event)) {
        if (edge->kind == TurnEdgeKind::kStarted) {
          edges.entries.push_back(AgentTurnEdge{agent, false, {}, false});
        } else {
          std::string reply;
          if (auto it = last_text.by_agent.find(agent); it != last_text.by_agent.end()) {
            reply = std::move(it->second);
            last_text.by_agent.erase(it);
          }
          edges.entries.push_back(AgentTurnEdge{agent, true, std::move(reply), is_error_completion(ev.event)});
        }
        entry.edges.push_back(std::move(*edge));
      }
      entry.events.push_back(std::move(ev));
    }
  }
  trim_turn_edges(edges);
}

}  // namespace vumo::engine::agents
