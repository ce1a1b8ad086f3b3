// Opening an ES engine over an event chain and journaling into it: what is
// folded, what is passed over, what opening appends, and what a refused or
// failed append leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "es_engine_test_util.hpp"
#include "es_test_util.hpp"
#include "scoped_env.hpp"
#include "vumo/core/es/es_engine.hpp"
#include "vumo/core/es/fold.hpp"

namespace vumo::core::es {
namespace {

namespace fs = std::filesystem;
using es_test::envelope;
using es_test::MemoryLink;
using es_test::step;

EventInput es_input(const EsRecord& r) {
  EventInput in;
  in.event_class = EventClass::Data;
  in.kind = std::string(kEsRecordKind);
  in.payload = es_record_to_json_value(r);
  return in;
}

EventInput other_input(std::string kind, nlohmann::json payload) {
  EventInput in;
  in.kind = std::move(kind);
  in.payload = std::move(payload);
  return in;
}

TickEmit tick(std::string belt, uint64_t offset, uint64_t ts_ms = 10) {
  return TickEmit{"loop",
                  std::move(belt),
                  offset + 1,
                  ts_ms,
                  0,
                  offset,
                  envelope("p" + std::to_string(offset)),
                  {step("loop.emit", "loop", ts_ms)}};
}

Lease lease(uint64_t offset, std::string id) { return Lease{"b", offset, std::move(id), 30000, false, {}}; }

// events.jsonl of an earlier run, written and closed before the test opens it.
class ChainFile {
 public:
  void write(const std::vector<EventInput>& inputs) {
    auto log = open_event_log(path_);
    ASSERT_TRUE(log.ok()) << log.error();
    for (const EventInput& in : inputs) ASSERT_TRUE(append_chain_event(*log, in, true).ok());
    ASSERT_TRUE(flush_chain(*log).ok());
  }
  void write(const std::vector<EsRecord>& records) {
    std::vector<EventInput> inputs;
    for (const EsRecord& r : records) inputs.push_back(es_input(r));
    write(inputs);
  }

  std::shared_ptr<ChainLink> link() {
    auto log = open_event_log(path_);
    EXPECT_TRUE(log.ok()) << log.error();
    return make_chain_link(std::move(*log));
  }

  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<Event> events() {
    auto log = open_event_log(path_);
    EXPECT_TRUE(log.ok()) << log.error();
    auto events = read_chain_since(*log, 1);
    EXPECT_TRUE(events.ok());
    return *events;
  }

  // Replaces the first `from` in line `n` (1-based), breaking the link to it.
  void edit_line(size_t n, const std::string& from, const std::string& to) {
    std::string text = bytes();
    size_t at = 0;
    for (size_t i = 1; i < n; ++i) at = text.find('\n', at) + 1;
    at = text.find(from, at);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  vumo::testing::TempDir dir_;
  fs::path path_ = dir_.path() / "events.jsonl";
};

// The fold of the chain as the journal alone gives it.
nlohmann::json fold_of(const std::vector<Event>& events) {
  Folded f;
  auto st = fold_es_events(f, events);
  EXPECT_TRUE(st.ok()) << display_es_error(st.error());
  return *folded_to_json_value(f);
}

nlohmann::json state_of(const EsEngine& e) { return *folded_to_json_value(e.folded()); }

struct Captured {
  std::vector<std::string> lines;
  base::Log log() {
    return base::Log([this](const base::LogRecord& r) { lines.push_back(log_line(r)); }, base::LogLevel::Warn);
  }
};

TEST(EsEngineOpen, ChainsWithoutJournalRecordsOpenEmptyAtClockZero) {
  const nlohmann::json record = es_record_to_json_value(tick("b", 0));
  const std::vector<std::vector<EventInput>> chains = {
      {},
      {other_input("node.placed", {{"id", "n1"}})},
      {other_input("es.recordx", record), other_input("es.record ", record), other_input("ES.RECORD", record)},
  };
  for (const auto& inputs : chains) {
    ChainFile chain;
    chain.write(inputs);
    const std::string before = chain.bytes();
    {
      auto engine = open_world_fold(chain.link());
      ASSERT_TRUE(engine.ok()) << display_es_error(engine.error());
      EXPECT_EQ(state_of(*engine), *folded_to_json_value(Folded{}));
      EXPECT_EQ(es_engine_now_ms(*engine), 0u);
      EXPECT_EQ(engine->topology(), world_topology());
    }
    EXPECT_EQ(chain.bytes(), before);
  }
}

TEST(EsEngineOpen, FoldsEachRecordStampedWithItsChainSeq) {
  ChainFile chain;
  chain.write(std::vector<EventInput>{
      es_input(SourceRegistered{"src", 1, {}}),
      other_input("node.placed", {{"id", "n1"}}),
      es_input(EvidenceAdmitted{"src", 1, 1, "c", {{"stop", true}}, 7, {}}),
  });
  auto engine = open_world_fold(chain.link());
  ASSERT_TRUE(engine.ok()) << display_es_error(engine.error());
  const SourceFold& source = engine->folded().sources.at("src");
  EXPECT_EQ(source.admitted, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}}));
  EXPECT_EQ(engine->folded().kinds, (std::deque<std::string>{"SourceRegistered", "EvidenceAdmitted"}));
}

