#include "vumo/core/es/es_packages.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "es_steps.hpp"
#include "es_small_helpers.hpp"

namespace vumo::core::es {

namespace {

using es_steps::one_step;

// A loader that exists and holds a package; a loader the fold has never seen
// holds nothing.
bool loader_holds(const Folded& f, const std::string& loader_id) {
  const LoaderFold* loader = find_in(f.loaders, loader_id);
  return loader != nullptr && loader->holding.has_value();
}

template <class R>
EsFlag journal(EsEngine& engine, R record) {
  if (auto st = append_es_record(engine, record); !st.ok()) return std::move(st).take_error();
  return true;
}

// A package one step on from `subject`, made at `node_id`.
Envelope derived(const Envelope& subject, const std::string& suffix, const std::string& node_id, uint64_t now) {
  Envelope e;
  e.item_id = subject.item_id + suffix;
  e.kind = subject.kind;
  e.lineage = Lineage{subject.lineage.workflow_id, subject.lineage.tick_id, subject.lineage.step_seq + 1, node_id};
  e.ikey = digest_ikey(e.lineage.workflow_id, e.lineage.tick_id, e.lineage.step_seq);
  e.enqueued_at_ms = now;
  e.parent_ids = {subject.item_id};
  return e;
}

const FloorItem* floor_item_at(const Folded& f, GridCell cell) {
  auto it = std::find_if(f.floor.begin(), f.floor.end(), [cell](const FloorItem& item) { return item.cell == cell; });
  return it == f.floor.end() ? nullptr : &*it;
}

uint64_t available_entries(const BeltState& belt) {
  return static_cast<uint64_t>(std::count_if(belt.entries.begin(), belt.entries.end(), [](const BeltEntry& e) {
    return std::holds_alternative<EntryAvailable>(e.state);
  }));
}

// The loader's intent that an evidence item names, when the workflow has a loader.
const IntentState* correlated_intent(const EsEngine& engine, const std::string& correlation) {
  if (!engine.topology().loader) return nullptr;
  const LoaderFold* loader = find_in(engine.folded().loaders, engine.topology().loader->node_id);
  return loader == nullptr ? nullptr : find_in(loader->intents, correlation);
}

}  // namespace

EsFlag agent_pull(EsEngine& engine, const std::string& agent_id, const std::string& loader_id) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (const AgentFold* agent = find_in(f.agents, agent_id); agent != nullptr && agent->slot) return false;
  if (!loader_holds(f, loader_id)) return false;
  return journal(engine, AgentPull{agent_id, loader_id, *f.loaders.at(loader_id).holding,
                                   one_step(TraceActor::EngineTimer, "agent.pull", agent_id, engine.clock_ms())});
}

EsFlag loader_take(EsEngine& engine, const std::string& loader_id, const std::string& belt_id) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (loader_holds(f, loader_id)) return false;
  const BeltEntry* head = es_steps::first_available(es_steps::find_belt(f, belt_id));
  if (head == nullptr) return false;
  return journal(engine, LoaderTake{loader_id, belt_id, head->offset, head->envelope,
                                    one_step(TraceActor::EngineTimer, "loader.take", loader_id, engine.clock_ms())});
}

EsFlag loader_place(EsEngine& engine, const std::string& loader_id, const std::string& target_id,
                    const std::string& target_kind) {
  if (target_kind != "chest" && target_kind != "table" && target_kind != "belt") {
    return EsError::invalid_arg(fmt::format(
        "loader_place: `{}` is not a LOCAL output — a remote output is OFFERED and acked, never placed", target_kind));
  }
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (!loader_holds(f, loader_id)) return false;
  return journal(engine, LoaderPlace{loader_id, target_id, target_kind, *f.loaders.at(loader_id).holding,
                                     one_step(TraceActor::EngineTimer, "loader.place", loader_id, engine.clock_ms())});
}

