#include "vumo/core/es/es_stages.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "es_steps.hpp"

namespace vumo::core::es {

namespace es_steps {

namespace {

using StepResult = base::Result<void, EsError>;

bool loader_configured(const EsEngine& e) { return e.topology().loader && e.topology().right_belt; }

const MoverSpec& loader_spec(const EsEngine& e) { return *e.topology().loader; }

const AgentBody* agent_body(const EsEngine& e) {
  if (!e.topology().loader) return nullptr;
  return std::get_if<AgentBody>(&e.topology().loader->body);
}

// Room a belt has for one more package: its capacity minus what occupies it.
uint64_t room_on(const EsEngine& e, const BeltSpec& spec) {
  const uint64_t used = occupied_entries(find_belt(e.folded(), spec.node_id));
  return used >= spec.capacity ? 0 : spec.capacity - used;
}

bool body_ready(const EsEngine& e, uint64_t now) {
  if (!loader_configured(e)) return false;
  const AgentBody* agent = agent_body(e);
  if (agent == nullptr) return true;
  if (e.registries.open_turns.count(agent->agent_id) != 0) return false;
  auto it = e.registries.bodies.find(agent->agent_id);
  if (it == e.registries.bodies.end()) return false;
  const BodyState& body = it->second;
  if (body.registered && !e.registries.loader.current) return true;
  if (!body.last_evidence_ms) return false;
  const uint64_t silent = now > *body.last_evidence_ms ? now - *body.last_evidence_ms : 0;
  return silent < agent->dead_after_ms;
}

void clear_pending(EsEngine& e) {
  if (const AgentBody* agent = agent_body(e)) {
    auto it = e.registries.bodies.find(agent->agent_id);
    if (it != e.registries.bodies.end()) it->second.pending.reset();
  }
}

void end_invocation(EsEngine& e) {
  LoaderStage& stage = e.registries.loader;
  stage.last_lease = stage.current->lease;
  stage.current.reset();
}

// Whether the invocation's lease is still open on belt A.
bool lease_active(const EsEngine& e, const Invocation& inv) {
  const BeltState* belt = find_belt(e.folded(), inv.lease.belt_id);
  if (belt == nullptr) return false;
  auto it = belt->leases.find(inv.lease.lease_id);
  return it != belt->leases.end() && it->second.state == LeaseState::Active;
}

StepResult orphan(EsEngine& e, uint64_t now) {
  const std::string& loader_id = loader_spec(e).node_id;
  LoaderOutcome r{loader_id, e.registries.loader.current->invocation_id, "orphaned",
                  one_step(TraceActor::EngineCallback, "loader.orphan", loader_id, now)};
  VUMO_TRY(append_es_record(e, r));
  end_invocation(e);
  return {};
}

Envelope child_of(const EsEngine& e, const Invocation& inv, nlohmann::json answer, uint64_t now) {
  const Envelope& parent = inv.envelope;
  const std::string& loader_id = loader_spec(e).node_id;
  Envelope child;
  child.item_id = fmt::format("{}-child-{}", loader_id, inv.invocation_id);
  child.kind = parent.kind;
  child.lineage = Lineage{e.topology().workflow_id, parent.lineage.tick_id, parent.lineage.step_seq + 1, loader_id};
  child.ikey = digest_ikey(child.lineage.workflow_id, child.lineage.tick_id, child.lineage.step_seq);
  child.payload = std::move(answer);
  child.enqueued_at_ms = now;
  child.parent_ids = {parent.item_id};
  return child;
}

StepResult settle(EsEngine& e, uint64_t now, nlohmann::json answer) {
  Invocation& inv = *e.registries.loader.current;
  if (!lease_active(e, inv)) return orphan(e, now);
  const BeltSpec& right = *e.topology().right_belt;
  if (room_on(e, right) == 0) {
    inv.phase = PhaseCommitWait{std::move(answer)};
    return {};
  }
  const BeltState* b = find_belt(e.folded(), right.node_id);
  const std::string& loader_id = loader_spec(e).node_id;
  LoaderCommit r{loader_id,
                 inv.invocation_id,
                 inv.lease.belt_id,
                 inv.lease.lease_id,
                 inv.lease.offset,
                 right.node_id,
                 b == nullptr ? 0 : b->next_offset,
                 child_of(e, inv, std::move(answer), now),
                 one_step(TraceActor::EngineCallback, "loader.commit", loader_id, now)};
  VUMO_TRY(append_es_record(e, r));
  end_invocation(e);
  return {};
}

// min(base * factor^(attempt-1), cap); an overflowing product is the cap.
uint64_t retry_delay(const MoverSpec& spec, uint32_t attempt) {
  uint64_t delay = spec.retry_base_ms;
  for (uint32_t i = 1; i < attempt && delay < spec.retry_cap_ms; ++i) {
    if (spec.retry_factor != 0 && delay > std::numeric_limits<uint64_t>::max() / spec.retry_factor)
      return spec.retry_cap_ms;
    delay *= spec.retry_factor;
  }
  return std::min(delay, spec.retry_cap_ms);
}

StepResult fail_attempt(EsEngine& e, uint64_t now, const std::string& text, bool permanent) {
  Invocation& inv = *e.registries.loader.current;
  const MoverSpec& spec = loader_spec(e);
  if (!permanent && inv.attempt < spec.max_attempts) {
    LoaderOutcome r{spec.node_id, inv.invocation_id, "retryable",
                    one_step(TraceActor::EngineTimer, "loader.retry", spec.node_id, now)};
    VUMO_TRY(append_es_record(e, r));
    const uint64_t delay = retry_delay(spec, inv.attempt);
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    inv.phase = PhaseRetryWait{delay > max - now ? max : now + delay};
    return {};
  }
  // A tombstone settles the lease; once the lease has lapsed the package is
  // back on the belt for another taker, so it is orphaned instead.
  if (!lease_active(e, inv)) return orphan(e, now);
  const std::string reason = permanent ? fmt::format("permanent: {}", text)
                                       : fmt::format("retry budget exhausted after {} attempts: {}", inv.attempt, text);
  LoaderTombstone r{spec.node_id,      inv.invocation_id,
                    inv.lease.belt_id, inv.lease.lease_id,
                    inv.lease.offset,  inv.envelope.item_id,
                    inv.envelope.ikey, reason,
                    inv.attempt,       one_step(TraceActor::EngineTimer, "loader.tombstone", spec.node_id, now)};
  VUMO_TRY(append_es_record(e, r));
  end_invocation(e);
  return {};
}

StepResult start_attempt(EsEngine& e, uint64_t now) {
  Invocation& inv = *e.registries.loader.current;
  const MoverSpec& spec = loader_spec(e);
  auto loader = e.folded().loaders.find(spec.node_id);
  uint32_t attempt = 1;
  if (loader != e.folded().loaders.end()) {
    auto tries = loader->second.ikey_attempts.find(inv.envelope.ikey);
    if (tries != loader->second.ikey_attempts.end()) attempt = tries->second + 1;
  }
  inv.attempt = attempt;
  inv.phase = PhaseAwaitingBody{};
  if (std::holds_alternative<std::monostate>(spec.body)) return settle(e, now, inv.envelope.payload);
  LoaderIntent intent{spec.node_id, inv.invocation_id, inv.envelope.ikey, attempt,
                      one_step(TraceActor::EngineTimer, "loader.intent", spec.node_id, now)};
  VUMO_TRY(append_es_record(e, intent));
  if (const auto* agent = std::get_if<AgentBody>(&spec.body)) {
    e.registries.bodies[agent->agent_id].pending =
        PendingInvocation{inv.invocation_id, inv.envelope.payload, inv.envelope.ikey, attempt};
    return {};
  }
  const std::string& name = std::get<ScriptBody>(spec.body).name;
  auto script = e.registries.script_bodies.find(name);
  if (script == e.registries.script_bodies.end())
    return fail_attempt(e, now, fmt::format("no script registered as `{}`", name), true);
  std::optional<base::Result<nlohmann::json, ScriptFailure>> answer;
  try {
    answer.emplace(script->second(inv.envelope));
  } catch (...) {
    return fail_attempt(e, now, "body panicked (caught)", false);
  }
  if (!answer->ok()) {
    ScriptFailure failure = std::move(*answer).take_error();
    return fail_attempt(e, now, failure.text, failure.permanent);
  }
  return settle(e, now, std::move(answer->value()));
}

StepResult renew_loader_lease(EsEngine& e, uint64_t now) {
  LoaderStage& stage = e.registries.loader;
  const MoverSpec& spec = loader_spec(e);
  if (!stage.current || now < stage.next_renew_at) return {};
  stage.next_renew_at = now + spec.lease_ttl_ms / 3;
  // A lease released under the invocation stays released; its answer will be
  // orphaned, so renewing it would only journal records that change nothing.
  if (!lease_active(e, *stage.current)) return {};
  LeaseRenew r{stage.current->lease.belt_id, stage.current->lease.lease_id, now + spec.lease_ttl_ms,
               one_step(TraceActor::EngineTimer, "loader.renew", spec.node_id, now)};
  return append_es_record(e, r);
}

StepResult advance_invocation(EsEngine& e, uint64_t now) {
  Invocation& inv = *e.registries.loader.current;
  if (std::holds_alternative<PhaseAwaitingBody>(inv.phase)) {
    if (agent_body(e) != nullptr && !body_ready(e, now)) inv.phase = PhaseBlocked{};
    return {};
  }
  if (const auto* wait = std::get_if<PhaseRetryWait>(&inv.phase)) {
    return now >= wait->retry_at ? start_attempt(e, now) : StepResult{};
  }
  if (std::holds_alternative<PhaseBlocked>(inv.phase)) {
    return body_ready(e, now) ? start_attempt(e, now) : StepResult{};
  }
  nlohmann::json answer = std::get<PhaseCommitWait>(inv.phase).answer;
  return settle(e, now, std::move(answer));
}

StepResult take_package(EsEngine& e, uint64_t now, const BeltEntry& entry) {
  const MoverSpec& spec = loader_spec(e);
  const std::string& belt_id = e.topology().belt.node_id;
  const std::string lease_id = fmt::format("LL{}", next_lease_number(e.folded(), belt_id));
  Envelope envelope = entry.envelope;
  const uint64_t offset = entry.offset;
  Lease r{belt_id,  offset,
          lease_id, now + spec.lease_ttl_ms,
          false,    one_step(TraceActor::EngineTimer, "loader.lease", spec.node_id, now)};
  VUMO_TRY(append_es_record(e, r));
  uint64_t next_seq = 0;
  {
    ChainGuard held = e.chain().lock();
    next_seq = e.chain().last_seq(held) + 1;
  }
  LoaderStage& stage = e.registries.loader;
  stage.current = Invocation{fmt::format("inv-{}-{}", spec.node_id, next_seq), std::move(envelope),
                             HeldLease{belt_id, lease_id, offset}, 0, PhaseAwaitingBody{}};
  stage.next_renew_at = now + spec.lease_ttl_ms / 3;
  e.registries.last_idle_reason.reset();
  return start_attempt(e, now);
}

// The chest's answer for a package: duplicate (stored version), full, or
// room with the version a seal gets.
struct ChestCheck {
  enum { Room, Duplicate, Full } kind = Room;
  uint64_t version = 1;
};

base::Result<ChestCheck, EsError> chest_check(const EsEngine& e, const std::string& chest_id, const IKey& ikey) {
  const ChestSpec& spec = *e.topology().chest;
  if (chest_id != spec.node_id) return EsError::invalid_arg(fmt::format("unknown chest `{}`", chest_id));
  auto it = e.folded().chests.find(chest_id);
  if (it == e.folded().chests.end()) {
    return spec.capacity == 0 ? ChestCheck{ChestCheck::Full, 0} : ChestCheck{ChestCheck::Room, 1};
  }
  const ChestState& chest = it->second;
  if (auto stored = chest.ledger.find(ikey); stored != chest.ledger.end())
    return ChestCheck{ChestCheck::Duplicate, stored->second};
  if (chest.inventory.size() >= spec.capacity) return ChestCheck{ChestCheck::Full, 0};
  return ChestCheck{ChestCheck::Room, std::max<uint64_t>(chest.next_version, 1)};
}

const BeltEntry* entry_at(const BeltState* belt, uint64_t offset) {
  if (belt == nullptr) return nullptr;
  auto it = std::find_if(belt->entries.begin(), belt->entries.end(),
                         [offset](const BeltEntry& en) { return en.offset == offset; });
  return it == belt->entries.end() ? nullptr : &*it;
}

StepResult seal_held(EsEngine& e, uint64_t now) {
  MoverStage& stage = e.registries.mover;
  const HeldLease held = *stage.held;
  const BeltEntry* entry = entry_at(find_belt(e.folded(), held.belt_id), held.offset);
  if (entry == nullptr) return EsError::io(fmt::format("mover in-flight offset {} vanished", held.offset));
  const std::string& chest_id = e.topology().chest->node_id;
  auto check = chest_check(e, chest_id, entry->envelope.ikey);
  if (!check.ok()) return std::move(check).take_error();
  const std::string& mover_id = e.topology().mover->node_id;
  if (check->kind == ChestCheck::Duplicate) {
    VUMO_TRY(append_es_record(
        e, Ack{held.belt_id, held.lease_id, one_step(TraceActor::EngineTimer, "mover.dedup", mover_id, now)}));
  } else {
    ArtifactSealed r{
        chest_id,     check->version, now,         entry->envelope,
        held.belt_id, held.lease_id,  held.offset, one_step(TraceActor::EngineTimer, "chest.seal", mover_id, now)};
    VUMO_TRY(append_es_record(e, r));
  }
  stage.held.reset();
  return {};
}

}  // namespace

StepResult settle_invocation_evidence(EsEngine& e, uint64_t now) {
  if (!loader_configured(e) || !e.registries.loader.current) return {};
  auto it = e.folded().invocations.find(e.registries.loader.current->invocation_id);
  if (it == e.folded().invocations.end() || !it->second.stop) return {};
  nlohmann::json answer = *it->second.stop;
  clear_pending(e);
  return settle(e, now, std::move(answer));
}

StepResult run_loader_stage(EsEngine& e, uint64_t now) {
  if (!loader_configured(e)) return {};
  VUMO_TRY(renew_loader_lease(e, now));
  LoaderStage& stage = e.registries.loader;
  if (stage.current) {
    VUMO_TRY(advance_invocation(e, now));
    if (stage.current) {
      e.registries.last_idle_reason =
          IdleHolding{stage.current->invocation_id, invocation_phase_name(stage.current->phase)};
    }
    return {};
  }
  const BeltSpec& right = *e.topology().right_belt;
  const bool room = room_on(e, right) > 0;
  const bool ready = body_ready(e, now);
  const BeltEntry* head = first_available(find_belt(e.folded(), e.topology().belt.node_id));
  if (!e.skip_loader_step && room && ready && head != nullptr) return take_package(e, now, *head);
  if (!room) {
    e.registries.last_idle_reason = IdleOutputFull{right.node_id};
  } else if (!ready) {
    e.registries.last_idle_reason = IdleBodyNotReady{};
  } else if (head == nullptr) {
    e.registries.last_idle_reason = IdleInputEmpty{};
  }
  return {};
}

StepResult run_mover_stage(EsEngine& e, uint64_t now) {
  const WorkflowTopology& t = e.topology();
  if (!t.mover || !t.chest || !t.right_belt) return {};
  MoverStage& stage = e.registries.mover;
  if (stage.held) {
    if (now >= stage.next_renew_at) {
      stage.next_renew_at = now + t.mover->lease_ttl_ms / 3;
      LeaseRenew r{stage.held->belt_id, stage.held->lease_id, now + t.mover->lease_ttl_ms,
                   one_step(TraceActor::EngineTimer, "mover.renew", t.mover->node_id, now)};
      VUMO_TRY(append_es_record(e, r));
    }
    return seal_held(e, now);
  }
  const std::string& belt_id = t.right_belt->node_id;
  const BeltEntry* head = first_available(find_belt(e.folded(), belt_id));
  if (head == nullptr) return {};
  auto check = chest_check(e, t.chest->node_id, head->envelope.ikey);
  if (!check.ok()) return std::move(check).take_error();
  if (check->kind == ChestCheck::Full) return {};
  const std::string lease_id = fmt::format("ML{}", next_lease_number(e.folded(), belt_id));
  const uint64_t offset = head->offset;
  Lease r{belt_id,  offset,
          lease_id, now + t.mover->lease_ttl_ms,
          false,    one_step(TraceActor::EngineTimer, "mover.lease", t.mover->node_id, now)};
  VUMO_TRY(append_es_record(e, r));
  stage.held = HeldLease{belt_id, lease_id, offset};
  stage.next_renew_at = now + t.mover->lease_ttl_ms / 3;
  return seal_held(e, now);
}

StepResult run_drain_stage(EsEngine& e, uint64_t now) {
  const WorkflowTopology& t = e.topology();
  if (!t.drain || t.drain_pump_ms == 0 || now % t.drain_pump_ms != 0) return {};
  const BeltSpec& spec = t.right_belt ? *t.right_belt : t.belt;
  const BeltEntry* head = first_available(find_belt(e.folded(), spec.node_id));
  if (head == nullptr) return {};
  const std::string lease_id = fmt::format("L{}", next_lease_number(e.folded(), spec.node_id));
  const uint64_t offset = head->offset;
  Lease lease{spec.node_id, offset,
              lease_id,     now + spec.lease_ttl_ms,
              true,         one_step(TraceActor::EngineTimer, "drain.lease", t.drain->node_id, now)};
  VUMO_TRY(append_es_record(e, lease));
  const BeltEntry* entry = entry_at(find_belt(e.folded(), spec.node_id), offset);
  if (entry == nullptr) return EsError::io(fmt::format("in-flight offset {} vanished", offset));
  const IKey ikey = entry->envelope.ikey;
  bool written = true;
  uint64_t version = 1;
  auto store = e.folded().artifacts.find(t.drain->node_id);
  if (store != e.folded().artifacts.end()) {
    if (auto stored = store->second.ledger.find(ikey); stored != store->second.ledger.end()) {
      written = false;
      version = stored->second;
    } else {
      version = std::max<uint64_t>(store->second.next_version, 1);
    }
  }
  PutAck put{spec.node_id, t.drain->node_id,
             lease_id,     offset,
             ikey,         written,
             version,      one_step(TraceActor::EngineTimer, "drain.put_ack", t.drain->node_id, now)};
  return append_es_record(e, put);
}

void drop_stage_holds(EsEngine& e, const std::string& belt_id, const std::string& lease_id) {
  MoverStage& mover = e.registries.mover;
  if (mover.held && mover.held->belt_id == belt_id && mover.held->lease_id == lease_id) mover.held.reset();
}

StepResult settle_loader_answer(EsEngine& e, uint64_t now, nlohmann::json answer) {
  if (!loader_configured(e) || !e.registries.loader.current) return {};
  clear_pending(e);
  return settle(e, now, std::move(answer));
}

}  // namespace es_steps

void register_script_body(EsEngine& engine, std::string name, ScriptBodyFn body) {
  auto held = engine.borrow_mut();
  engine.registries.script_bodies[std::move(name)] = std::move(body);
}

}  // namespace vumo::core::es
