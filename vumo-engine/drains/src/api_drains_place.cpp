// drain_place_requests: nodes and agents placed through POST /api/v1/place.
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "vumo/engine/agents/client_list.hpp"
#include "vumo/engine/agents/drain_lines.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/placement.hpp"
#include "vumo/engine/commands/api_placement.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/prompt_routing.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::engine::drains {

using agents::AgentBudgetOverrides;
using agents::find_candidate;
using agents::HeldPrompts;
using agents::HostCandidate;
using agents::HostRegistry;
using agents::PromptInput;
using agents::route_prompt;
using agents::RouteContext;
using agents::send_collected_lines;
using agents::sorted_clients;
using agents::start_terminal_agent;
using chain::chain_append;
using chain::CorrLineage;
using commands::ClientLinks;

using vumo::runtime::wires::answer_after_commit;
using vumo::runtime::wires::kChangeNotSaved;

namespace {

// A trimmed, optionally "+"-led decimal that fits 64 bits.
std::optional<uint64_t> parse_count(std::string_view v) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string_view kind_word(runtime::api::PlaceKind k) {
  switch (k) {
    case runtime::api::PlaceKind::Context:
      return "context";
    case runtime::api::PlaceKind::Table:
      return "table";
    case runtime::api::PlaceKind::Script:
      return "script";
    case runtime::api::PlaceKind::Graph:
      return "graph";
    case runtime::api::PlaceKind::Endpoint:
      return "endpoint";
    case runtime::api::PlaceKind::Agent:
      break;
  }
  return "agent";
}

using PlaceRefused = runtime::api::ApiPlaceReply::Refused;
using Placed = runtime::api::ApiPlaceReply::Placed;

struct PlaceRun {
  ecs::World& w;
  board::EngineSnapshot& es;
  board::Chain* chain;
  ecs::Commands cmd;
  uint64_t max;
  uint64_t count;
  std::vector<HostCandidate> clients;
  std::vector<std::string> lines;
  board::CommsPairs comms;

  core::GridSnapshot& snap() { return es.board; }
  LogFn log() const { return board::board_log_fn(w); }

  runtime::api::ApiPlaceReply place_node(const runtime::api::ApiPlaceRequest& r) {
    const std::string_view word = kind_word(r.kind);
    if (!r.cell) return {PlaceRefused{400, fmt::format("{} placement requires an explicit cell (gx, gy)", word)}};
    const std::string id = core::new_ulid();
    const auto [gx, gy] = *r.cell;
    auto* store = w.get_resource<store::StoreHandle>();
    auto owned = board::board_store_of(store);
    board::BoardStore* bs = owned.get();
    base::Result<void> placed = [&]() -> base::Result<void> {
      switch (r.kind) {
        case runtime::api::PlaceKind::Context:
          return board::place_context_node(cmd, snap(), id, r.name, gx, gy);
        case runtime::api::PlaceKind::Table:
          return board::place_table_node(cmd, snap(), bs, id, r.name, gx, gy, log());
        case runtime::api::PlaceKind::Script:
          return board::place_script_node(cmd, snap(), bs, id, r.name, gx, gy, log());
        case runtime::api::PlaceKind::Graph:
          return board::place_graph_node(cmd, snap(), bs, id, r.name, r.query, gx, gy, log());
        case runtime::api::PlaceKind::Endpoint:
          return board::place_endpoint_node(cmd, snap(), id, r.name, gx, gy);
        case runtime::api::PlaceKind::Agent:
          break;
      }
      return base::Err("unknown placement kind");
    }();
    if (!placed) return {PlaceRefused{422, placed.error()}};
    const auto* caller = r.parent ? board::find_agent(snap(), *r.parent) : nullptr;
    const bool by_agent = caller && board::node_kind_of(*caller) == core::NodeKind::Agent;
    record(by_agent ? core::Actor{core::ActorAgent{caller->id}} : core::Actor{core::ActorSystem{}},
           {std::string(word), id, r.name, gx, gy, r.query, std::nullopt, "", {}, std::nullopt});
    board::board_log(w, LogLevel::kInfo,
                     fmt::format("[engine] PLACE {}={} name={} @({},{})", word, id, r.name, gx, gy));
    return {Placed{id, id, 0, gx, gy}};
  }

