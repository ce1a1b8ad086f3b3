// ES journal cost next to the chain's own: journaling a record (check,
// encode, append, fold) against appending the same payload raw, and opening
// an engine over 100,000 records against reading the chain alone, and
// opening it from a state saved 10,000 records before its end. The ES layer
// should cost the chain at most a small factor, never a growing one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/core/es/es_engine.hpp"
#include "vumo/core/event_chain.hpp"

namespace {

using namespace vumo::core;
using namespace vumo::core::es;
namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "vumo-es-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path chain() const { return path_ / "events.jsonl"; }

 private:
  fs::path path_;
};

TickEmit tick(uint64_t n) {
  Envelope e;
  e.item_id = "loop-tick-" + std::to_string(n + 1);
  e.lineage = Lineage{"__world__", TickId{"loop", n + 1}, 0, "loop"};
  e.ikey = digest_ikey("__world__", e.lineage.tick_id, 0);
  e.payload = "beat";
  e.enqueued_at_ms = n;
  return TickEmit{"loop", "belt", n + 1,        n,
                  0,      n,      std::move(e), {TraceRecord{TraceActor::External, "loop.emit.manual", "loop", n}}};
}

EventInput es_input(nlohmann::json payload) {
  EventInput in;
  in.event_class = EventClass::Data;
  in.actor = ActorSystem{};
  in.kind = std::string(kEsRecordKind);
  in.payload = std::move(payload);
  return in;
}

