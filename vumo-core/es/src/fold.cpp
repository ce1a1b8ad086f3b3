#include "vumo/core/es/fold.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include "es_small_helpers.hpp"

namespace vumo::core::es {

namespace {

using FoldResult = base::Result<void, EsError>;

constexpr std::string_view kHalfApplied = "refusing a HALF-APPLIED composite";

// The number after `n`; the largest stays itself rather than wrapping to 0.
uint64_t after(uint64_t n) { return n == std::numeric_limits<uint64_t>::max() ? n : n + 1; }

void append_at(BeltState& belt, const Envelope& envelope, uint64_t offset, uint64_t arrived_ms) {
  belt.entries.push_back(BeltEntry{offset, envelope, EntryAvailable{}, arrived_ms});
  belt.next_offset = after(offset);
}

void append_next(BeltState& belt, const Envelope& envelope, uint64_t arrived_ms) {
  append_at(belt, envelope, belt.next_offset, arrived_ms);
}

void remove_offset(BeltState& belt, uint64_t offset) {
  std::erase_if(belt.entries, [offset](const BeltEntry& e) { return e.offset == offset; });
}

BeltEntry* entry_at(BeltState& belt, uint64_t offset) {
  auto it = std::find_if(belt.entries.begin(), belt.entries.end(),
                         [offset](const BeltEntry& e) { return e.offset == offset; });
  return it == belt.entries.end() ? nullptr : &*it;
}

// Takes the first floor item holding the package `item_id`, if any.
void lift_from_floor(Folded& state, const std::string& item_id) {
  auto it = std::find_if(state.floor.begin(), state.floor.end(),
                         [&](const FloorItem& f) { return f.envelope.item_id == item_id; });
  if (it != state.floor.end()) state.floor.erase(it);
}

Artifact artifact_of(const Envelope& e, uint64_t version, uint64_t sealed_at_ms, const std::string& chest_id) {
  return Artifact{e.item_id, e.ikey, e.lineage, e.parent_ids, e.payload, version, sealed_at_ms, chest_id};
}

void remove_artifacts(ChestState& chest, const std::string& item_id) {
  std::erase_if(chest.inventory, [&](const Artifact& a) { return a.item_id == item_id; });
}

// A record that settles a lease, checked whole before anything changes.
struct Settle {
  BeltState* belt = nullptr;
  std::string lease_id;
  BeltEntry* entry = nullptr;

