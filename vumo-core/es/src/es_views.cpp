#include "vumo/core/es/es_views.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "es_steps.hpp"
#include "vumo/core/es/es_advance.hpp"
#include "es_small_helpers.hpp"

namespace vumo::core::es {

namespace {

std::vector<BeltEntryView> views_of(const BeltState* belt) {
  std::vector<BeltEntryView> out;
  if (belt == nullptr) return out;
  for (const BeltEntry& e : belt->entries) {
    if (std::holds_alternative<EntryAcked>(e.state)) continue;
    out.push_back(BeltEntryView{e.envelope, e.offset, e.arrived_ms, std::holds_alternative<EntryLeased>(e.state)});
  }
  return out;
}

uint64_t count_state(const BeltState* belt, size_t state_index) {
  if (belt == nullptr) return 0;
  return static_cast<uint64_t>(std::count_if(belt->entries.begin(), belt->entries.end(),
                                             [&](const BeltEntry& e) { return e.state.index() == state_index; }));
}

constexpr size_t kAvailable = 0;
constexpr size_t kLeased = 1;

template <class T, class F>
std::optional<T> from_agent(const EsEngine& engine, const std::string& agent_id, F field) {
  auto held = engine.borrow();
  const AgentFold* agent = find_in(engine.folded().agents, agent_id);
  return agent == nullptr ? std::nullopt : std::optional<T>(field(*agent));
}

base::Result<FireOutcome, EsError> fire(EsEngine& engine, const std::string& loop_id, const std::string& belt_id,
                                        uint64_t interval_ms, uint64_t capacity, const std::string& payload,
                                        bool forced) {
  auto held = engine.borrow_mut();
  if (!forced && engine.registries.paused_loops.count(loop_id) != 0) return FireOutcome::Paused;
  LoopTick t{engine.clock_ms(), true, forced, loop_id, belt_id, interval_ms, capacity, payload};
  auto emitted = emit_loop_tick(engine, t);
  if (!emitted.ok()) return std::move(emitted).take_error();
  auto& pending = engine.registries.pending_fires;
  if (emitted->emitted) {
    if (pending.erase(loop_id) != 0) engine.note_change();
    return FireOutcome::Placed;
  }
  if (pending.insert(loop_id).second) engine.note_change();
  return FireOutcome::Full;
}

EsError unknown_agent(const std::string& agent_id) {
  return EsError::invalid_arg(fmt::format("unknown agent `{}`", agent_id));
}

}  // namespace

std::optional<Envelope> agent_slot(const EsEngine& engine, const std::string& agent_id) {
  auto slot = from_agent<std::optional<Envelope>>(engine, agent_id, [](const AgentFold& a) { return a.slot; });
  return slot ? *slot : std::nullopt;
}

std::optional<Envelope> agent_output(const EsEngine& engine, const std::string& agent_id) {
  auto output = from_agent<std::optional<Envelope>>(engine, agent_id, [](const AgentFold& a) { return a.output; });
  return output ? *output : std::nullopt;
}

std::optional<bool> agent_injected(const EsEngine& engine, const std::string& agent_id) {
  return from_agent<bool>(engine, agent_id, [](const AgentFold& a) { return a.injected; });
}

std::vector<std::pair<std::string, std::string>> agent_ids(const EsEngine& engine) {
  auto held = engine.borrow();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, agent] : engine.folded().agents) {
    if (agent.slot && agent.correlation) out.emplace_back(id, *agent.correlation);
  }
  return out;
}

std::optional<Envelope> loader_holding(const EsEngine& engine, const std::string& loader_id) {
  auto held = engine.borrow();
  const LoaderFold* loader = find_in(engine.folded().loaders, loader_id);
  return loader == nullptr ? std::nullopt : loader->holding;
}

std::optional<Envelope> lab_slot(const EsEngine& engine, const std::string& lab_id) {
  auto held = engine.borrow();
  const LabFold* lab = find_in(engine.folded().labs, lab_id);
  return lab == nullptr ? std::nullopt : lab->slot;
}

std::optional<Envelope> lab_tray(const EsEngine& engine, const std::string& lab_id) {
  auto held = engine.borrow();
  const LabFold* lab = find_in(engine.folded().labs, lab_id);
  return lab == nullptr ? std::nullopt : lab->tray;
}

