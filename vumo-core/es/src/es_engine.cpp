#include "vumo/core/es/es_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "vumo/core/es/fold.hpp"

namespace vumo::core::es {

namespace {

[[noreturn]] void conflicting_borrow(const char* what) {
  std::fprintf(stderr, "EsEngine: %s while the handle is borrowed\n", what);
  std::abort();
}

EventInput es_event(nlohmann::json payload) {
  EventInput input;
  input.event_class = EventClass::Data;
  input.actor = ActorSystem{};
  input.kind = std::string(kEsRecordKind);
  input.payload = std::move(payload);
  return input;
}

struct Replay {
  Folded folded;
  std::optional<uint64_t> broken_at;
};

// Folds every "es.record" event of the chain under its lock. A record the
// fold refuses is passed over, so one bad line cannot keep the layer shut.
base::Result<Replay, EsError> replay_chain(ChainLink& chain, const base::Log& log) {
  Replay out;
  ChainGuard held = chain.lock();
  auto events = chain.read_since(held, 1);
  if (!events.ok()) return EsError::io(events.error());
  out.broken_at = chain.integrity_break_seq(held);
  for (Event& e : *events) {
    if (e.kind != kEsRecordKind) continue;
    auto record = deserialize_es_record(e.payload);
    // The record holds its own copy now; dropping the payload keeps a long
    // chain from being held twice in memory while it is folded.
    e.payload = nullptr;
    if (!record.ok()) return EsError::io(fmt::format("decode es.record seq {}: {}", e.seq, record.error()));
    if (auto refused = check_fold_record(out.folded, *record); !refused.ok()) {
      log.warn("passing over es.record seq {} that the fold refuses: {}", e.seq, display_es_error(refused.error()));
      continue;
    }
    out.folded.stamp = e.seq;
    if (auto st = fold_record(out.folded, *record); !st.ok()) return std::move(st).take_error();
  }
  return out;
}

// The leases a stopped engine left Active whose package is still on the belt,
// belt by belt and lease by lease in id order so every opening writes the
// same records.
std::vector<Release> restart_releases(const Folded& folded, uint64_t now_ms) {
  std::vector<Release> out;
  std::vector<const std::string*> belt_ids;
  for (const auto& [id, belt] : folded.belts) belt_ids.push_back(&id);
  std::sort(belt_ids.begin(), belt_ids.end(), [](const auto* a, const auto* b) { return *a < *b; });
  for (const std::string* belt_id : belt_ids) {
    const BeltState& belt = folded.belts.at(*belt_id);
    std::vector<const std::string*> lease_ids;
    for (const auto& [id, lease] : belt.leases) {
      if (lease.state != LeaseState::Active) continue;
      // A copy: clang 14 cannot capture a structured binding in a lambda.
      const auto offset = lease.offset;
      const bool on_belt = std::any_of(belt.entries.begin(), belt.entries.end(),
                                       [&](const BeltEntry& e) { return e.offset == offset; });
      if (on_belt) lease_ids.push_back(&id);
    }
    std::sort(lease_ids.begin(), lease_ids.end(), [](const auto* a, const auto* b) { return *a < *b; });
    for (const std::string* lease_id : lease_ids) {
      out.push_back(Release{*belt_id, *lease_id, "engine-restart",
                            {TraceRecord{TraceActor::EngineTimer, "lease.restart", *belt_id, now_ms}}});
    }
  }
  return out;
}

}  // namespace

EsEngine::Borrow EsEngine::borrow() const {
  if (*borrows_ < 0) conflicting_borrow("shared borrow");
  return Borrow(borrows_.get(), 1);
}

EsEngine::Borrow EsEngine::borrow_mut() {
  if (*borrows_ != 0) conflicting_borrow("exclusive borrow");
  return Borrow(borrows_.get(), -1);
}

base::Result<EsEngine, EsError> open_es_engine(std::shared_ptr<ChainLink> chain, WorkflowTopology topology,
                                               const base::Log& log) {
  if (auto st = validate_topology(topology); !st.ok()) return std::move(st).take_error();
  const base::Log es_log = log.tag().empty() ? log.with_tag("es") : log;
  auto replay = replay_chain(*chain, es_log);
  if (!replay.ok()) return std::move(replay).take_error();
  const uint64_t clock_ms = replay->folded.max_trace_ts_ms;
  const bool broken = replay->broken_at.has_value();
  EsEngine engine(std::move(chain), std::move(topology), std::move(replay->folded), clock_ms);
  // A restart hands back what a stopped engine had leased. Records after a
  // break would never be read again, so a broken chain keeps its leases.
  if (!broken) {
    for (const Release& release : restart_releases(engine.folded(), clock_ms)) {
      if (auto st = append_es_record(engine, release); !st.ok()) return std::move(st).take_error();
    }
  }
  return engine;
}

base::Result<EsEngine, EsError> open_world_fold(std::shared_ptr<ChainLink> chain, const base::Log& log) {
  return open_es_engine(std::move(chain), world_topology(), log);
}

base::Result<void, EsError> append_es_record(EsEngine& engine, const EsRecord& record) {
  // Checked first: a record the fold refuses would poison every later opening.
  if (auto st = check_fold_record(engine.folded_, record); !st.ok()) return st;
  nlohmann::json payload;
  try {
    payload = es_record_to_json_value(record);
  } catch (const std::exception& e) {
    return EsError::io(fmt::format("encode record: {}", e.what()));
  }
  uint64_t seq = 0;
  {
    ChainGuard held = engine.chain_->lock();
    auto appended = engine.chain_->append_deferred(held, es_event(std::move(payload)));
    if (!appended.ok()) return EsError::io(appended.error());
    seq = appended->seq;
  }
  engine.folded_.stamp = seq;
  ++engine.revision_;
  return fold_record(engine.folded_, record);
}

uint64_t es_engine_now_ms(const EsEngine& engine) {
  auto held = engine.borrow();
  return engine.clock_ms();
}

std::vector<NarrationLine> narrate_records_since(const EsEngine& engine, uint64_t since) {
  const uint64_t from = since == std::numeric_limits<uint64_t>::max() ? since : since + 1;
  ChainLink& chain = engine.chain();
  std::vector<Event> events;
  {
    ChainGuard held = chain.lock();
    auto read = chain.read_since(held, from);
    if (!read.ok()) return {};
    events = std::move(*read);
  }
  return narrate_events(events);
}

}  // namespace vumo::core::es