// The clock is the largest trace time ever folded, even from an early event
// whose step has long left the kept trail.
TEST(EsEngineOpen, ClockIsTheLargestTraceTimeEverFolded) {
  ChainFile chain;
  std::vector<EsRecord> records = {tick("b", 0, 5000)};
  for (size_t i = 0; i < kKeptTrail + 10; ++i)
    records.push_back(LeaseRenew{"b", "none", 1, {step("lease.renew", "b", 10 + i % 7)}});
  chain.write(records);
  auto engine = open_world_fold(chain.link());
  ASSERT_TRUE(engine.ok()) << display_es_error(engine.error());
  EXPECT_EQ(engine->folded().trace.size(), kKeptTrail);
  EXPECT_EQ(es_engine_now_ms(*engine), 5000u);
  engine->advance_clock_to(4000);
  EXPECT_EQ(es_engine_now_ms(*engine), 5000u) << "engine time never goes back";
}

// Line 3 is edited after writing, so the links break at seq 4: the fold
// stops before it and nothing is appended to the broken chain, not even the
// release of a lease left open.
TEST(EsEngineOpen, StopsBeforeAnIntegrityBreakAndAppendsNothing) {
  ChainFile chain;
  chain.write({tick("b", 0), lease(0, "L0"), tick("b", 1), tick("b", 2)});
  chain.edit_line(3, "\"p1\"", "\"q1\"");
  const std::string before = chain.bytes();
  {
    auto engine = open_world_fold(chain.link());
    ASSERT_TRUE(engine.ok()) << display_es_error(engine.error());
    const BeltState& b = engine->folded().belts.at("b");
    ASSERT_EQ(b.entries.size(), 2u);
    EXPECT_EQ(b.entries[1].envelope.item_id, "q1");
    EXPECT_EQ(b.entries[0].state, EntryState(EntryLeased{"L0"}));
    EXPECT_EQ(b.leases.at("L0").state, LeaseState::Active);
  }
  EXPECT_EQ(chain.bytes(), before);
}

TEST(EsEngineOpen, AnUndecodablePayloadFailsTheOpeningWithItsSeq) {
  for (const nlohmann::json& bad : {nlohmann::json{{"record", "NoSuchRecord"}}, nlohmann::json(42),
                                    nlohmann::json{{"record", "Ack"}, {"belt_id", 3}}}) {
    ChainFile chain;
    chain.write(std::vector<EventInput>{es_input(tick("b", 0)), other_input("node.placed", {}),
                                        other_input("es.record", bad), es_input(tick("b", 1))});
    const std::string before = chain.bytes();
    auto engine = open_world_fold(chain.link());
    ASSERT_FALSE(engine.ok()) << bad;
    EXPECT_EQ(engine.error().code, EsError::Code::Io);
    EXPECT_EQ(display_es_error(engine.error()), "IO: decode es.record seq 3: " + deserialize_es_record(bad).error());
    EXPECT_EQ(chain.bytes(), before);
  }
}

// A record the fold refuses, written before appends were checked, is passed
// over with one warning; the records after it still fold.
TEST(EsEngineOpen, PassesOverARefusedRecordWithOneWarning) {
  ChainFile chain;
  chain.write({tick("b", 0), Ack{"b", "X", {step("ack", "b", 9000)}}, tick("b", 1)});
  Captured warnings;
  auto engine = open_world_fold(chain.link(), warnings.log());
  ASSERT_TRUE(engine.ok()) << display_es_error(engine.error());
  EXPECT_THAT(warnings.lines,
              ::testing::ElementsAre("[es] passing over es.record seq 2 that the fold refuses: IO: Ack names lease "
                                     "`X` that the fold does not hold — refusing a HALF-APPLIED composite"));
  EXPECT_EQ(engine->folded().kinds, (std::deque<std::string>{"TickEmit", "TickEmit"}));
  EXPECT_EQ(engine->folded().belts.at("b").entries.size(), 2u);
  EXPECT_EQ(es_engine_now_ms(*engine), 10u) << "a passed-over record moves no clock";
}

