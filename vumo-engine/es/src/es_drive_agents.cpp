// Agents: step 11 pulls a held package into an idle agent's slot and sends
// it to the agent as a prompt; step 14 turns the sensed turn edges into open
// and closed turns and consumes the answer of a closed one.
//
// A prompt is sent before its injection is journaled: a package whose
// prompt never left must not be marked injected, or the agent would wait
// for an answer to a question it was never asked.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "es_drive_internal.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::es {

namespace pc = protocol;
using nlohmann::json;

namespace {

bool covers(const EsTile& t, int32_t x, int32_t y) {
  return x >= t.x && int64_t{x} < int64_t{t.x} + std::max(t.width, 1) && y >= t.y &&
         int64_t{y} < int64_t{t.y} + std::max(t.height, 1);
}

// Text a package carries into JSON without throwing on bytes that are not
// UTF-8 (a payload is outside text as often as not).
std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

const char* kAgentStatus[] = {
    "nothing to pull — no loader pointing into this machine is holding anything",
    "working — the package is in the machine and the worker has it",
    "input slot FULL and the worker is mid-turn — the package waits here and the loader behind it holds (this is "
    "backpressure, not a fault)",
    "JAMMED: output tray FULL, so no new work starts — the product (or error) has nowhere to land until an unloader "
    "pulls it out",
};

std::string status_key(const std::string& agent) { return "agent:" + agent; }

// Whether reporting `status` would log: the agent's last line differs.
bool status_line_changes(const FrameCtx& f, const std::string& agent, size_t status) {
  auto it = f.s.status_lines.find(status_key(agent));
  return it == f.s.status_lines.end() || it->second != kAgentStatus[status];
}

void report_status(FrameCtx& f, const std::string& agent, size_t status) {
  const std::string_view line = kAgentStatus[status];
  if (status_line_changed(f.s, status_key(agent), line)) {
    drive_log(f.w, LogLevel::kInfo, fmt::format("ES agent {}: {}", agent, line));
  }
}

void pull(FrameCtx& f, const std::string& agent, const std::string& loader) {
  auto r = core::es::agent_pull(*f.s.engine, agent, loader);
  if (!r) {
    drive_log(f.w, LogLevel::kWarning,
              fmt::format("ES agent {}: pull FAILED: {}", agent, core::es::display_es_error(r.error())));
  } else if (*r) {
    drive_log(f.w, LogLevel::kInfo,
              fmt::format("ES agent {}: PULLED the package out of {} into its input slot", agent, loader));
  }
}

// The prompt request for a package: the agent speaks to itself, except that
// outside text arrives framed under the trigger it came from.
runtime::wires::InboundPrompt prompt_for(FrameCtx& f, const std::string& agent, const core::Envelope& p,
                                         const std::string& correlation) {
  runtime::wires::InboundPrompt in;
  in.from = agent;
  in.to = agent;
  in.body = agent_prompt_text(p);
  in.corr = correlation;
  in.open = true;
  if (auto origin = package_origin(f.w, p)) {
    in.from = std::move(*origin);
    in.framed = true;
    in.engine_origin = true;  // the origin word is the engine's, not a node's
  }
  return in;
}

// Sends the prompt; true when it left. A failed send is reported once per
// agent until a send succeeds.
bool send_prompt(FrameCtx& f, AgentPromptMemory& memory, const std::string& agent,
                 runtime::wires::InboundPrompt prompt) {
  const auto* channel = f.w.get_resource<runtime::wires::InboundChannel>();
  if (channel != nullptr && channel->tx.send(std::move(prompt))) {
    memory.unsent_warned.erase(agent);
    return true;
  }
  if (!memory.unsent_warned.insert(agent).second) return false;
  if (channel == nullptr) {
    drive_log(f.w, LogLevel::kWarning,
              fmt::format("ES agent {}: NO PROMPT CHANNEL — the injection was NOT journaled and the package is STILL "
                          "IN THE SLOT; nothing was sent",
                          agent));
  } else {
    drive_log(f.w, LogLevel::kError,
              fmt::format("ES agent {}: prompt channel CLOSED (channel closed) — the injection was NOT journaled and "
                          "the package is STILL IN THE SLOT",
                          agent));
  }
  return false;
}

void inject(FrameCtx& f, const std::string& agent, const core::Envelope& slot) {
  auto& memory = f.w.init_resource<AgentPromptMemory>();
  std::string correlation;
  auto sent = memory.unjournaled.find(agent);
  if (sent != memory.unjournaled.end() && sent->second.item_id == slot.item_id) {
    correlation = sent->second.correlation;
  } else {
    if (sent != memory.unjournaled.end()) memory.unjournaled.erase(sent);
    correlation = fmt::format("inject-{}-{}", agent, core::es::es_engine_now_ms(*f.s.engine));
    if (!send_prompt(f, memory, agent, prompt_for(f, agent, slot, correlation))) return;
    memory.unjournaled[agent] = AgentPromptMemory::Sent{slot.item_id, correlation};
  }
  auto r = core::es::agent_inject(*f.s.engine, agent, correlation);
  if (!r) {
    // Retried every frame: say it once per prompt, not 64 times a second.
    auto& pending = memory.unjournaled[agent];
    if (!pending.failure_logged) {
      pending.failure_logged = true;
      drive_log(f.w, LogLevel::kWarning,
                fmt::format("ES agent {}: inject FAILED: {}", agent, core::es::display_es_error(r.error())));
    }
    return;
  }
  memory.unjournaled.erase(agent);
}

void agent_turn(FrameCtx& f, const std::vector<LoaderFront>& loaders, const EsTile& a) {
  auto& engine = *f.s.engine;
  const auto slot = core::es::agent_slot(engine, a.id);
  if (!slot) {
    for (const auto& c : pull_candidates(f, loaders, a)) {
      if (c.first_mark && c.second_mark) return pull(f, a.id, c.node_id);
    }
    return report_status(f, a.id, 0);
  }
  const bool injected = core::es::agent_injected(engine, a.id).value_or(false);
  if (core::es::agent_output(engine, a.id) && !injected) return report_status(f, a.id, 3);
  if (injected) return report_status(f, a.id, 1);
  if (core::es::agent_turn_open(engine, a.id).value_or(false)) return report_status(f, a.id, 2);
  inject(f, a.id, *slot);
}

void turn_edge(FrameCtx& f, const DriveTurnEdge& edge) {
  auto& engine = *f.s.engine;
  const std::string& a = edge.agent_id;
  if (!edge.answer) {
    if (core::es::open_agent_turn(engine, a)) {
      drive_log(f.w, LogLevel::kInfo,
                fmt::format("ES agent {}: BUSY (turn open) — the jaxo holds its package and will not insert into a "
                            "busy machine",
                            a));
    }
    return;
  }
  const std::string& answer = *edge.answer;
  if (core::es::close_agent_turn(engine, a, answer)) {
    if (answer.empty()) {
      drive_log(f.w, LogLevel::kWarning, fmt::format("ES agent {}: yielded with NO TEXT output", a));
    } else {
      drive_log(f.w, LogLevel::kInfo,
                fmt::format("ES agent {}: YIELDED ({} bytes) — the machine is idle again and the jaxo may insert", a,
                            answer.size()));
    }
  }
  for (const auto& [id, correlation] : core::es::agent_ids(engine)) {
    if (id != a) continue;
    auto r = core::es::agent_consume(engine, a, correlation, answer, edge.error);
    if (!r) {
      drive_log(f.w, LogLevel::kWarning,
                fmt::format("ES agent {}: consume FAILED: {}", a, core::es::display_es_error(r.error())));
    } else if (*r) {
      drive_log(f.w, LogLevel::kInfo,
                fmt::format("ES agent {}: CONSUMED its input and PRODUCED its answer — its worker FINISHED THE TURN, "
                            "so the tray is full and the slot can take the next package",
                            a));
    }
    return;
  }
}

}  // namespace

