#include "vumo/engine/drains/cap_drain.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_settings.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/prompt_routing.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::drains {

using agents::AgentProgress;
using agents::AgentsToVisit;
using agents::apply_compact_results;
using agents::autocompact_check;
using agents::CompactRefresh;
using agents::DetectedDeliveries;
using agents::DrainedStreams;
using agents::intake_agent_stream;
using agents::mailbox_local_enabled;
using agents::ObservedUserTexts;
using agents::remember_finished_turn;
using agents::safe_agent_text;
using agents::seal_streaming_reply;
using agents::StreamAccumulator;
using agents::StreamIntakeCtx;
using agents::sync_streaming_reply;
using agents::TurnEdge;
using agents::TurnEdgeKind;
using agents::wall_now_ms;
using agents::WorkerTurnTracker;
using agents::WorkerTurnTrackers;
using chain::chain_append;
using chain::CorrLineage;
using commands::ClientLinks;

using nlohmann::json;
namespace pc = protocol;

pc::AgentStatus status_for_reported_state(std::string_view state) {
  std::string s(base::utf8_trim(state));
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s.empty() || s == "idle" || s == "ready" || s == "done") return pc::AgentStatus::Idle;
  if (s == "error" || s == "failed" || s == "dead") return pc::AgentStatus::Dead;
  return pc::AgentStatus::Active;
}

std::string_view status_name(pc::AgentStatus s) { return enum_names(s)[static_cast<size_t>(s)]; }

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t non_negative(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

bool is_error_word(std::string_view s) {
  if (s.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "error"[i]) return false;
  }
  return true;
}

// Everything one run works with besides the agent's own components.
struct DrainRun {
  runtime::principals::CapRegistry& caps;
  const store::StoreHandle* store;
  board::Chain* chain;
  CorrLineage& lineage;
  WorkerTurnTrackers& trackers;
  CompactRefresh& refresh;
  CapDrainState& state;
  const CompactCfg& compact;
  StreamIntakeCtx intake;
  std::vector<std::string>& lines;
  LogFn log;
};

void consume_mailbox(DrainRun& r, const std::string& agent, WorkerTurnTracker& tracker) {
  for (auto& id : r.caps.take_acked_messages(agent)) {
    if (mailbox_local_enabled() && r.store) {
      if (auto ok = store::ack_mailbox_message(*r.store, id); ok) {
        r.log(LogLevel::kInfo, fmt::format("[engine] mailbox-mirror ack msg={} (cap consume)", id));
      } else {
        board::report_persist_failure("mailbox-mirror ack", id, agent, ok.error(), r.log);
      }
    }
    remember_finished_turn(tracker, id);
    r.intake.detected.pairs.emplace_back(std::move(id), agent);
  }
}