  runtime::api::ApiPlaceReply place_agent(const runtime::api::ApiPlaceRequest& r) {
    if (count >= max) return {PlaceRefused{429, fmt::format("swarm at capacity ({}/{} agents)", count, max)}};
    // A parent that names no agent node (a signed-in user's principal id)
    // spends no budget and hosts nothing: the child is placed as a root
    // child, and only `spawned_by` keeps the text.
    std::optional<std::string> parent;
    if (r.parent) {
      if (const auto* p = board::find_agent(snap(), *r.parent); p && board::node_kind_of(*p) == core::NodeKind::Agent)
        parent = p->id;
    }
    std::optional<board::Cell> cell;
    if (r.cell) cell = board::Cell{r.cell->gx, r.cell->gy};
    board::PlacedAgent child;
    uint64_t budget = 0;
    if (r.runtime == protocol::AgentKind::Tui) {
      const HostCandidate* host = nullptr;
      if (parent) {
        if (auto peer = w.get_resource<HostRegistry>()->host_of(*parent)) host = find_candidate(clients, *peer);
      }
      if (!host && !clients.empty()) host = &clients.front();
      if (!host) return {PlaceRefused{409, "no local host available to run a TUI agent"}};
      const HostCandidate chosen = *host;
      auto placed = board::place_tui_agent(cmd, snap(), r.name, r.prompt, r.projects, r.parent, cell);
      if (!placed) return {PlaceRefused{422, placed.error()}};
      child = *placed;
      record_agent(r, child, parent);
      auto started = start_terminal_agent(w, child.id, chosen, lines);
      ++count;
      if (!started) return {PlaceRefused{500, fmt::format("TUI child placed but failed to host: {}", started.error())}};
    } else {
      std::optional<uint64_t> remaining;
      if (parent) {
        if (auto* caps = w.get_resource<runtime::principals::CapRegistry>()) {
          auto [spent, limit] = caps->budget_status(*parent);
          if (limit != 0) remaining = spent > limit ? 0 : limit - spent;
        }
      }
      const uint64_t requested = r.budget ? *r.budget : default_agent_budget();
      if (remaining && (requested == 0 || requested > *remaining))
        return {
            PlaceRefused{422, fmt::format("requested budget {} exceeds parent remaining {}", requested, *remaining)}};
      auto placed = board::place_cloud_agent(cmd, snap(), r.name, r.prompt, r.parent, cell);
      if (!placed) return {PlaceRefused{422, placed.error()}};
      child = *placed;
      record_agent(r, child, parent);
      if (auto* overrides = w.get_resource<AgentBudgetOverrides>()) overrides->set(child.id, requested);
      // The registry holds it from now on, not only once a body starts: the
      // child's own placements, /api/v1/me and its spending all read it there.
      if (auto* caps = w.get_resource<runtime::principals::CapRegistry>()) caps->set_agent_budget(child.id, requested);
      ++count;
      budget = requested;
    }
    const std::string parent_text = r.parent.value_or("root");
    snap().spawned_by[child.id] = parent_text;
    const core::Actor actor = parent ? core::Actor{core::ActorAgent{*parent}} : core::Actor{core::ActorSystem{}};
    nlohmann::json payload = {{"budget", budget},      {"child", child.id},
                              {"gx", child.gx},        {"gy", child.gy},
                              {"parent", parent_text}, {"prompt_preview", first_chars(r.prompt, 120)}};
    (void)chain_append(chain, *w.get_resource<CorrLineage>(), log(), actor, "agent.spawned", std::nullopt, std::nullopt,
                       std::move(payload));
    route_first_prompt(r, child.id, parent, actor);
    board::board_log(w, LogLevel::kInfo,
                     fmt::format("[engine] PLACE child={} slug={} parent={} @({},{}) budget={}", child.id, child.slug,
                                 parent_text, child.gx, child.gy, budget));
    return {Placed{child.id, child.slug, budget, child.gx, child.gy}};
  }