std::vector<LoaderFront> loader_fronts(FrameCtx& f) {
  std::vector<LoaderFront> out;
  for (const EsTile* l : tiles_of_kind(f, EsTileKind::Loader)) {
    const CellXY d = step_of(facing_of(f.w, l->entity));
    out.push_back(LoaderFront{l->id, CellXY{l->x + d.x, l->y + d.y}});
  }
  return out;
}

std::vector<core::es::LabSourceCandidate> pull_candidates(FrameCtx& f, const std::vector<LoaderFront>& loaders,
                                                          const EsTile& machine) {
  std::vector<core::es::LabSourceCandidate> out;
  out.reserve(loaders.size());
  for (const auto& l : loaders) {
    const bool aimed = covers(machine, l.cell.x, l.cell.y);
    // Only an aimed loader can be eligible, so only its hand is looked at.
    const bool holds = aimed && core::es::loader_holding(*f.s.engine, l.id).has_value();
    out.push_back(core::es::LabSourceCandidate{l.id, holds, aimed});
  }
  return out;
}

std::string agent_prompt_text(const core::Envelope& p) {
  if (p.eval) {
    json o = json::object();
    o["item_id"] = p.item_id;
    o["disposition"] = p.eval->disposition == core::EvalDisposition::Approve ? "Approve" : "Reject";
    o["lineage"] = json{{"workflow_id", p.lineage.workflow_id},
                        {"source_node_id", p.lineage.source_node_id},
                        {"step_seq", p.lineage.step_seq}};
    o["parent_ids"] = p.parent_ids;
    if (p.eval->scalar) {
      const double score = static_cast<double>(*p.eval->scalar);
      o["scalar"] = std::isfinite(score) ? json(score) : json(nullptr);
    }
    if (p.payload.is_object()) {
      for (const auto& [key, value] : p.payload.items()) o[key] = value;
    } else {
      o["artifact"] = p.payload;
    }
    return dump_compact(o);
  }
  if (p.payload.is_string()) return p.payload.get<std::string>();
  return dump_compact(p.payload);
}