void apply_emits(DrainRun& r, const std::string& agent, const std::string& name) {
  for (auto& e : r.caps.take_emits(agent)) {
    std::string text;
    if (e.payload.is_object() && e.payload.contains("text") && e.payload["text"].is_string()) {
      text = e.payload["text"].get<std::string>();
    } else {
      text = e.payload.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    r.lines.push_back(fmt::format("AGENT {}: {}", name, safe_agent_text(text)));
  }
}

void apply_usage(DrainRun& r, const std::string& agent, const std::string& name, ecs::Mut<pc::AgentUsage>& usage) {
  auto reports = r.caps.take_usage_reports(agent);
  if (reports.empty()) return;
  for (const auto& u : reports) {
    if (r.store) {
      store::UsageReport row{u.model,    u.input_tokens, u.output_tokens, u.cache_read_tokens, u.cache_write_tokens,
                             u.cost_usd, u.duration_ms};
      if (auto ok = store::append_usage_record(*r.store, agent, row, static_cast<int64_t>(r.intake.now_ms)); !ok)
        board::report_persist_failure("usage record", "usage", agent, ok.error(), r.log);
    }
    auto& value = *usage;
    value.tokens =
        saturating_add(value.tokens, saturating_add(non_negative(u.input_tokens), non_negative(u.output_tokens)));
    if (u.cost_usd > 0 && std::isfinite(u.cost_usd)) value.cost_usd += u.cost_usd;
    value.turns = saturating_add(value.turns, 1);
    r.lines.push_back(fmt::format("USAGE {} model={} in={} out={} cache_r={} cache_w={} cost=${:.4f} {}ms", name,
                                  u.model.empty() ? std::string("?") : safe_agent_text(u.model), u.input_tokens,
                                  u.output_tokens, u.cache_read_tokens, u.cache_write_tokens, u.cost_usd,
                                  u.duration_ms));
  }
  const auto& last = reports.back();
  const int64_t context = static_cast<int64_t>(
      std::min<uint64_t>(saturating_add(non_negative(last.input_tokens), non_negative(last.cache_read_tokens)),
                         static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  autocompact_check(r.compact, r.state.compact, agent, name, context, r.caps, r.chain, r.lineage, r.lines, r.log,
                    r.intake.now_ms);
}

void apply_conversation(DrainRun& r, const std::string& agent, ecs::Mut<pc::AgentTranscript>& transcript,
                        StreamAccumulator& acc) {
  auto items = r.caps.take_conversation_items(agent);
  if (items.empty()) return;
  bool answered = false;
  for (const auto& item : items) answered = answered || item.role == "answer";
  if (r.store) {
    for (const auto& item : items) {
      if (auto ok = store::append_conversation_turn(*r.store, agent, item.role, item.text, "", ""); !ok)
        board::report_persist_failure("conversation append", "conversation", agent, ok.error(), r.log);
    }
  }
  auto& turns = transcript->value;
  for (auto& item : items)
    turns.push_back(
        pc::TranscriptTurn{item.role == "prompt" ? pc::TurnRole::User : pc::TurnRole::Assistant, std::move(item.text)});
  if (turns.size() > kTranscriptTurns) turns.erase(turns.begin(), turns.end() - kTranscriptTurns);
  if (answered) seal_streaming_reply(acc);
}

void apply_status_report(DrainRun& r, const std::string& agent, const std::string& name,
                         ecs::Mut<pc::AgentStatus>& status, const WorkerTurnTracker& tracker) {
  auto report = r.caps.current_status(agent);
  if (!report) return;
  if (is_error_word(report->state)) {
    r.lines.push_back(fmt::format("AGENT {} ERROR: {}", name,
                                  report->detail ? safe_agent_text(*report->detail) : std::string("(no detail)")));
  }
  const pc::AgentStatus current = status.read();
  const pc::AgentStatus wanted = status_for_reported_state(report->state);
  if (wanted == current) return;
  const std::string reported = safe_agent_text(report->state);
  const bool turn_open = !tracker.open.empty();
  if (wanted == pc::AgentStatus::Idle && (current == pc::AgentStatus::Waiting || turn_open)) {
    StompEpisode episode{std::string(status_name(current)), std::string(status_name(wanted)), report->state, turn_open};
    auto it = r.state.episodes.find(agent);
    if (it != r.state.episodes.end() && it->second == episode) return;
    r.state.episodes[agent] = episode;
    r.lines.push_back(
        fmt::format("agent {} status {} -> {} SUPPRESSED (cap_report:{}, turn_open={}) — identical "
                    "repeats squelched until it changes",
                    agent, episode.from, episode.to, reported, turn_open ? "true" : "false"));
    return;
  }
  r.lines.push_back(fmt::format("agent {} status {} -> {} (cap_report:{})", agent, status_name(current),
                                status_name(wanted), reported));
  *status = wanted;
  r.state.episodes.erase(agent);
}

void apply_turn_edges(DrainRun& r, const std::string& agent, ecs::Mut<pc::AgentStatus>& status,
                      const std::vector<TurnEdge>& edges) {
  for (const auto& edge : edges) {
    const bool started = edge.kind == TurnEdgeKind::kStarted;
    const pc::AgentStatus wanted = started ? pc::AgentStatus::Active : pc::AgentStatus::Waiting;
    const pc::AgentStatus current = status.read();
    if (wanted == current) continue;
    const char* reason = started ? "turn_started" : "turn_completed";
    if (r.chain) {
      chain_append(
          r.chain, r.lineage, r.log, core::ActorAgent{agent}, "agent.status.changed", std::nullopt, std::nullopt,
          json{{"from", status_name(current)}, {"reason", reason}, {"to", status_name(wanted)}, {"turn_id", edge.key}});
    }
    r.lines.push_back(
        fmt::format("agent {} status {} -> {} ({})", agent, status_name(current), status_name(wanted), reason));
    *status = wanted;
    r.state.episodes.erase(agent);
  }
}

}  // namespace

void drain_cap_agents(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  auto* caps = w.get_resource<runtime::principals::CapRegistry>();
  if (!links || !caps) return;
  std::vector<std::string> lines;
  DrainRun r{*caps,
             w.get_resource<store::StoreHandle>(),
             w.get_resource<board::Chain>(),
             *w.get_resource<CorrLineage>(),
             *w.get_resource<WorkerTurnTrackers>(),
             w.init_resource<CompactRefresh>(),
             w.init_resource<CapDrainState>(),
             engine_settings(w, board::board_log_fn(w)).compact,
             StreamIntakeCtx{w.get_resource<store::StoreHandle>(), *w.get_resource<AgentProgress>(),
                             *w.get_resource<DetectedDeliveries>(), *w.get_resource<ObservedUserTexts>(),
                             *w.get_resource<DrainedStreams>(), lines, board::board_log_fn(w), wall_now_ms()},
             lines,
             board::board_log_fn(w)};
  // An agent untouched by the registry and by the stream sensing has nothing
  // to apply, and its live reply already shows its stream. A changed board
  // (an agent placed again, a reply reset) is looked at whole.
  AgentsToVisit visit(w.touched_since_last_run<pc::NodeId, pc::NodeName, pc::AgentStatus, pc::AgentTranscript,
                                               pc::AgentStreamingReply, pc::AgentUsage>(),
                      caps->take_reported_agents());
  for (const auto& [agent, stream] : r.intake.drained.by_agent) visit.add(agent);
  if (visit.none()) return;
  for (auto [e, id, name, status, transcript, reply, usage] :
       w.view<const pc::NodeId, const pc::NodeName, pc::AgentStatus, pc::AgentTranscript, pc::AgentStreamingReply,
              pc::AgentUsage>()) {
    const std::string& agent = id.value;
    if (!visit.contains(agent)) continue;
    ++r.state.agents_visited;
    if (!caps->agent_session_info(agent)) continue;
    const std::string display = safe_agent_text(name.value);
    auto& tracker = r.trackers.by_agent[agent];
    auto& stream = r.state.streams[agent];
    consume_mailbox(r, agent, tracker);
    apply_emits(r, agent, display);
    apply_usage(r, agent, display, usage);
    apply_compact_results(agent, display, *caps, r.store, r.refresh, r.chain, r.lineage, lines, r.log);
    const auto edges = intake_agent_stream(r.intake, agent, display, stream);
    apply_conversation(r, agent, transcript, stream.acc);
    sync_streaming_reply(stream.acc, reply);
    apply_status_report(r, agent, display, status, tracker);
    apply_turn_edges(r, agent, status, edges);
  }
  for (const auto& l : lines) r.log(LogLevel::kInfo, "[engine] " + l);
  commands::send_log_lines(*links, lines);
}

}  // namespace vumo::engine::drains
