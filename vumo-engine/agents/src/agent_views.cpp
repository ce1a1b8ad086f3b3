#include "vumo/engine/agents/agent_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::engine::agents {

namespace pc = protocol;

namespace {

std::vector<net::PtyOutput> take_pty_output(ClientLink& link) {
  std::vector<net::PtyOutput> out;
  std::deque<commands::ClientMessage> rest;
  for (auto& m : link.received) {
    if (auto* p = std::get_if<net::PtyOutput>(&m)) {
      out.push_back(std::move(*p));
    } else {
      rest.push_back(std::move(m));
    }
  }
  link.received = std::move(rest);
  return out;
}

std::vector<std::pair<std::string, std::string>> current_wires(ecs::World& w) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [e, link] : w.view<const pc::WireLink>()) out.emplace_back(link.from_id, link.to_id);
  std::sort(out.begin(), out.end());
  return out;
}

// The first entity of each node id, as board::find_node_entity answers, for
// one pass over every agent without a scan of the world per context.
std::unordered_map<std::string_view, ecs::Entity> node_entities(ecs::World& w) {
  std::unordered_map<std::string_view, ecs::Entity> out;
  for (auto [e, nid] : w.view<const pc::NodeId>()) out.try_emplace(nid.value, e);
  return out;
}

std::vector<pc::InjectedContextEntry> context_of(ecs::World& w, const board::BoardIndex& index,
                                                 const std::unordered_map<std::string_view, ecs::Entity>& entities,
                                                 const std::string& agent_id) {
  std::vector<pc::InjectedContextEntry> out;
  for (const auto& [id, name] : board::context_entries_for_agent(index, agent_id)) {
    std::string text;
    if (auto it = entities.find(id); it != entities.end()) {
      if (const auto* doc = w.get<pc::DocText>(it->second)) text = doc->value;
    }
    out.push_back({name, std::move(text)});
  }
  return out;
}

}  // namespace

void relay_pty_streams(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  auto& state = w.init_resource<AgentViewState>();
  const auto& hosts = *w.get_resource<HostRegistry>();
  const LogFn log = board::board_log_fn(w);
  for (size_t i = 0; i < links->links.size(); ++i) {
    const PeerId from = links->links[i].peer;
    for (auto& chunk : take_pty_output(links->links[i])) {
      // Only the host runs the agent's terminal; anyone else could paint
      // made-up output into every spectator's view.
      const auto host = hosts.host_of(chunk.agent_id);
      if (!host || *host != from) continue;
      if (state.spectated.insert(chunk.agent_id).second) {
        log(LogLevel::kInfo, fmt::format("[engine] SPECTATE relay {} from {} (host '{}')", chunk.agent_id, from.text(),
                                         runtime::scripts::escape_guest_text(chunk.host)));
      }
      for (auto& l : links->links)
        if (l.peer != from) l.messages.emplace_back(chunk);
    }
  }
}

void sync_injected_context(ecs::World& w) {
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  if (!snap) return;
  auto& state = w.init_resource<AgentViewState>();
  auto wires = current_wires(w);
  const bool docs_changed = !w.view<const pc::DocText>().changed<pc::DocText>().empty();
  if (state.wires == wires && !docs_changed) return;
  state.wires = std::move(wires);
  // Neither the board nor any NodeId changes in the loop, so the views into
  // them stay valid while each agent's entries are rebuilt.
  const board::BoardIndex index(snap->board);
  const auto entities = node_entities(w);
  for (auto [e, id, injected] : w.view<const pc::NodeId, pc::InjectedContext>()) {
    auto want = context_of(w, index, entities, id.value);
    if (injected.read().value != want) injected->value = std::move(want);
  }
}