std::optional<std::string> package_origin(ecs::World& w, const core::Envelope& p) {
  // Unplaced nodes count too: a loop taken off the board still fed outside
  // text into the packages it emitted.
  for (auto [e, id, config] : w.view<const pc::NodeId, const pc::TriggerConfig>()) {
    if (id.value != p.lineage.source_node_id) continue;
    if (std::holds_alternative<pc::trigger::Webhook>(config)) return std::string("webhook");
    if (std::holds_alternative<pc::trigger::HttpFetch>(config)) return std::string("fetch");
    return std::nullopt;
  }
  return std::nullopt;
}

void step_agents(FrameCtx& f) {
  if (!f.s.engine) return;
  const auto loaders = loader_fronts(f);
  // Without loaders an agent whose slot is empty can only say again that it
  // has nothing to pull: once it has said so its turn changes nothing, so
  // only the others are put in order and run. When no agent ran last frame
  // either, the agents quiet then have said so already (only a turn changes
  // an agent's line), which spares looking their lines up one by one.
  const bool no_slots = f.s.engine->folded().agents.empty();
  // Every agent was quiet last frame, in this same census, and none can have
  // a package now: each would only be found quiet again, in the same order.
  if (loaders.empty() && no_slots && f.s.all_quiet_in_census != 0 && f.s.all_quiet_in_census == f.s.censuses_taken)
    return;
  // The quiet agents are written out anew only once they differ from the
  // last frame's: while they match its first ones, they are those.
  std::vector<std::string> quiet;
  bool as_before = true;
  const std::vector<std::string>& was_quiet = f.s.quiet_agents;
  size_t next_was_quiet = 0;
  std::vector<const EsTile*> agents;
  for (const auto& t : f.census) {
    if (t.kind != EsTileKind::Agent) continue;
    if (loaders.empty()) {
      const bool said = next_was_quiet < was_quiet.size() && was_quiet[next_was_quiet] == t.id;
      if (said) ++next_was_quiet;
      if ((no_slots || !core::es::agent_slot(*f.s.engine, t.id)) && (said || !status_line_changes(f, t.id, 0))) {
        if (as_before && said) continue;
        if (as_before) {
          quiet.assign(was_quiet.begin(), was_quiet.begin() + static_cast<std::ptrdiff_t>(next_was_quiet));
          as_before = false;
        }
        quiet.push_back(t.id);
        continue;
      }
    }
    agents.push_back(&t);
  }
  if (!loaders.empty() || !agents.empty())
    f.s.quiet_agents.clear();
  else if (as_before)
    f.s.quiet_agents.resize(next_was_quiet);
  else
    f.s.quiet_agents = std::move(quiet);
  f.s.all_quiet_in_census = loaders.empty() && agents.empty() ? f.s.censuses_taken : 0;
  std::stable_sort(agents.begin(), agents.end(), [](const EsTile* a, const EsTile* b) { return a->id < b->id; });
  for (const EsTile* a : agents) agent_turn(f, loaders, *a);
}

void step_turn_edges(FrameCtx& f, const DriveLinks& links) {
  if (!links.take_turn_edges) return;
  std::vector<DriveTurnEdge> edges = links.take_turn_edges(f.w);
  if (!f.s.engine) return;  // nothing could be consumed: the edges go
  for (const auto& edge : edges) turn_edge(f, edge);
}

}  // namespace vumo::engine::es