std::vector<Artifact> chest_inventory(const EsEngine& engine, const std::string& chest_id) {
  auto held = engine.borrow();
  const ChestState* chest = find_in(engine.folded().chests, chest_id);
  return chest == nullptr ? std::vector<Artifact>{} : chest->inventory;
}

std::optional<uint64_t> chest_inventory_len(const EsEngine& engine, const std::string& chest_id) {
  auto held = engine.borrow();
  const ChestState* chest = find_in(engine.folded().chests, chest_id);
  if (chest == nullptr) return std::nullopt;
  return chest->inventory.size();
}

bool chest_has_room(const EsEngine& engine, const std::string& chest_id, uint64_t capacity) {
  auto held = engine.borrow();
  const ChestState* chest = find_in(engine.folded().chests, chest_id);
  return chest == nullptr || chest->inventory.size() < std::max<uint64_t>(capacity, 1);
}

uint64_t belt_available_count(const EsEngine& engine, const std::string& belt_id) {
  auto held = engine.borrow();
  return count_state(es_steps::find_belt(engine.folded(), belt_id), kAvailable);
}

bool belt_has_room(const EsEngine& engine, const std::string& belt_id, uint64_t capacity) {
  auto held = engine.borrow();
  const BeltState* belt = es_steps::find_belt(engine.folded(), belt_id);
  if (belt == nullptr || belt->entries.empty()) return true;
  return count_state(belt, kAvailable) < std::max<uint64_t>(capacity, 1);
}

std::vector<BeltEntryView> belt_contents(const EsEngine& engine, const std::string& belt_id) {
  auto held = engine.borrow();
  return views_of(es_steps::find_belt(engine.folded(), belt_id));
}