  // The lease leaves its belt; the entry is consumed.
  void ack() const {
    entry->state = EntryAcked{};
    belt->leases.erase(lease_id);
  }
};

// How a settling record names itself in a refusal.
struct SettleWords {
  std::string_view variant;
  bool names_belt = false;  // ArtifactSealed says on which belt
};

// Why a settling record cannot be folded, or none when its lease is open on
// `belt` (null: a belt the fold does not know) and its entry is there.
// `offset` is the record's own; none means the lease's.
std::optional<EsError> settle_refusal(const BeltState* belt, SettleWords words, const std::string& belt_id,
                                      const std::string& lease_id, std::optional<uint64_t> offset) {
  const LeaseInfo* lease = nullptr;
  if (belt != nullptr) {
    auto it = belt->leases.find(lease_id);
    if (it != belt->leases.end()) lease = &it->second;
  }
  if (lease == nullptr) {
    if (words.names_belt) {
      return EsError::io(
          fmt::format("{} names lease `{}` on belt `{}` that the fold does not hold — {} (the seal half "
                      "would land without its ack half)",
                      words.variant, lease_id, belt_id, kHalfApplied));
    }
    return EsError::io(
        fmt::format("{} names lease `{}` that the fold does not hold — {}", words.variant, lease_id, kHalfApplied));
  }
  const uint64_t at = offset.value_or(lease->offset);
  const bool held =
      std::any_of(belt->entries.begin(), belt->entries.end(), [at](const BeltEntry& e) { return e.offset == at; });
  if (!held) {
    if (words.names_belt) {
      return EsError::io(fmt::format("{} names offset {} on belt `{}` that the fold does not hold — {}", words.variant,
                                     at, belt_id, kHalfApplied));
    }
    return EsError::io(
        fmt::format("{} names offset {} that the fold does not hold — {}", words.variant, at, kHalfApplied));
  }
  return std::nullopt;
}

const BeltState* find_belt(const Folded& state, const std::string& belt_id) {
  auto it = state.belts.find(belt_id);
  return it == state.belts.end() ? nullptr : &it->second;
}

base::Result<Settle, EsError> check_settle(Folded& state, SettleWords words, const std::string& belt_id,
                                           const std::string& lease_id, std::optional<uint64_t> offset) {
  BeltState& belt = belt_state_entry(state, belt_id);
  if (auto refused = settle_refusal(&belt, words, belt_id, lease_id, offset)) return std::move(*refused);
  return Settle{&belt, lease_id, entry_at(belt, offset.value_or(belt.leases.at(lease_id).offset))};
}

void close_intent(Folded& state, const std::string& loader_id, const std::string& invocation_id) {
  LoaderFold& loader = loader_fold_entry(state, loader_id);
  auto it = loader.intents.find(invocation_id);
  if (it != loader.intents.end()) it->second.closed = true;
}

void clear_hand(LoaderFold& loader) {
  loader.holding.reset();
  loader.offered.reset();
}

// ---- belts, leases, drains -------------------------------------------------

FoldResult apply(Folded& s, const TickEmit& r) {
  s.loops[r.trigger_id] = LoopState{r.seq, r.due_ms};
  append_at(belt_state_entry(s, r.belt_id), r.envelope, r.offset, r.due_ms);
  return {};
}

FoldResult apply(Folded& s, const ExternalPush& r) {
  append_at(belt_state_entry(s, r.belt_id), r.envelope, r.offset, r.envelope.enqueued_at_ms);
  return {};
}

FoldResult apply(Folded& s, const Lease& r) {
  BeltState& belt = belt_state_entry(s, r.belt_id);
  if (BeltEntry* e = entry_at(belt, r.offset)) e->state = EntryLeased{r.lease_id};
  belt.leases[r.lease_id] = LeaseInfo{r.offset, r.expires_at_ms, LeaseState::Active};
  ++s.leases_folded[r.belt_id];
  return {};
}

// A Release needs only its lease: when the entry is gone (taken off the belt
// since), the lease alone is released, so one stale lease cannot make every
// later expiry fail.
std::optional<EsError> release_refusal(const BeltState* belt, const Release& r) {
  if (belt != nullptr && belt->leases.count(r.lease_id) != 0) return std::nullopt;
  return settle_refusal(belt, {"Release"}, r.belt_id, r.lease_id, std::nullopt);
}

FoldResult apply(Folded& s, const Release& r) {
  BeltState& belt = belt_state_entry(s, r.belt_id);
  if (auto refused = release_refusal(&belt, r)) return std::move(*refused);
  // Only an entry still held by this lease goes back; an acknowledged one, or
  // one leased anew since, keeps its state.
  if (BeltEntry* entry = entry_at(belt, belt.leases.at(r.lease_id).offset)) {
    if (const auto* held = std::get_if<EntryLeased>(&entry->state); held && held->lease_id == r.lease_id)
      entry->state = EntryAvailable{};
  }
  belt.leases.erase(r.lease_id);
  return {};
}

FoldResult apply(Folded& s, const Ack& r) {
  auto settle = check_settle(s, {"Ack"}, r.belt_id, r.lease_id, std::nullopt);
  if (!settle.ok()) return std::move(settle).take_error();
  settle->ack();
  return {};
}

FoldResult apply(Folded& s, const LeaseRenew& r) {
  BeltState& belt = belt_state_entry(s, r.belt_id);
  auto it = belt.leases.find(r.lease_id);
  if (it != belt.leases.end()) it->second.expires_at_ms = r.new_expires_at_ms;
  return {};
}

FoldResult apply(Folded& s, const PutAck& r) {
  auto settle = check_settle(s, {"PutAck"}, r.belt_id, r.lease_id, r.offset);
  if (!settle.ok()) return std::move(settle).take_error();
  ArtifactState& store = s.artifacts[r.artifact_id];
  if (r.written) {
    store.ledger[r.ikey] = r.version;
    store.next_version = std::max(store.next_version, after(r.version));
  }
  store.put_results.push_back(PutResult{r.written ? PutStatus::Written : PutStatus::Duplicate, r.version, r.ikey});
  settle->ack();
  return {};
}

FoldResult apply(Folded& s, const BeltAdvance& r) {
  remove_offset(belt_state_entry(s, r.from_belt), r.offset);
  append_next(belt_state_entry(s, r.to_belt), r.envelope, r.envelope.enqueued_at_ms);
  return {};
}

FoldResult apply(Folded& s, const BeltDeleted& r) {
  s.belts.erase(r.belt_id);
  s.floor.insert(s.floor.end(), r.drops.begin(), r.drops.end());
  return {};
}

FoldResult apply(Folded& s, const BeltV2Cut& r) {
  for (const CutMove& m : r.moves) {
    BeltState& from = belt_state_entry(s, m.from_belt);
    auto it = std::find_if(from.entries.begin(), from.entries.end(),
                           [&](const BeltEntry& e) { return e.envelope.item_id == m.item_id; });
    if (it == from.entries.end()) continue;
    Envelope envelope = std::move(it->envelope);
    from.entries.erase(it);
    if (m.to_belt) {
      append_next(belt_state_entry(s, *m.to_belt), envelope, 0);
    } else {
      s.floor.push_back(FloorItem{m.cell, m.from_belt, std::move(envelope)});
    }
  }
  s.v2_cut = true;
  return {};
}

FoldResult apply(Folded& s, const FloorAdopt& r) {
  lift_from_floor(s, r.envelope.item_id);
  append_at(belt_state_entry(s, r.belt_id), r.envelope, r.offset, r.arrived_ms);
  return {};
}

// ---- chests ----------------------------------------------------------------

FoldResult apply(Folded& s, const ArtifactSealed& r) {
  std::optional<Settle> settle;
  if (!r.belt_id.empty()) {
    auto checked = check_settle(s, {"ArtifactSealed", true}, r.belt_id, r.lease_id, r.offset);
    if (!checked.ok()) return std::move(checked).take_error();
    settle = *checked;
  }
  ChestState& chest = chest_state_entry(s, r.chest_id);
  chest.ledger[r.envelope.ikey] = r.version;
  chest.next_version = std::max(chest.next_version, after(r.version));
  Artifact artifact = artifact_of(r.envelope, r.version, r.sealed_at_ms, r.chest_id);
  chest.inventory.push_back(artifact);
  chest.sealed_log.push_back(std::move(artifact));
  if (settle) settle->ack();
  return {};
}

FoldResult apply(Folded& s, const ArtifactTaken& r) {
  auto it = s.chests.find(r.chest_id);
  if (it != s.chests.end()) remove_artifacts(it->second, r.item_id);
  return {};
}

FoldResult apply(Folded& s, const ChestUnload& r) {
  remove_artifacts(chest_state_entry(s, r.chest_id), r.envelope.item_id);
  loader_fold_entry(s, r.loader_id).holding = r.envelope;
  return {};
}

// ---- loaders ---------------------------------------------------------------

FoldResult apply(Folded& s, const LoaderIntent& r) {
  LoaderFold& loader = loader_fold_entry(s, r.loader_id);
  loader.intents[r.invocation_id] = IntentState{false};
  ++loader.ikey_attempts[r.ikey];
  return {};
}

FoldResult apply(Folded& s, const LoaderOutcome& r) {
  close_intent(s, r.loader_id, r.invocation_id);
  return {};
}

FoldResult apply(Folded& s, const LoaderCommit& r) {
  auto settle = check_settle(s, {"LoaderCommit"}, r.left_belt_id, r.lease_id, r.offset);
  if (!settle.ok()) return std::move(settle).take_error();
  close_intent(s, r.loader_id, r.invocation_id);
  // Acknowledge before appending: the child may land on the same belt.
  settle->ack();
  append_at(belt_state_entry(s, r.right_belt_id), r.child, r.child_offset, r.child.enqueued_at_ms);
  return {};
}

FoldResult apply(Folded& s, const LoaderTombstone& r) {
  auto settle = check_settle(s, {"LoaderTombstone"}, r.left_belt_id, r.lease_id, r.offset);
  if (!settle.ok()) return std::move(settle).take_error();
  close_intent(s, r.loader_id, r.invocation_id);
  settle->ack();
  s.tombstones.push_back(Tombstone{r.item_id, r.ikey, r.reason, r.attempts});
  return {};
}

FoldResult apply(Folded& s, const LoaderTake& r) {
  remove_offset(belt_state_entry(s, r.belt_id), r.offset);
  loader_fold_entry(s, r.loader_id).holding = r.envelope;
  return {};
}

FoldResult apply(Folded& s, const LoaderOffer& r) {
  loader_fold_entry(s, r.loader_id).offered = std::pair(r.agent_id, r.correlation);
  return {};
}

FoldResult apply(Folded& s, const FloorLift& r) {
  lift_from_floor(s, r.envelope.item_id);
  loader_fold_entry(s, r.loader_id).holding = r.envelope;
  return {};
}

FoldResult apply(Folded& s, const LoaderPlace& r) {
  clear_hand(loader_fold_entry(s, r.loader_id));
  if (r.target_kind == "agent") {
    AgentFold& agent = agent_fold_entry(s, r.target_id);
    agent.slot = r.envelope;
    agent.injected = false;
    agent.correlation.reset();
  } else if (r.target_kind == "table") {
    table_items_entry(s, r.target_id).push_back(r.envelope.item_id);
  } else if (r.target_kind == "chest") {
    chest_state_entry(s, r.target_id).inventory.push_back(artifact_of(r.envelope, 1, 0, r.target_id));
  } else {
    append_next(belt_state_entry(s, r.target_id), r.envelope, r.envelope.enqueued_at_ms);
  }
  return {};
}

// ---- labs and agents -------------------------------------------------------

FoldResult apply(Folded& s, const LabPull& r) {
  clear_hand(loader_fold_entry(s, r.loader_id));
  s.labs[r.lab_id].slot = r.envelope;
  return {};
}

FoldResult apply(Folded& s, const LabVerdict& r) {
  LabFold& lab = s.labs[r.lab_id];
  lab.slot.reset();
  lab.tray = r.eval;
  return {};
}

FoldResult apply(Folded& s, const LabUnload& r) {
  s.labs[r.lab_id].tray.reset();
  loader_fold_entry(s, r.loader_id).holding = r.envelope;
  return {};
}

FoldResult apply(Folded& s, const AgentPull& r) {
  clear_hand(loader_fold_entry(s, r.loader_id));
  AgentFold& agent = agent_fold_entry(s, r.agent_id);
  agent.slot = r.envelope;
  agent.injected = false;
  agent.correlation.reset();
  return {};
}

FoldResult apply(Folded& s, const AgentInject& r) {
  AgentFold& agent = agent_fold_entry(s, r.agent_id);
  agent.injected = true;
  agent.correlation = r.correlation;
  return {};
}

FoldResult apply(Folded& s, const AgentConsume& r) {
  AgentFold& agent = agent_fold_entry(s, r.agent_id);
  agent.slot.reset();
  agent.injected = false;
  agent.correlation.reset();
  if (r.output) agent.output = r.output;
  return {};
}

FoldResult apply(Folded& s, const AgentUnload& r) {
  agent_fold_entry(s, r.agent_id).output.reset();
  loader_fold_entry(s, r.loader_id).holding = r.envelope;
  return {};
}

// ---- evidence --------------------------------------------------------------

FoldResult apply(Folded& s, const SourceRegistered& r) {
  SourceFold& source = s.sources[r.source_id];
  source.epoch = r.epoch;
  source.last_seq = 0;
  source.admitted.clear();
  return {};
}

FoldResult apply(Folded& s, const EvidenceAdmitted& r) {
  SourceFold& source = s.sources[r.source_id];
  if (r.epoch == source.epoch) source.last_seq = std::max(source.last_seq, r.source_seq);
  const bool seen = std::any_of(source.admitted.begin(), source.admitted.end(),
                                [&](const auto& pair) { return pair.first == r.source_seq; });
  if (!seen) source.admitted.emplace_back(r.source_seq, s.stamp);
  InvocationEvidence& invocation = s.invocations[r.correlation];
  invocation.last_evidence_ms = r.ts_ms;
  if (!invocation.stop && r.payload.is_object()) {
    auto stop = r.payload.find("stop");
    if (stop != r.payload.end()) invocation.stop = *stop;
  }
  return {};
}

// ---- snapshot --------------------------------------------------------------

FoldResult apply(Folded& s, const Snapshot& r) {
  auto read = deserialize_folded(r.state);
  if (!read.ok()) return snapshot_decode_error(read.error());
  Folded next = std::move(*read);
  next.stamp = s.stamp;
  next.max_trace_ts_ms = s.max_trace_ts_ms;
  next.leases_folded = std::move(s.leases_folded);
  for (const TraceRecord& t : next.trace) next.max_trace_ts_ms = std::max(next.max_trace_ts_ms, t.ts_ms);
  next.kinds.emplace_back(Snapshot::kName);
  keep_tail(next.kinds);
  s = std::move(next);
  return {};
}

// ---- dry run: the fold's refusals without its changes ---------------------

using Refusal = std::optional<EsError>;

template <class R>
Refusal refusal_of(const Folded&, const R&) {
  return std::nullopt;
}
Refusal refusal_of(const Folded& s, const Release& r) { return release_refusal(find_belt(s, r.belt_id), r); }
Refusal refusal_of(const Folded& s, const Ack& r) {
  return settle_refusal(find_belt(s, r.belt_id), {"Ack"}, r.belt_id, r.lease_id, std::nullopt);
}
Refusal refusal_of(const Folded& s, const PutAck& r) {
  return settle_refusal(find_belt(s, r.belt_id), {"PutAck"}, r.belt_id, r.lease_id, r.offset);
}
Refusal refusal_of(const Folded& s, const ArtifactSealed& r) {
  if (r.belt_id.empty()) return std::nullopt;
  return settle_refusal(find_belt(s, r.belt_id), {"ArtifactSealed", true}, r.belt_id, r.lease_id, r.offset);
}
Refusal refusal_of(const Folded& s, const LoaderCommit& r) {
  return settle_refusal(find_belt(s, r.left_belt_id), {"LoaderCommit"}, r.left_belt_id, r.lease_id, r.offset);
}
Refusal refusal_of(const Folded& s, const LoaderTombstone& r) {
  return settle_refusal(find_belt(s, r.left_belt_id), {"LoaderTombstone"}, r.left_belt_id, r.lease_id, r.offset);
}
Refusal refusal_of(const Folded&, const Snapshot& r) {
  auto read = deserialize_folded(r.state);
  if (!read.ok()) return snapshot_decode_error(read.error());
  return std::nullopt;
}

}  // namespace

base::Result<void, EsError> fold_record(Folded& state, const EsRecord& record) {
  state.kinds.emplace_back(es_record_tag(record));
  keep_tail(state.kinds);
  for (const TraceRecord& t : es_record_trace(record)) {
    state.trace.push_back(t);
    state.max_trace_ts_ms = std::max(state.max_trace_ts_ms, t.ts_ms);
  }
  keep_tail(state.trace);
  return std::visit([&state](const auto& r) { return apply(state, r); }, record);
}

base::Result<void, EsError> check_fold_record(const Folded& state, const EsRecord& record) {
  Refusal refused = std::visit([&state](const auto& r) { return refusal_of(state, r); }, record);
  if (refused) return std::move(*refused);
  return {};
}

base::Result<void, EsError> fold_es_events(Folded& state, const std::vector<Event>& events) {
  for (const Event& e : events) {
    if (e.kind != kEsRecordKind) continue;
    auto record = deserialize_es_record(e.payload);
    if (!record.ok()) return EsError::io(fmt::format("decode es.record seq {}: {}", e.seq, record.error()));
    state.stamp = e.seq;
    if (auto st = fold_record(state, *record); !st.ok()) return st;
  }
  return {};
}

}  // namespace vumo::core::es
