#pragma once
// Helpers shared by the ES engine tests: an in-memory chain link and an
// engine opened over it, with the records it journals read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "es_test_util.hpp"
#include "vumo/core/es/es_advance.hpp"
#include "vumo/core/es/es_engine.hpp"

namespace vumo::core::es::es_test {

// A chain held in memory: appends number the events 1, 2, ...; an append can
// be made to fail.
class MemoryLink final : public ChainLink {
 public:
  ChainGuard lock() override { return ChainGuard(mu_); }
  Result<Event> append_deferred(const ChainGuard& held, EventInput input) override {
    EXPECT_TRUE(held.owns_lock());
    if (fail_append) return base::Error{"disk full"};
    Event e;
    e.seq = events.size() + 1;
    e.prev_hash = e.seq > 1 ? line_hash(e.seq - 1) : std::string();
    e.kind = input.kind;
    e.payload = input.payload;
    events.push_back(e);
    return e;
  }
  Result<std::vector<Event>> read_since(const ChainGuard& held, uint64_t from) override {
    EXPECT_TRUE(held.owns_lock());
    ++reads;
    if (fail_read) return base::Error{"cannot read /x/events.jsonl: gone"};
    return std::vector<Event>(events.begin() + static_cast<long>(std::min<uint64_t>(from - 1, events.size())),
                              events.end());
  }
  uint64_t last_seq(const ChainGuard&) override { return events.size(); }
  std::optional<uint64_t> integrity_break_seq(const ChainGuard&) override { return broken_at; }
  Result<std::optional<std::string>> hash_at(const ChainGuard&, uint64_t seq) override {
    if (seq == 0 || seq > events.size()) return std::optional<std::string>();
    return std::optional<std::string>(line_hash(seq));
  }
  // The hash every line of this chain is stored with.
  static std::string line_hash(uint64_t seq) { return "h" + std::to_string(seq); }

  // The journal records from the chain's n-th event on (0-based).
  std::vector<EsRecord> records(size_t from = 0) const {
    std::vector<EsRecord> out;
    for (size_t i = from; i < events.size(); ++i) {
      auto r = deserialize_es_record(events[i].payload);
      EXPECT_TRUE(r.ok());
      if (r.ok()) out.push_back(*r);
    }
    return out;
  }

  std::vector<Event> events;
  bool fail_append = false;
  bool fail_read = false;
  std::optional<uint64_t> broken_at;
  int reads = 0;

 private:
  std::mutex mu_;
};

// An engine over a fresh in-memory chain.
struct Rig {
  std::shared_ptr<MemoryLink> link = std::make_shared<MemoryLink>();
  EsEngine engine;

  explicit Rig(const WorkflowTopology& topology = world_topology())
      : engine(std::move(*open_es_engine(link, topology, base::Log::discard()))) {}

  // Journals records as an operation would (exclusive borrow held).
  void journal(const std::vector<EsRecord>& records) {
    auto held = engine.borrow_mut();
    for (const EsRecord& r : records) {
      auto st = append_es_record(engine, r);
      ASSERT_TRUE(st.ok()) << display_es_error(st.error());
    }
  }

  // Moves the clock as the step does (with nothing due on the way).
  void clock_to(uint64_t ms) {
    auto st = es_engine_advance(engine, ms - engine.clock_ms());
    ASSERT_TRUE(st.ok()) << display_es_error(st.error());
  }

  size_t mark() const { return link->events.size(); }
  std::vector<EsRecord> since(size_t mark) const { return link->records(mark); }
};

inline std::vector<std::string> tags_of(const std::vector<EsRecord>& records) {
  std::vector<std::string> out;
  for (const EsRecord& r : records) out.emplace_back(es_record_tag(r));
  return out;
}

// Each record's one trace action.
inline std::vector<std::string> actions_of(const std::vector<EsRecord>& records) {
  std::vector<std::string> out;
  for (const EsRecord& r : records) {
    const Trace& t = es_record_trace(r);
    out.push_back(t.empty() ? std::string() : t.front().action);
  }
  return out;
}

// A package on a belt, as a loop would emit it.
inline TickEmit emitted(const std::string& belt, uint64_t offset, const std::string& item, uint64_t ts = 1) {
  return TickEmit{"loop", belt, offset + 1, ts, 0, offset, envelope(item, ts), {step("loop.emit", "loop", ts)}};
}

}  // namespace vumo::core::es::es_test