std::vector<std::pair<std::string, std::vector<BeltEntryView>>> all_belt_contents(const EsEngine& engine) {
  auto held = engine.borrow();
  std::vector<std::pair<std::string, std::vector<BeltEntryView>>> out;
  for (const auto& [id, belt] : engine.folded().belts) out.emplace_back(id, views_of(&belt));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<FloorItem> floor_items(const EsEngine& engine) {
  auto held = engine.borrow();
  return engine.folded().floor;
}

bool v2_cut_done(const EsEngine& engine) {
  auto held = engine.borrow();
  return engine.folded().v2_cut;
}

std::optional<LoaderIdleReason> last_loader_idle_reason(const EsEngine& engine) {
  auto held = engine.borrow();
  return engine.registries.last_idle_reason;
}

std::string explain_loader_idle(const LoaderIdleReason& reason) {
  struct Text {
    std::string operator()(const IdleHolding& h) const {
      return fmt::format(
          "did NOT take a package: it is still HOLDING {} ({}). A loader carries ONE at a time, so nothing moves "
          "until this invocation completes — if the phase is AwaitingBody, the workflow is waiting on the AGENT",
          h.id, h.phase);
    }
    std::string operator()(const IdleOutputFull& f) const {
      return fmt::format(
          "did NOT take a package: its OUTPUT belt {} is FULL. Pull-based by design — it never takes what it cannot "
          "place",
          f.belt_id);
    }
    std::string operator()(const IdleBodyNotReady&) const {
      return "did NOT take a package: its body is NOT READY (the agent is not answering probes)";
    }
    std::string operator()(const IdleInputEmpty&) const {
      return "did NOT take a package: its input belt is EMPTY (nothing to take)";
    }
  };
  return std::visit(Text{}, reason);
}

bool loop_fire_pending(const EsEngine& engine, const std::string& loop_id) {
  auto held = engine.borrow();
  return engine.registries.pending_fires.count(loop_id) != 0;
}

std::optional<bool> agent_turn_open(const EsEngine& engine, const std::string& agent_id) {
  auto held = engine.borrow();
  if (engine.registries.bodies.count(agent_id) == 0) return std::nullopt;
  return engine.registries.open_turns.count(agent_id) != 0;
}

std::optional<uint64_t> chain_integrity_break_seq(const EsEngine& engine) {
  auto held = engine.borrow();
  ChainGuard lock = engine.chain().lock();
  return engine.chain().integrity_break_seq(lock);
}

LabSource pick_lab_source(bool slot_full, bool tray_full, const std::vector<LabSourceCandidate>& candidates) {
  if (slot_full) return uint8_t{1};
  const std::string* best = nullptr;
  for (const LabSourceCandidate& c : candidates) {
    if (c.first_mark && c.second_mark && (best == nullptr || c.node_id < *best)) best = &c.node_id;
  }
  if (best != nullptr) return *best;
  return uint8_t{tray_full ? uint8_t{2} : uint8_t{0}};
}

base::Result<BeltHandle, EsError> belt_handle(const EsEngine& engine, const std::string& belt_id) {
  auto held = engine.borrow();
  const WorkflowTopology& t = engine.topology();
  if (belt_id == t.belt.node_id || (t.right_belt && belt_id == t.right_belt->node_id))
    return BeltHandle{belt_id, &engine};
  return EsError::invalid_arg(fmt::format("unknown belt `{}`", belt_id));
}

std::vector<BeltEntryView> belt_entry_views(const BeltHandle& handle) {
  return belt_contents(*handle.engine, handle.belt_id);
}

uint64_t belt_leased_count(const BeltHandle& handle) {
  auto held = handle.engine->borrow();
  return count_state(es_steps::find_belt(handle.engine->folded(), handle.belt_id), kLeased);
}

AgentHandle agent_handle(const EsEngine& engine, const std::string& agent_id) { return AgentHandle{agent_id, &engine}; }

std::optional<PendingInvocation> pending_invocation(const AgentHandle& handle) {
  auto held = handle.engine->borrow();
  const BodyState* body = find_in(handle.engine->registries.bodies, handle.agent_id);
  return body == nullptr ? std::nullopt : body->pending;
}

std::optional<std::pair<std::string, std::string>> poll_atom_invocation(const BodySeam& seam,
                                                                        const std::string& agent_id) {
  auto pending = pending_invocation(agent_handle(*seam.engine, agent_id));
  if (!pending) return std::nullopt;
  return std::pair(pending->invocation_id, pending->payload.dump());
}

std::optional<std::pair<std::string, std::string>> mark_invocation_sent(AtomSeam& atom,
                                                                        const std::string& invocation_id) {
  if (invocation_id.empty() || atom.last_sent == invocation_id) return std::nullopt;
  atom.last_sent = invocation_id;
  return std::pair(atom.atom, invocation_id);
}

std::optional<std::string> last_sent_invocation(const AtomSeam& atom) { return atom.last_sent; }

base::Result<void, EsError> open_agent_turn(EsEngine& engine, const std::string& agent_id) {
  auto held = engine.borrow_mut();
  if (engine.registries.bodies.count(agent_id) == 0) return unknown_agent(agent_id);
  engine.registries.open_turns.insert(agent_id);
  return {};
}

base::Result<void, EsError> close_agent_turn(EsEngine& engine, const std::string& agent_id, const std::string& answer) {
  auto held = engine.borrow_mut();
  if (engine.registries.bodies.count(agent_id) == 0) return unknown_agent(agent_id);
  engine.registries.open_turns.erase(agent_id);
  const auto& loader = engine.topology().loader;
  const AgentBody* body = loader ? std::get_if<AgentBody>(&loader->body) : nullptr;
  if (body == nullptr || body->agent_id != agent_id) return {};
  return es_steps::settle_loader_answer(engine, engine.clock_ms(), nlohmann::json(answer));
}

void set_loop_paused(EsEngine& engine, const std::string& loop_id, bool paused) {
  auto held = engine.borrow_mut();
  if (paused) {
    engine.registries.paused_loops.insert(loop_id);
  } else {
    engine.registries.paused_loops.erase(loop_id);
  }
}

base::Result<FireOutcome, EsError> fire_loop(EsEngine& engine, const std::string& loop_id, const std::string& belt_id,
                                             uint64_t interval_ms, uint64_t capacity, const std::string& payload) {
  return fire(engine, loop_id, belt_id, interval_ms, capacity, payload, false);
}

base::Result<FireOutcome, EsError> fire_loop_forced(EsEngine& engine, const std::string& loop_id,
                                                    const std::string& belt_id, uint64_t interval_ms, uint64_t capacity,
                                                    const std::string& payload) {
  return fire(engine, loop_id, belt_id, interval_ms, capacity, payload, true);
}

void set_loop_emission_flag(EsEngine& engine, bool manual_fire_only) {
  auto held = engine.borrow_mut();
  engine.manual_fire_only = manual_fire_only;
}

void set_skip_loader_step(EsEngine& engine, bool skip) {
  auto held = engine.borrow_mut();
  engine.skip_loader_step = skip;
}

}  // namespace vumo::core::es