void poll_computed_portal_counts_now(ecs::World& w) {
  const auto* store = w.get_resource<store::StoreHandle>();
  if (!store) return;
  const LogFn log = board::board_log_fn(w);
  for (auto [e, kind, aggregate, name, count] :
       w.view<const pc::NodeKindTag, const pc::PortalAggregate, const pc::NodeName, pc::RecordCount>()) {
    if (kind.value != pc::ProtocolNodeKind::Graph || base::utf8_trim(aggregate.value).empty()) continue;
    auto n = store::count_table_rows(*store, name.value);
    if (!n) {
      log(LogLevel::kError, fmt::format("[engine] portal count poll for '{}' failed: {}", name.value, n.error()));
      continue;
    }
    if (count.read().value != *n) count->value = *n;
  }
}

void poll_computed_portal_counts(ecs::World& w) {
  if (!w.get_resource<store::StoreHandle>()) return;
  auto& state = w.init_resource<AgentViewState>();
  const auto now = std::chrono::steady_clock::now();
  if (state.last_count_poll && now - *state.last_count_poll < kPortalCountPeriod) return;
  state.last_count_poll = now;
  poll_computed_portal_counts_now(w);
}

void hydrate_agent_usage(ecs::World& w) {
  const auto* store = w.get_resource<store::StoreHandle>();
  if (!store) return;
  auto& state = w.init_resource<AgentViewState>();
  if (state.usage_hydrated) return;
  state.usage_hydrated = true;
  const LogFn log = board::board_log_fn(w);
  // All badges in one store trip: a large board would otherwise wait on the
  // store thread once per agent before its first frame ends.
  std::vector<ecs::Entity> entities;
  std::vector<std::string> ids;
  for (auto [e, id, usage] : w.view<const pc::NodeId, const pc::AgentUsage>()) {
    if (usage != pc::AgentUsage{}) continue;
    entities.push_back(e);
    ids.push_back(id.value);
  }
  auto loaded = store::load_agent_usage_totals_for(*store, ids);
  size_t filled = 0;
  for (size_t i = 0; i < loaded.size(); ++i) {
    auto& totals = loaded[i];
    if (!totals) {
      log(LogLevel::kError, fmt::format("[engine] usage hydration load failed for {}: {}", ids[i], totals.error()));
      continue;
    }
    if (totals->turns == 0) continue;
    *w.get_mut<pc::AgentUsage>(entities[i]) = pc::AgentUsage{totals->tokens, totals->cost_usd, totals->turns};
    ++filled;
  }
  if (filled > 0)
    log(LogLevel::kInfo, fmt::format("[engine] hydrated {} agent spend badge(s) from the durable usage table", filled));
}

void hydrate_agent_transcripts(ecs::World& w) {
  const auto* store = w.get_resource<store::StoreHandle>();
  if (!store) return;
  auto& state = w.init_resource<AgentViewState>();
  if (state.transcripts_hydrated) return;
  state.transcripts_hydrated = true;
  const LogFn log = board::board_log_fn(w);
  std::vector<ecs::Entity> entities;
  std::vector<std::string> ids;
  for (auto [e, id, transcript] : w.view<const pc::NodeId, const pc::AgentTranscript>()) {
    if (!transcript.value.empty()) continue;
    entities.push_back(e);
    ids.push_back(id.value);
  }
  auto loaded = store::load_recent_turns_for(*store, ids, kHydratedTranscriptTurns);
  size_t filled = 0;
  for (size_t i = 0; i < loaded.size(); ++i) {
    auto& rows = loaded[i];
    if (!rows) {
      log(LogLevel::kError, fmt::format("[engine] transcript hydration load failed for {}: {}", ids[i], rows.error()));
      continue;
    }
    if (rows->empty()) continue;
    std::vector<pc::TranscriptTurn> turns;
    turns.reserve(rows->size());
    for (auto& r : *rows)
      turns.push_back({r.role == "prompt" ? pc::TurnRole::User : pc::TurnRole::Assistant, std::move(r.text)});
    w.get_mut<pc::AgentTranscript>(entities[i])->value = std::move(turns);
    ++filled;
  }
  if (filled > 0)
    log(LogLevel::kInfo, fmt::format("[engine] hydrated {} agent transcript(s) from the durable conversation", filled));
}

}  // namespace vumo::engine::agents