struct RestartCase {
  std::string what;
  std::vector<EsRecord> records;
  std::vector<std::string> released;  // lease ids journaled at opening, in order
  EntryState entry;                   // the state of offset 0 afterwards
  std::vector<std::string> open_leases;
};

std::vector<RestartCase> restart_cases() {
  return {
      {"open lease", {tick("b", 0, 40), lease(0, "L0")}, {"L0"}, EntryAvailable{}, {}},
      {"released lease", {tick("b", 0, 40), lease(0, "L0"), Release{"b", "L0", "t", {}}}, {}, EntryAvailable{}, {}},
      {"acknowledged lease", {tick("b", 0, 40), lease(0, "L0"), Ack{"b", "L0", {}}}, {}, EntryAcked{}, {}},
      {"entry re-leased then acknowledged",
       {tick("b", 0, 40), lease(0, "L0"), lease(0, "L1"), Ack{"b", "L1", {}}},
       {"L0"},
       EntryAcked{},
       {}},
      {"entry re-leased", {tick("b", 0, 40), lease(0, "L1"), lease(0, "L0")}, {"L0", "L1"}, EntryAvailable{}, {}},
      {"entry gone from the belt",
       {tick("b", 0, 40), lease(0, "L0"), LoaderTake{"ld", "b", 0, envelope("p0"), {}}},
       {},
       EntryAvailable{},
       {"L0"}},
  };
}

class EsEngineRestart : public ::testing::TestWithParam<RestartCase> {};