EsFlag lab_pull(EsEngine& engine, const std::string& lab_id, const std::string& loader_id) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (const LabFold* lab = find_in(f.labs, lab_id); lab != nullptr && lab->slot) return false;
  if (!loader_holds(f, loader_id)) return false;
  return journal(engine, LabPull{lab_id, loader_id, *f.loaders.at(loader_id).holding,
                                 one_step(TraceActor::EngineTimer, "lab.pull", lab_id, engine.clock_ms())});
}

EsFlag record_lab_verdict(EsEngine& engine, const std::string& lab_id, const LabVerdictInput& v) {
  auto held = engine.borrow_mut();
  const LabFold* lab = find_in(engine.folded().labs, lab_id);
  if (lab == nullptr || !lab->slot || lab->tray) return false;
  const Envelope& subject = *lab->slot;
  const uint64_t now = engine.clock_ms();
  Envelope eval = derived(subject, "-eval", lab_id, now);
  eval.payload = nlohmann::json::object();
  eval.payload["artifact"] = v.edit ? nlohmann::json(*v.edit) : subject.payload;
  if (!v.note.empty()) eval.payload["note"] = v.note;
  eval.eval = EvalStamp{v.disposition, v.scalar};
  return journal(engine, LabVerdict{lab_id, v.judge, subject.item_id, subject.ikey, v.disposition, v.note, v.edit,
                                    v.edit_offered, v.scalar, v.rubric, v.channel, std::move(eval),
                                    one_step(TraceActor::External, "lab.verdict", lab_id, now)});
}

EsFlag lab_unload(EsEngine& engine, const std::string& lab_id, const std::string& loader_id,
                  EvalDisposition disposition) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (loader_holds(f, loader_id)) return false;
  const LabFold* lab = find_in(f.labs, lab_id);
  if (lab == nullptr || !lab->tray) return false;
  // An unstamped package counts as approved.
  const EvalDisposition stamped = lab->tray->eval ? lab->tray->eval->disposition : EvalDisposition::Approve;
  if (stamped != disposition) return false;
  return journal(engine, LabUnload{lab_id, loader_id, *lab->tray,
                                   one_step(TraceActor::EngineTimer, "lab.unload", lab_id, engine.clock_ms())});
}

base::Result<std::optional<Envelope>, EsError> agent_inject(EsEngine& engine, const std::string& agent_id,
                                                            const std::string& correlation) {
  auto held = engine.borrow_mut();
  const AgentFold* agent = find_in(engine.folded().agents, agent_id);
  if (agent == nullptr || !agent->slot || agent->injected) return std::optional<Envelope>();
  Envelope copy = *agent->slot;
  auto st = append_es_record(
      engine, AgentInject{agent_id, correlation,
                          one_step(TraceActor::EngineTimer, "agent.inject", agent_id, engine.clock_ms())});
  if (!st.ok()) return std::move(st).take_error();
  return std::optional<Envelope>(std::move(copy));
}

EsFlag agent_consume(EsEngine& engine, const std::string& agent_id, const std::string& correlation,
                     const std::string& answer, bool error) {
  auto held = engine.borrow_mut();
  const AgentFold* agent = find_in(engine.folded().agents, agent_id);
  if (agent == nullptr || !agent->slot || agent->correlation != correlation || agent->output) return false;
  const uint64_t now = engine.clock_ms();
  Envelope out = derived(*agent->slot, "-answer", agent_id, now);
  if (error) out.kind = Kind::Error;
  out.payload = answer;
  return journal(engine, AgentConsume{agent_id, correlation, std::move(out),
                                      one_step(TraceActor::External, "agent.consume", agent_id, now)});
}

