#include "vumo/engine/agents/stream_intake.hpp"

#include <fmt/format.h>

#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::engine::agents {

using nlohmann::json;

bool RecentStreamKeys::insert(const std::string& session, int64_t offset) {
  // The session may hold any character; the length prefix keeps keys apart.
  std::string key = fmt::format("{}:{}|{}", session.size(), session, offset);
  if (!set_.insert(key).second) return false;
  order_.push_back(std::move(key));
  while (order_.size() > kRecentStreamKeys) {
    set_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

bool collect_assistant_reply_text(StreamAccumulator& acc, const std::string& turn_id, const json& event) {
  const std::string type = event.is_object() ? event.value("type", std::string()) : std::string();
  if (type == "result") {
    if (acc.turn_id == turn_id) acc.complete = true;
    return false;
  }
  if (type != "assistant") return false;
  auto text = assistant_text_of(event);
  if (!text) return false;
  if (acc.sealed_turn_id == turn_id) return false;
  if (acc.turn_id != turn_id) {
    acc.turn_id = turn_id;
    acc.text.clear();
    acc.complete = false;
  }
  acc.text += *text;
  return !text->empty();
}

void seal_streaming_reply(StreamAccumulator& acc) {
  if (!acc.complete) return;
  acc.sealed_turn_id = std::move(acc.turn_id);
  acc.turn_id.reset();
  acc.text.clear();
  acc.complete = false;
}

void sync_streaming_reply(const StreamAccumulator& acc, ecs::Mut<protocol::AgentStreamingReply>& reply) {
  protocol::AgentStreamingReply want{acc.turn_id.value_or(""), acc.turn_id ? acc.text : std::string(),
                                     acc.turn_id.has_value()};
  if (reply.read() != want) *reply = std::move(want);
}

std::string safe_agent_text(std::string_view text) { return runtime::scripts::escape_guest_text(text); }

namespace {

std::string compact_json(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void examine(StreamIntakeCtx& ctx, const std::string& agent_id, const std::string& display_name,
             AgentStreamState& state, const runtime::principals::StreamEvent& ev) {
  collect_assistant_reply_text(state.acc, ev.turn_id, ev.event);
  for (const auto& tool : tool_uses_of(ev.event))
    ctx.lines.push_back(fmt::format("{} 🔧 {}", display_name, safe_agent_text(tool)));
  record_agent_progress(ctx.progress, agent_id, static_cast<uint64_t>(std::max<int64_t>(0, ev.seq)), ev.session,
                        ctx.now_ms);
  if (!is_user_event(ev.event)) return;
  const json& body = ev.event.is_object() && ev.event.contains("message") ? ev.event["message"] : ev.event;
  std::vector<std::string> ids;
  collect_envelope_ids(body, ids);
  for (auto& id : ids) ctx.detected.pairs.emplace_back(std::move(id), agent_id);
  std::vector<std::string> texts;
  collect_string_leaves(body, texts);
  for (auto& t : texts) ctx.observed.pairs.emplace_back(agent_id, std::move(t));
}

}  // namespace

std::vector<TurnEdge> intake_agent_stream(StreamIntakeCtx& ctx, const std::string& agent_id,
                                          const std::string& display_name, AgentStreamState& state) {
  auto node = ctx.drained.by_agent.extract(agent_id);
  if (node.empty()) return {};
  DrainedStream entry = std::move(node.mapped());

  std::vector<runtime::principals::StreamEvent> fresh;
  fresh.reserve(entry.events.size());
  for (auto& ev : entry.events) {
    if (ev.offset && !state.keys.insert(ev.session, *ev.offset)) continue;
    fresh.push_back(std::move(ev));
  }
  if (fresh.empty()) return std::move(entry.edges);

  std::vector<bool> keep(fresh.size(), true);
  if (ctx.store) {
    std::vector<store::StreamRow> rows;
    rows.reserve(fresh.size());
    for (const auto& ev : fresh)
      rows.push_back(store::StreamRow{ev.session, ev.turn_id, ev.seq, ev.offset, compact_json(ev.event)});
    auto answers = store::stream_append_batch(*ctx.store, agent_id, std::move(rows));
    if (!answers) {
      board::report_persist_failure("raw stream append", "_agent_stream", agent_id, answers.error(), ctx.log);
    } else {
      for (size_t i = 0; i < answers->size() && i < fresh.size(); ++i) {
        const auto& a = (*answers)[i];
        if (a.error) {
          board::report_persist_failure("raw stream append", "_agent_stream", agent_id, *a.error, ctx.log);
        } else if (!a.is_new) {
          keep[i] = false;
        }
      }
    }
  }
  for (size_t i = 0; i < fresh.size(); ++i)
    if (keep[i]) examine(ctx, agent_id, display_name, state, fresh[i]);
  return std::move(entry.edges);
}

}  // namespace vumo::engine::agents