// Opening journals one "engine-restart" Release per lease still open whose
// entry is on its belt; the opened state is the fold of the chain as it then
// stands, and a second opening finds nothing more to release.
TEST_P(EsEngineRestart, JournalsAReleaseForEachOpenLeaseWithItsEntry) {
  const RestartCase& c = GetParam();
  ChainFile chain;
  chain.write(c.records);
  const std::string before = chain.bytes();
  nlohmann::json opened;
  {
    auto engine = open_world_fold(chain.link());
    ASSERT_TRUE(engine.ok()) << display_es_error(engine.error());
    opened = state_of(*engine);
    const BeltState& b = engine->folded().belts.at("b");
    if (!b.entries.empty()) {
      EXPECT_EQ(b.entries[0].state, c.entry);
    }
    std::vector<std::string> open;
    for (const auto& [id, info] : b.leases) open.push_back(id);
    EXPECT_EQ(open, c.open_leases);
    EXPECT_EQ(es_engine_now_ms(*engine), 40u);
  }
  const std::string after = chain.bytes();
  ASSERT_EQ(after.substr(0, before.size()), before) << "old lines untouched";
  const std::vector<Event> events = chain.events();
  ASSERT_EQ(events.size(), c.records.size() + c.released.size());
  for (size_t i = 0; i < c.released.size(); ++i) {
    const Event& e = events[c.records.size() + i];
    EXPECT_EQ(e.kind, "es.record");
    EXPECT_EQ(e.event_class, EventClass::Data);
    EXPECT_EQ(e.actor, Actor(ActorSystem{}));
    EXPECT_EQ(
        *deserialize_es_record(e.payload),
        EsRecord(Release{
            "b", c.released[i], "engine-restart", {TraceRecord{TraceActor::EngineTimer, "lease.restart", "b", 40}}}));
  }
  EXPECT_EQ(opened, fold_of(events));

  auto again = open_world_fold(chain.link());
  ASSERT_TRUE(again.ok()) << display_es_error(again.error());
  EXPECT_EQ(state_of(*again), opened);
  EXPECT_EQ(chain.bytes(), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, EsEngineRestart, ::testing::ValuesIn(restart_cases()), [](const auto& info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(EsEngineJournal, AppendsThenFoldsOneDataEventPerRecord) {
  ChainFile chain;
  chain.write(std::vector<EventInput>{other_input("node.placed", {})});
  nlohmann::json state;
  {
    auto engine = open_world_fold(chain.link());
    ASSERT_TRUE(engine.ok());
    auto held = engine->borrow_mut();
    ASSERT_TRUE(append_es_record(*engine, tick("b", 0)).ok());
    ASSERT_TRUE(append_es_record(*engine, lease(0, "L0")).ok());
    EXPECT_EQ(engine->folded().stamp, 3u);
    EXPECT_EQ(engine->folded().belts.at("b").entries[0].state, EntryState(EntryLeased{"L0"}));
    state = state_of(*engine);
  }
  const std::vector<Event> events = chain.events();
  ASSERT_EQ(events.size(), 3u);
  const Event& e = events[1];
  EXPECT_EQ(e.kind, "es.record");
  EXPECT_EQ(e.event_class, EventClass::Data);
  EXPECT_EQ(e.actor, Actor(ActorSystem{}));
  EXPECT_EQ(e.correlation_id, e.id) << "no correlation given: the chain names the event itself";
  EXPECT_EQ(e.causation_id, std::nullopt);
  EXPECT_EQ(e.payload, es_record_to_json_value(tick("b", 0)));
  EXPECT_EQ(fold_of(events), state);
}

// A record the fold would refuse is never written: the chain stays byte for
// byte as it was and the state does not change, trail included.
TEST(EsEngineJournal, RefusedRecordsAreNotAppended) {
  const std::string tail = " that the fold does not hold — refusing a HALF-APPLIED composite";
  const std::vector<std::pair<EsRecord, std::string>> cases = {
      {Ack{"b", "X", {step("ack", "b", 99)}}, "IO: Ack names lease `X`" + tail},
      {Ack{"nowhere", "L0", {}}, "IO: Ack names lease `L0`" + tail},
      {PutAck{"b", "s", "L2", 9, envelope("p1").ikey, true, 1, {}}, "IO: PutAck names offset 9" + tail},
      {Snapshot{nlohmann::json{{"loops", 1}}, {}},
       "IO: snapshot decode: " + deserialize_folded(nlohmann::json{{"loops", 1}}).error()},
  };
  for (const auto& [record, text] : cases) {
    ChainFile chain;
    chain.write({tick("b", 0), tick("b", 1), Lease{"b", 0, "L0", 30000, true, {}}, Ack{"b", "L0", {}}});
    auto engine = open_world_fold(chain.link());
    ASSERT_TRUE(engine.ok());
    ASSERT_TRUE(append_es_record(*engine, Lease{"b", 1, "L2", 30000, true, {}}).ok());
    narrate_records_since(*engine, 0);  // writes out what the chain still buffers
    const std::string before = chain.bytes();
    const Folded folded = engine->folded();
    auto st = append_es_record(*engine, record);
    ASSERT_FALSE(st.ok()) << es_record_tag(record);
    EXPECT_EQ(display_es_error(st.error()), text);
    EXPECT_EQ(engine->folded(), folded);
    narrate_records_since(*engine, 0);
    EXPECT_TRUE(chain.bytes() == before) << "the chain changed";
  }
}

TEST(EsEngineJournal, FailuresOfTheChainAreIoAndChangeNothing) {
  auto link = std::make_shared<MemoryLink>();
  link->fail_read = true;
  auto refused = open_world_fold(link);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_es_error(refused.error()), "IO: cannot read /x/events.jsonl: gone");

  link->fail_read = false;
  auto engine = open_world_fold(link);
  ASSERT_TRUE(engine.ok());
  link->fail_append = true;
  auto st = append_es_record(*engine, tick("b", 0));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(display_es_error(st.error()), "IO: disk full");
  EXPECT_EQ(engine->folded(), Folded{});
  EXPECT_TRUE(link->events.empty());
}

TEST(EsEngineOpen, ARejectedTopologyReadsNothing) {
  auto link = std::make_shared<MemoryLink>();
  WorkflowTopology t = world_topology();
  t.belt.capacity = 0;
  auto engine = open_es_engine(link, t);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(display_es_error(engine.error()), "INVALID_ARG: invalid topology: belt capacity min 1 (B3)");
  EXPECT_EQ(link->reads, 0);
}

TEST(EsEngineJournal, NarratesTheRecordsAfterASeq) {
  auto link = std::make_shared<MemoryLink>();
  auto engine = open_world_fold(link);
  ASSERT_TRUE(engine.ok());
  ASSERT_TRUE(append_es_record(*engine, tick("b", 0)).ok());
  ASSERT_TRUE(append_es_record(*engine, tick("b", 1)).ok());
  const std::vector<NarrationLine> lines = narrate_records_since(*engine, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].seq, 2u);
  EXPECT_EQ(lines[0].node_id, "b");
}

TEST(EsEngineBorrowDeathTest, AConflictingBorrowStopsTheProcess) {
  auto engine = open_world_fold(std::make_shared<MemoryLink>());
  ASSERT_TRUE(engine.ok());
  {
    auto a = engine->borrow();
    auto b = engine->borrow();  // shared borrows share
    EXPECT_DEATH(engine->borrow_mut(), "exclusive borrow while the handle is borrowed");
  }
  auto held = engine->borrow_mut();
  EXPECT_DEATH(es_engine_now_ms(*engine), "shared borrow while the handle is borrowed");
}

}  // namespace
}  // namespace vumo::core::es