void BM_EsAppendFold(benchmark::State& state) {
  ScratchDir dir;
  auto log = open_event_log(dir.chain());
  auto engine = open_world_fold(make_chain_link(std::move(*log)), vumo::base::Log::discard());
  if (!engine.ok()) {
    state.SkipWithError("open");
    return;
  }
  auto held = engine->borrow_mut();
  uint64_t n = 0;
  for (auto _ : state) {
    if (!append_es_record(*engine, tick(n++)).ok()) state.SkipWithError("append");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EsAppendFold);

void BM_RawChainAppend(benchmark::State& state) {
  ScratchDir dir;
  auto log = open_event_log(dir.chain());
  // Payloads built up front: only the chain's own work is timed here.
  std::vector<nlohmann::json> payloads;
  for (uint64_t n = 0; n < 4096; ++n) payloads.push_back(es_record_to_json_value(tick(n)));
  size_t n = 0;
  for (auto _ : state) {
    if (!append_chain_event(*log, es_input(payloads[n++ % payloads.size()]), true).ok()) state.SkipWithError("append");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawChainAppend);

constexpr int64_t kOpenRecords = 100'000;

// A chain of kOpenRecords TickEmits, written once for both opening benchmarks.
const fs::path& open_fixture() {
  static ScratchDir dir;
  static const fs::path path = [] {
    auto log = open_event_log(dir.chain());
    for (int64_t n = 0; n < kOpenRecords; ++n)
      (void)append_chain_event(*log, es_input(es_record_to_json_value(tick(static_cast<uint64_t>(n)))), true);
    (void)flush_chain(*log);
    return dir.chain();
  }();
  return path;
}

bool es_open(const fs::path& path) {
  auto log = open_event_log(path);
  auto engine = open_world_fold(make_chain_link(std::move(*log)), vumo::base::Log::discard());
  return engine.ok() && engine->folded().belts.at("belt").entries.size() == kOpenRecords;
}

bool raw_read(const fs::path& path) {
  auto log = open_event_log(path);
  auto events = read_chain_since(*log, 1);
  return events.ok() && static_cast<int64_t>(events->size()) == kOpenRecords;
}

// One untimed pass first: whichever benchmark runs first would otherwise pay
// for the page cache and for growing the heap, and the ratio would follow
// the order of the runs.
void BM_EsOpen(benchmark::State& state) {
  const fs::path& path = open_fixture();
  es_open(path);
  for (auto _ : state) {
    if (!es_open(path)) state.SkipWithError("open");
  }
  state.SetItemsProcessed(state.iterations() * kOpenRecords);
}
BENCHMARK(BM_EsOpen)->Unit(benchmark::kMillisecond);

// The fixture's chain again, with the state saved after its first
// kOpenRecords - kTailRecords records.
constexpr int64_t kTailRecords = 10'000;
struct SavedFixture {
  ScratchDir dir;
  std::string saved;
};
const SavedFixture& saved_fixture() {
  static SavedFixture f;
  static const bool made = [] {
    auto log = open_event_log(f.dir.chain());
    int64_t n = 0;
    for (; n < kOpenRecords - kTailRecords; ++n)
      (void)append_chain_event(*log, es_input(es_record_to_json_value(tick(static_cast<uint64_t>(n)))), true);
    (void)flush_chain(*log);
    {
      auto engine = open_world_fold(make_chain_link(std::move(*log)), vumo::base::Log::discard());
      f.saved = *encode_saved_fold(*save_fold(*engine));
    }
    auto again = open_event_log(f.dir.chain());
    for (; n < kOpenRecords; ++n)
      (void)append_chain_event(*again, es_input(es_record_to_json_value(tick(static_cast<uint64_t>(n)))), true);
    (void)flush_chain(*again);
    return true;
  }();
  (void)made;
  return f;
}

bool es_open_from_saved(const SavedFixture& f) {
  auto log = open_event_log(f.dir.chain());
  auto saved = decode_saved_fold(f.saved);
  if (!saved.ok()) return false;
  auto opened = open_world_fold_from(make_chain_link(std::move(*log)), std::move(*saved), vumo::base::Log::discard());
  return opened.ok() && opened->opening.records_folded == kTailRecords &&
         opened->engine.folded().belts.at("belt").entries.size() == kOpenRecords;
}

// The saved text read and decoded, then only the tail folded.
void BM_EsOpenFromSaved(benchmark::State& state) {
  const SavedFixture& f = saved_fixture();
  if (!es_open_from_saved(f)) {
    state.SkipWithError("open from saved");
    return;
  }
  for (auto _ : state) {
    if (!es_open_from_saved(f)) state.SkipWithError("open from saved");
  }
  state.SetItemsProcessed(state.iterations() * kOpenRecords);
}
BENCHMARK(BM_EsOpenFromSaved)->Unit(benchmark::kMillisecond);

// The chain's events held in memory and handed out from a seq on, as a
// chain that seeks to a line would: what is timed is the fold and, from a
// saved state, its decoding, not the reading of lines the fold passes by.
class HeldLink final : public ChainLink {
 public:
  explicit HeldLink(const std::vector<Event>& events) : events_(events) {}
  ChainGuard lock() override { return ChainGuard(mu_); }
  Result<Event> append_deferred(const ChainGuard&, EventInput) override { return vumo::base::Err("read only"); }
  Result<std::vector<Event>> read_since(const ChainGuard&, uint64_t from) override {
    const size_t at = static_cast<size_t>(std::min<uint64_t>(from == 0 ? 0 : from - 1, events_.size()));
    return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(at), events_.end());
  }
  uint64_t last_seq(const ChainGuard&) override { return events_.size(); }
  std::optional<uint64_t> integrity_break_seq(const ChainGuard&) override { return std::nullopt; }
  Result<std::optional<std::string>> hash_at(const ChainGuard&, uint64_t seq) override {
    if (seq == 0 || seq > events_.size()) return std::optional<std::string>();
    return std::optional<std::string>(seq < events_.size() ? events_[seq].prev_hash : std::string());
  }

 private:
  std::mutex mu_;
  const std::vector<Event>& events_;
};

const std::vector<Event>& held_events() {
  static const std::vector<Event> events = [] {
    auto log = open_event_log(saved_fixture().dir.chain());
    return *read_chain_since(*log, 1);
  }();
  return events;
}

void BM_EsFoldHeldChain(benchmark::State& state) {
  const auto& events = held_events();
  for (auto _ : state) {
    auto engine = open_world_fold(std::make_shared<HeldLink>(events), vumo::base::Log::discard());
    if (!engine.ok() || engine->folded().belts.at("belt").entries.size() != kOpenRecords) state.SkipWithError("open");
  }
  state.SetItemsProcessed(state.iterations() * kOpenRecords);
}
BENCHMARK(BM_EsFoldHeldChain)->Unit(benchmark::kMillisecond);

void BM_EsFoldHeldChainFromSaved(benchmark::State& state) {
  const auto& events = held_events();
  const std::string& text = saved_fixture().saved;
  for (auto _ : state) {
    auto saved = decode_saved_fold(text);
    if (!saved.ok()) {
      state.SkipWithError("decode");
      break;
    }
    auto opened =
        open_world_fold_from(std::make_shared<HeldLink>(events), std::move(*saved), vumo::base::Log::discard());
    if (!opened.ok() || opened->opening.records_folded != kTailRecords) state.SkipWithError("open from saved");
  }
  state.SetItemsProcessed(state.iterations() * kOpenRecords);
}
BENCHMARK(BM_EsFoldHeldChainFromSaved)->Unit(benchmark::kMillisecond);

void BM_RawChainRead(benchmark::State& state) {
  const fs::path& path = open_fixture();
  raw_read(path);
  for (auto _ : state) {
    if (!raw_read(path)) state.SkipWithError("read");
  }
  state.SetItemsProcessed(state.iterations() * kOpenRecords);
}
BENCHMARK(BM_RawChainRead)->Unit(benchmark::kMillisecond);

}  // namespace