  // The node's chain record, which the replay places it again from: with
  // the frame's commit, before the placement is answered.
  void record(core::Actor actor, net::ApiPlacementFacts facts) {
    (void)commands::append_for_commit(w, chain, w.init_resource<commands::FrameCommit>(),
                                      commands::api_placement_event(std::move(actor), facts));
  }
  void record_agent(const runtime::api::ApiPlaceRequest& r, const board::PlacedAgent& child,
                    const std::optional<std::string>& parent) {
    const bool tui = r.runtime == protocol::AgentKind::Tui;
    record(parent ? core::Actor{core::ActorAgent{*parent}} : core::Actor{core::ActorSystem{}},
           {"agent", child.id, r.name, child.gx, child.gy, std::nullopt, r.runtime, r.prompt,
            tui ? r.projects : std::vector<std::string>{}, r.parent});
  }

  void route_first_prompt(const runtime::api::ApiPlaceRequest& r, const std::string& child_id,
                          const std::optional<std::string>& parent, const core::Actor& actor) {
    RouteContext ctx{chain,
                     *w.get_resource<CorrLineage>(),
                     *w.get_resource<HeldPrompts>(),
                     w.get_resource<store::StoreHandle>(),
                     *w.get_resource<HostRegistry>(),
                     w.get_resource<runtime::principals::CapRegistry>(),
                     comms,
                     snap(),
                     w.get_resource<ClientLinks>(),
                     lines,
                     log()};
    PromptInput in;
    in.actor = actor;
    in.from = parent.value_or("system");
    in.to = child_id;
    in.body = r.prompt;
    in.open = true;
    in.engine_origin = true;
    auto routed = route_prompt(ctx, std::move(in));
    if (const auto* rejected = std::get_if<runtime::wires::PromptRejected>(&routed))
      board::board_log(w, LogLevel::kWarning,
                       fmt::format("[engine] place: child {} spawned but first prompt failed to route: {}", child_id,
                                   rejected->reason));
  }
};

}  // namespace

uint64_t swarm_capacity_of(std::optional<std::string_view> value) {
  constexpr uint64_t kDefault = 64;
  if (!value) return kDefault;
  auto n = parse_count(*value);
  return n && *n != 0 ? *n : kDefault;
}
uint64_t swarm_capacity() { return swarm_capacity_of(base::env_raw("JAXO_MAX_AGENTS")); }

uint64_t agent_budget_of(std::optional<std::string_view> value) {
  if (!value) return 0;
  return parse_count(*value).value_or(0);
}
uint64_t default_agent_budget() {
  const auto v = base::setting_env("AGENT_BUDGET_TOKENS");
  return agent_budget_of(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

std::string first_chars(std::string_view text, size_t max_chars) {
  size_t chars = 0, i = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) break;
      ++chars;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

void drain_place_requests(ecs::World& w) {
  auto* rx = w.get_resource<runtime::api::ApiPlaceRx>();
  auto* es = w.get_resource<board::EngineSnapshot>();
  auto* chain = w.get_resource<board::Chain>();
  if (!rx || !es || !chain || !w.get_resource<ClientLinks>()) return;
  auto requests = rx->rx.drain();
  if (requests.empty()) return;
  uint64_t agents = 0;
  for ([[maybe_unused]] auto [e, kind] : w.view<const protocol::AgentKind>()) ++agents;
  PlaceRun run{
      w, *es, chain, ecs::Commands(w), swarm_capacity(), agents, sorted_clients(w), {}, board::comms_edges(es->board)};
  for (auto& r : requests) {
    runtime::api::ApiPlaceReply answer =
        r.kind == runtime::api::PlaceKind::Agent ? run.place_agent(r) : run.place_node(r);
    std::optional<runtime::api::ApiPlaceReply> if_not_saved;
    if (std::holds_alternative<Placed>(answer.outcome))
      if_not_saved = runtime::api::ApiPlaceReply{PlaceRefused{503, std::string(runtime::wires::kChangeNotSaved)}};
    runtime::wires::answer_after_commit(w, std::move(r.reply), std::move(answer), std::move(if_not_saved));
  }
  send_collected_lines(w, run.lines);
  w.init_resource<commands::FrameCommit>().board_changed = true;
}

}  // namespace vumo::engine::drains