EsFlag agent_unload(EsEngine& engine, const std::string& agent_id, const std::string& loader_id, bool take_errors) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (loader_holds(f, loader_id)) return false;
  const AgentFold* agent = find_in(f.agents, agent_id);
  if (agent == nullptr || !agent->output) return false;
  if ((agent->output->kind == Kind::Error) != take_errors) return false;
  return journal(engine, AgentUnload{agent_id, loader_id, *agent->output,
                                     one_step(TraceActor::EngineTimer, "agent.unload", agent_id, engine.clock_ms())});
}

EsFlag chest_unload(EsEngine& engine, const std::string& chest_id, const std::string& loader_id) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (loader_holds(f, loader_id)) return false;
  const ChestState* chest = find_in(f.chests, chest_id);
  if (chest == nullptr || chest->inventory.empty()) return false;
  const Artifact& a = chest->inventory.front();
  const uint64_t now = engine.clock_ms();
  Envelope e;
  e.item_id = a.item_id;
  e.kind = Kind::Event;
  e.lineage = a.lineage;
  e.ikey = a.ikey;
  e.payload = a.payload;
  e.enqueued_at_ms = now;
  e.parent_ids = a.parent_ids;
  return journal(engine, ChestUnload{chest_id, loader_id, std::move(e),
                                     one_step(TraceActor::EngineTimer, "chest.unload", chest_id, now)});
}

EsFlag belt_advance(EsEngine& engine, const std::string& from_belt, const std::string& to_belt,
                    std::optional<uint64_t> to_capacity) {
  if (!to_capacity) return false;
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  const BeltState* to = es_steps::find_belt(f, to_belt);
  if (to != nullptr && !to->entries.empty() && available_entries(*to) >= std::max<uint64_t>(*to_capacity, 1))
    return false;
  const BeltEntry* head = es_steps::first_available(es_steps::find_belt(f, from_belt));
  if (head == nullptr) return false;
  return journal(engine, BeltAdvance{from_belt, to_belt, head->offset, head->envelope,
                                     one_step(TraceActor::EngineTimer, "belt.advance", to_belt, engine.clock_ms())});
}

EsFlag floor_lift(EsEngine& engine, const std::string& loader_id, GridCell cell) {
  auto held = engine.borrow_mut();
  const Folded& f = engine.folded();
  if (loader_holds(f, loader_id)) return false;
  const FloorItem* item = floor_item_at(f, cell);
  if (item == nullptr) return false;
  return journal(engine, FloorLift{loader_id, cell, item->envelope,
                                   one_step(TraceActor::EngineCallback, "floor.lift", loader_id, engine.clock_ms())});
}

EsCount floor_adopt(EsEngine& engine, const std::string& belt_id, GridCell cell, uint64_t most) {
  auto held = engine.borrow_mut();
  uint64_t adopted = 0;
  while (adopted < most) {
    const FloorItem* item = floor_item_at(engine.folded(), cell);
    if (item == nullptr) break;
    const BeltState* belt = es_steps::find_belt(engine.folded(), belt_id);
    const uint64_t now = engine.clock_ms();
    FloorAdopt r{belt_id, cell,           belt == nullptr ? 0 : belt->next_offset,
                 now,     item->envelope, one_step(TraceActor::EngineCallback, "floor.adopt", belt_id, now)};
    if (auto st = append_es_record(engine, r); !st.ok()) return std::move(st).take_error();
    ++adopted;
  }
  return adopted;
}

EsCount delete_belt(EsEngine& engine, const std::string& belt_id, const std::vector<GridCell>& cells) {
  auto held = engine.borrow_mut();
  const BeltState* belt = es_steps::find_belt(engine.folded(), belt_id);
  if (belt == nullptr) return uint64_t{0};
  std::vector<FloorItem> drops;
  for (const BeltEntry& e : belt->entries) {
    if (std::holds_alternative<EntryAcked>(e.state)) continue;
    const size_t i = drops.size();
    const GridCell cell = i < cells.size() ? cells[i] : (cells.empty() ? GridCell{0, 0} : cells.back());
    drops.push_back(FloorItem{cell, belt_id, e.envelope});
  }
  if (drops.empty()) return uint64_t{0};
  const uint64_t dropped = drops.size();
  auto st = append_es_record(
      engine, BeltDeleted{belt_id, std::move(drops),
                          one_step(TraceActor::External, "belt.delete.floor_drop", belt_id, engine.clock_ms())});
  if (!st.ok()) return std::move(st).take_error();
  return dropped;
}

