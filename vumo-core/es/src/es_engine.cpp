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
  FoldOpening opening;
};

// Why the saved state cannot stand for the chain's lines up to its seq, none
// when it can. `tail` holds the chain's events after that seq.
std::optional<std::string> saved_fold_refusal(ChainLink& chain, const ChainGuard& held, const SavedFold& saved,
                                              const std::vector<Event>& tail, std::optional<uint64_t> broken_at) {
  // A break at or before the saved line means the lines it stands for are not
  // the ones it was folded from: the fold keeps to what comes before the break.
  if (broken_at && *broken_at <= saved.seq) return fmt::format("the chain breaks at seq {}, before it", *broken_at);
  // The line after the saved one stores that line's hash: no second read.
  if (!tail.empty()) {
    const Event& next = tail.front();
    if (next.seq != saved.seq + 1 || next.prev_hash != saved.hash)
      return fmt::format("the chain's lines after seq {} do not follow the line it was saved at", saved.seq);
    return std::nullopt;
  }
  auto stored = chain.hash_at(held, saved.seq);
  if (!stored.ok()) return fmt::format("the chain's line at seq {} does not read: {}", saved.seq, stored.error());
  if (!*stored) return fmt::format("the chain has no line at seq {}", saved.seq);
  if (**stored != saved.hash) return fmt::format("the chain's line at seq {} has another hash", saved.seq);
  return std::nullopt;
}

// Folds every "es.record" event of the chain under its lock: those after a
// saved state's seq onto that state when it stands for the chain's lines up
// to there, else all of them from the empty state. A record the fold refuses
// is passed over, so one bad line cannot keep the layer shut.
base::Result<Replay, EsError> replay_chain(ChainLink& chain, std::optional<SavedFold> saved, const base::Log& log) {
  Replay out;
  ChainGuard held = chain.lock();
  out.broken_at = chain.integrity_break_seq(held);
  std::optional<Result<std::vector<Event>>> read;
  if (saved) {
    read.emplace(chain.read_since(held, saved->seq + 1));
    if (!read->ok()) return EsError::io(read->error());
    if (auto refused = saved_fold_refusal(chain, held, *saved, **read, out.broken_at)) {
      out.opening.refused = std::move(*refused);
      read.reset();
    } else {
      out.opening.from_seq = saved->seq;
      out.folded = std::move(saved->folded);
    }
  }
  // From the first line only the records are wanted: a long chain of other
  // events is passed over rather than parsed.
  if (!read) read.emplace(chain.read_kind_since(held, 1, kEsRecordKind));
  if (!read->ok()) return EsError::io(read->error());
  for (Event& e : **read) {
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
    ++out.opening.records_folded;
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
      const bool on_belt =
          std::any_of(belt.entries.begin(), belt.entries.end(), [&](const BeltEntry& e) { return e.offset == offset; });
      if (on_belt) lease_ids.push_back(&id);
    }
    std::sort(lease_ids.begin(), lease_ids.end(), [](const auto* a, const auto* b) { return *a < *b; });
    for (const std::string* lease_id : lease_ids) {
      out.push_back(Release{*belt_id,
                            *lease_id,
                            "engine-restart",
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

base::Result<OpenedFold, EsError> open_es_engine_from(std::shared_ptr<ChainLink> chain, WorkflowTopology topology,
                                                      std::optional<SavedFold> saved, const base::Log& log) {
  if (auto st = validate_topology(topology); !st.ok()) return std::move(st).take_error();
  const base::Log es_log = log.tag().empty() ? log.with_tag("es") : log;
  auto replay = replay_chain(*chain, std::move(saved), es_log);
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
  return OpenedFold{std::move(engine), std::move(replay->opening)};
}

base::Result<EsEngine, EsError> open_es_engine(std::shared_ptr<ChainLink> chain, WorkflowTopology topology,
                                               const base::Log& log) {
  auto opened = open_es_engine_from(std::move(chain), std::move(topology), std::nullopt, log);
  if (!opened.ok()) return std::move(opened).take_error();
  return std::move(opened->engine);
}

base::Result<EsEngine, EsError> open_world_fold(std::shared_ptr<ChainLink> chain, const base::Log& log) {
  return open_es_engine(std::move(chain), world_topology(), log);
}

base::Result<OpenedFold, EsError> open_world_fold_from(std::shared_ptr<ChainLink> chain, std::optional<SavedFold> saved,
                                                       const base::Log& log) {
  return open_es_engine_from(std::move(chain), world_topology(), std::move(saved), log);
}

std::optional<SavedFold> save_fold(const EsEngine& engine) {
  auto held = engine.borrow();
  SavedFold saved;
  // Every "es.record" is journaled by this handle and folded at once, so
  // the state stands for the chain up to its last line; lines other writers
  // appended meanwhile hold no record and change nothing in it.
  saved.folded = engine.folded();
  ChainGuard chain_held = engine.chain().lock();
  saved.seq = engine.chain().last_seq(chain_held);
  if (saved.seq == 0) return std::nullopt;
  auto hash = engine.chain().hash_at(chain_held, saved.seq);
  if (!hash.ok() || !*hash) return std::nullopt;
  saved.hash = std::move(**hash);
  return saved;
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
    auto read = chain.read_kind_since(held, from, kEsRecordKind);
    if (!read.ok()) return {};
    events = std::move(*read);
  }
  return narrate_events(events);
}

}  // namespace vumo::core::es