base::Result<void, EsError> belt_v2_cut(EsEngine& engine, std::vector<CutMove> moves) {
  auto held = engine.borrow_mut();
  if (engine.folded().v2_cut) {
    return EsError::io(
        "belt_v2_cut: a v2 cut already exists on this chain — the projection is one-time by the chain's own word");
  }
  return append_es_record(engine, BeltV2Cut{std::move(moves), one_step(TraceActor::EngineCallback, "belt.v2_cut",
                                                                       "belt-v2", engine.clock_ms())});
}

base::Result<SourceHandle, EsError> register_source(EsEngine& engine, const std::string& source_id) {
  auto held = engine.borrow_mut();
  const SourceFold* known = find_in(engine.folded().sources, source_id);
  const uint64_t epoch = known == nullptr ? 1 : known->epoch + 1;
  const uint64_t now = engine.clock_ms();
  auto st = append_es_record(
      engine, SourceRegistered{source_id, epoch, one_step(TraceActor::External, "evidence.register", source_id, now)});
  if (!st.ok()) return std::move(st).take_error();
  BodyState& body = engine.registries.bodies[source_id];
  body.last_evidence_ms = now;
  body.registered = true;
  engine.registries.evidence_seen.erase(source_id);
  return SourceHandle{source_id, epoch};
}

base::Result<AdmitOutcome, EsError> admit_evidence(EsEngine& engine, const SourceHandle& handle, EvidenceItem item) {
  auto held = engine.borrow_mut();
  const SourceFold* source = find_in(engine.folded().sources, handle.source_id);
  if (source == nullptr) return AdmitOutcome(RefusedStale{StaleReason::UnregisteredSource});
  if (handle.epoch != source->epoch || item.source_id != handle.source_id)
    return AdmitOutcome(RefusedStale{StaleReason::StaleEpoch});
  const uint64_t now = engine.clock_ms();
  engine.registries.bodies[item.source_id].last_evidence_ms = now;
  uint64_t high = source->last_seq;
  if (auto seen = engine.registries.evidence_seen.find(item.source_id); seen != engine.registries.evidence_seen.end())
    high = std::max(high, seen->second);
  if (item.source_seq <= high) {
    for (const auto& [seq, stamp] : source->admitted) {
      if (seq == item.source_seq) return AdmitOutcome(DuplicateOfAdmitted{stamp});
    }
    return AdmitOutcome(RefusedStale{StaleReason::OutOfOrder});
  }
  if (item.source_seq - high > 1) return AdmitOutcome(RefusedStale{StaleReason::OutOfOrder});
  // The number is spent here, before the correlation tests, so a refusal
  // below still moves the source on.
  engine.registries.evidence_seen[item.source_id] = item.source_seq;
  const IntentState* intent = correlated_intent(engine, item.correlation);
  if (intent == nullptr) return AdmitOutcome(RefusedStale{StaleReason::UnknownCorrelation});
  if (intent->closed) return AdmitOutcome(RefusedStale{StaleReason::ClosedCorrelation});
  EvidenceAdmitted r{item.source_id,
                     handle.epoch,
                     item.source_seq,
                     item.correlation,
                     std::move(item.payload),
                     now,
                     one_step(TraceActor::External, "evidence.append", item.source_id, now)};
  if (auto st = append_es_record(engine, r); !st.ok()) return std::move(st).take_error();
  engine.registries.bodies[r.source_id].last_evidence_ms = now;
  return AdmitOutcome(Admitted{engine.last_stamp()});
}

}  // namespace vumo::core::es
