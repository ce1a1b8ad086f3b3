#include "vumo/core/event_chain.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "scoped_env.hpp"
#include "terminal_text.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/core/faulty_chain_file.hpp"

namespace fs = std::filesystem;

namespace vumo::core {
namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string os_error_text(int err) { return std::strerror(err); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

EventInput input(std::string kind, int n = 0) {
  EventInput in;
  in.event_class = EventClass::Control;
  in.actor = ActorAgent{"node-" + std::to_string(n)};
  in.kind = std::move(kind);
  in.payload = nlohmann::json{{"n", n}};
  return in;
}

class EventChainTest : public ::testing::Test {
 protected:
  fs::path chain() const { return tmp_.path() / "sub" / "events.jsonl"; }

  // Writes `count` good events through the code and returns the file text.
  std::string make_chain(int count) {
    auto log = open_event_log(chain());
    EXPECT_TRUE(log) << log.error();
    for (int i = 0; i < count; ++i) EXPECT_TRUE(append_chain_event(*log, input("k", i), false));
    return read_file(chain());
  }

  // The chain on a file that does what faults_ plans.
  Result<ChainLog> open_faulty() { return open_event_log(chain(), std::make_unique<FaultyChainFile>(faults_)); }

  std::shared_ptr<ChainFaults> faults_ = std::make_shared<ChainFaults>();
  testing::TempDir tmp_;
  testing::ScopedEnv env_;
};

TEST_F(EventChainTest, AppendsAreHashChained) {
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->last_seq(), 0u);
    EXPECT_TRUE(fs::exists(chain()));
    auto first = append_chain_event(*log, input("graph.node.placed", 1), false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->seq, 1u);
    EXPECT_EQ(first->prev_hash, std::string(64, '0'));
    EXPECT_EQ(first->correlation_id, first->id);
    EXPECT_FALSE(first->causation_id);
    EventInput with_ids = input("k", 2);
    with_ids.correlation_id = "corr";
    with_ids.causation_id = first->id;
    auto second = append_chain_event(*log, with_ids, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->correlation_id, "corr");
    EXPECT_EQ(second->causation_id, first->id);
    ASSERT_TRUE(append_chain_event(*log, input("k", 3), false));
  }
  auto lines = lines_of(read_file(chain()));
  ASSERT_EQ(lines.size(), 3u);
  std::string prev(64, '0');
  for (size_t i = 0; i < lines.size(); ++i) {
    auto j = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(j["seq"], i + 1);
    EXPECT_EQ(j["prev_hash"], prev);
    prev = base::sha256_hex(lines[i]);
  }
  EXPECT_EQ(lines[0].find("causation_id"), std::string::npos);

  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->last_seq(), 3u);
  EXPECT_EQ(log->last_hash(), prev);
  EXPECT_EQ(log->events_read(), 3u);
  EXPECT_FALSE(log->broken_at());
  EXPECT_FALSE(log->torn_tail_cut());
}

// Lines appended with their payload as text are the lines of the same
// events written whole, and link like any other.
TEST_F(EventChainTest, TextPayloadAppendsWriteTheEventsOwnLines) {
  const nlohmann::json payloads[] = {
      {{"corr", "c"}, {"method", "POST"}, {"path", "caf\u00e9/\u0001\n"}, {"size", UINT64_MAX}},
      nlohmann::json::object(),
      {{"n", INT64_MIN}, {"s", "\U0001F600 \"\\"}},
  };
  std::vector<std::string> ids;
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << log.error();
    ASSERT_TRUE(append_chain_event(*log, input("k", 1), true));
    for (const auto& p : payloads) {
      EventInput in = input("ingress.webhook.received");
      in.correlation_id = "corr";
      auto id = append_chain_event_text(*log, std::move(in), p.dump(), /*deferred=*/true);
      ASSERT_TRUE(id) << id.error();
      ids.push_back(*id);
    }
    ASSERT_TRUE(flush_chain(*log));
  }
  const auto lines = lines_of(read_file(chain()));
  ASSERT_EQ(lines.size(), 1 + std::size(payloads));
  for (size_t i = 0; i < std::size(payloads); ++i) {
    auto ev = parse_event_line(lines[i + 1]);
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_EQ(ev->id, ids[i]);
    EXPECT_EQ(ev->seq, i + 2);
    EXPECT_EQ(ev->correlation_id, "corr");
    EXPECT_EQ(ev->payload, payloads[i]);
    auto whole = write_event_line(*ev);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, lines[i + 1]);
  }
  auto log = open_event_log(chain());
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->events_read(), lines.size());
  EXPECT_FALSE(log->broken_at());
}

// Deferred text lines are written and hashed on the log's own thread. Every
// other call that comes between them (a tree line, a durable line, a mark
// and its reader, a flush in two halves or whole, the last hash, dropping
// the log) finds them all before it, in seq order, each linking to the one
// before.
TEST_F(EventChainTest, LinesWrittenAsideKeepTheirPlaceAmongEveryOtherCall) {
  std::vector<std::string> kinds;
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << log.error();
    auto texts = [&](int count) {
      for (int i = 0; i < count; ++i) {
        auto id = append_chain_event_text(*log, input("text", i), "{\"n\":" + std::to_string(i) + "}", true);
        ASSERT_TRUE(id) << id.error();
        kinds.push_back("text");
      }
    };
    for (int round = 0; round < 7; ++round) {
      SCOPED_TRACE(round);
      texts(40);  // more than the thread takes a wake
      switch (round) {
        case 0:
          ASSERT_TRUE(append_chain_event(*log, input("tree"), true));
          kinds.push_back("tree");
          break;
        case 1: {
          auto durable = append_chain_event(*log, input("durable"), false);
          ASSERT_TRUE(durable);
          kinds.push_back("durable");
          EXPECT_EQ(durable->seq, kinds.size());
          const auto lines = lines_of(read_file(chain()));
          ASSERT_EQ(lines.size(), kinds.size());
          EXPECT_EQ(durable->prev_hash, base::sha256_hex(lines[lines.size() - 2]));
          EXPECT_EQ(log->durable_seq(), kinds.size());
          break;
        }
        case 2: {
          const ChainMark mark = chain_mark(*log);
          EXPECT_EQ(mark.next_seq, kinds.size() + 1);
          texts(3);
          auto read = read_chain_from_mark(*log, mark);
          ASSERT_TRUE(read) << read.error();
          ASSERT_EQ(read->size(), 3u);
          EXPECT_EQ(read->front().seq, mark.next_seq);
          EXPECT_EQ(read->back().payload, (nlohmann::json{{"n", 2}}));
          break;
        }
        case 3:
          ASSERT_TRUE(begin_flush(*log));
          texts(20);  // while the flight syncs
          ASSERT_TRUE(finish_flush(*log));
          EXPECT_EQ(log->durable_seq(), kinds.size() - 20);
          break;
        case 4: {
          const std::string hash = log->last_hash();
          auto file = read_chain_file(*log);
          ASSERT_TRUE(file);
          const auto lines = lines_of(*file);
          EXPECT_EQ(hash, base::sha256_hex(lines.back()));
          break;
        }
        case 5:
          ASSERT_TRUE(flush_chain(*log));
          EXPECT_EQ(log->durable_seq(), kinds.size());
          EXPECT_EQ(lines_of(read_file(chain())).size(), kinds.size());
          break;
        default:
          break;  // left for the log's drop to write out
      }
      EXPECT_EQ(log->last_seq(), kinds.size());
    }
  }
  const auto lines = lines_of(read_file(chain()));
  ASSERT_EQ(lines.size(), kinds.size());
  std::string prev(64, '0');
  for (size_t i = 0; i < lines.size(); ++i) {
    auto ev = parse_event_line(lines[i]);
    ASSERT_TRUE(ev) << i << ": " << ev.error();
    EXPECT_EQ(ev->seq, i + 1);
    EXPECT_EQ(ev->prev_hash, prev) << i;
    EXPECT_EQ(ev->kind, kinds[i]) << i;
    prev = base::sha256_hex(lines[i]);
  }
  auto log = open_event_log(chain());
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->events_read(), kinds.size());
  EXPECT_FALSE(log->broken_at());
}

TEST_F(EventChainTest, DurableAndDeferredAppends) {
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  ASSERT_TRUE(append_chain_event(*log, input("durable"), false));
  EXPECT_EQ(lines_of(read_file(chain())).size(), 1u);
  EXPECT_FALSE(log->dirty());

  ASSERT_TRUE(append_chain_event(*log, input("deferred"), true));
  EXPECT_TRUE(log->dirty());
  EXPECT_EQ(lines_of(read_file(chain())).size(), 1u);  // still in the buffer

  auto since = read_chain_since(*log, 1);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->size(), 2u);
  EXPECT_EQ((*since)[1].kind, "deferred");
  EXPECT_FALSE(log->dirty());

  // Enough deferred lines overflow the buffer (1 MiB) and reach the file
  // without a flush.
  for (int i = 0; i < 8000; ++i) ASSERT_TRUE(append_chain_event(*log, input("bulk", i), true));
  EXPECT_GT(lines_of(read_file(chain())).size(), 2u);
  ASSERT_TRUE(flush_chain(*log));
  EXPECT_EQ(lines_of(read_file(chain())).size(), 8002u);
}

// Syncs that take a while, for the two-half flush, while in scope.
struct SlowSyncs {
  explicit SlowSyncs(ChainFaults& f) : faults(f) { faults.delay_syncs(std::chrono::milliseconds(20)); }
  ~SlowSyncs() { faults.delay_syncs(std::chrono::milliseconds(0)); }
  ChainFaults& faults;
};

TEST_F(EventChainTest, TwoHalfFlushMakesTheBegunLinesDurable) {
  auto log = open_faulty();
  ASSERT_TRUE(log);
  ASSERT_TRUE(finish_flush(*log));  // nothing begun: nothing to do
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_chain_event(*log, input("frame", i), true));
  {
    SlowSyncs slow(*faults_);
    ASSERT_TRUE(begin_flush(*log));
    EXPECT_EQ(log->durable_seq(), 0u);
    // Appended while the write and sync run: buffered, left for the next
    // flush (past the buffer's size too: writing them would wait).
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(append_chain_event(*log, input("later", i), true));
    EXPECT_LE(lines_of(read_file(chain())).size(), 3u);
    // Readers from a mark see the lines in flight and the buffered ones.
    auto from = read_chain_from_mark(*log, ChainMark{1, 0});
    ASSERT_TRUE(from);
    EXPECT_EQ(from->size(), 403u);
    ASSERT_TRUE(finish_flush(*log));
  }
  EXPECT_EQ(log->durable_seq(), 3u);
  EXPECT_EQ(lines_of(read_file(chain())).size(), 3u);
  EXPECT_TRUE(log->dirty());
  ASSERT_TRUE(flush_chain(*log));
  EXPECT_EQ(log->durable_seq(), 403u);
  EXPECT_EQ(log->durable_hash(), log->last_hash());
  EXPECT_EQ(lines_of(read_file(chain())).size(), 403u);

  // A log moved while its lines are in flight waits for them first: the
  // lines reach the file whole and the new owner knows them durable.
  ASSERT_TRUE(append_chain_event(*log, input("moved"), true));
  {
    SlowSyncs slow(*faults_);
    ASSERT_TRUE(begin_flush(*log));
    ChainLog moved(std::move(*log));
    EXPECT_EQ(moved.durable_seq(), 404u);
    ASSERT_TRUE(finish_flush(moved));
  }
  EXPECT_EQ(lines_of(read_file(chain())).size(), 404u);
}

// Whoever begins a flush can be told when it lands: on the sync thread, with
// whether the lines are on disk, before any wait for the flush returns; and
// at once when there is nothing to write.
TEST_F(EventChainTest, ABegunFlushTellsWhenItLands) {
  struct Case {
    const char* name;
    int failing;
    int appended;
    bool durable;
  };
  for (const Case& c :
       {Case{"synced", 0, 2, true}, Case{"failed", 1, 2, false}, Case{"nothing to write", 0, 0, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(chain());
    auto log = open_faulty();
    ASSERT_TRUE(log);
    for (int i = 0; i < c.appended; ++i) ASSERT_TRUE(append_chain_event(*log, input("frame", i), true));
    faults_->fail_syncs(c.failing);
    std::atomic<int> told{0};
    std::atomic<bool> durable{!c.durable};
    std::atomic<size_t> lines_then{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> on_caller{false};
    ASSERT_TRUE(begin_flush(*log, [&](bool d) {
      durable = d;
      lines_then = lines_of(read_file(chain())).size();
      on_caller = std::this_thread::get_id() == caller;
      ++told;
    }));
    (void)finish_flush(*log);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(durable.load(), c.durable);
    EXPECT_EQ(on_caller.load(), c.appended == 0) << "told on the sync thread unless nothing was begun";
    if (c.durable) {
      EXPECT_EQ(lines_then.load(), static_cast<size_t>(c.appended)) << "told before its lines were on disk";
    }
  }
}

// A sync that fails takes back every line since the last good one, also those
// appended while it ran; whoever settles it first (the second half, a plain
// flush, a durable append) leaves a chain that goes on from the last good line.
TEST_F(EventChainTest, FailedSecondHalfTakesTheLinesBack) {
  enum class Settler { kFinish, kFlush, kDurableAppend };
  for (Settler settler : {Settler::kFinish, Settler::kFlush, Settler::kDurableAppend}) {
    SCOPED_TRACE(static_cast<int>(settler));
    fs::remove(chain());
    std::string good = make_chain(2);
    {
      auto log = open_faulty();
      ASSERT_TRUE(log);
      // Text lines, written on the log's thread, go back as the others do.
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_chain_event(*log, input("frame", i), true));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(append_chain_event_text(*log, input("text", i), "{}", true));
      EXPECT_EQ(log->take_backs(), 0u);
      faults_->fail_syncs(1);
      ASSERT_TRUE(begin_flush(*log));
      ASSERT_TRUE(append_chain_event(*log, input("later"), true));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(append_chain_event_text(*log, input("later-text", i), "{}", true));
      if (settler == Settler::kFlush) {
        auto f = flush_chain(*log);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().rfind("cannot flush ", 0), 0u) << f.error();
      }
      if (settler == Settler::kDurableAppend) {
        auto next = append_chain_event(*log, input("durable"), false);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->seq, 3u);
      }
      // The second half reports the failure whoever settled it.
      auto done = finish_flush(*log);
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find(os_error_text(EIO)), std::string::npos) << done.error();
      ASSERT_TRUE(finish_flush(*log));  // reported once
      // Counted once, so an appender can tell that its lines went back even
      // when a later line took their seq.
      EXPECT_EQ(log->take_backs(), 1u);
      if (settler != Settler::kDurableAppend) {
        EXPECT_EQ(log->last_seq(), 2u);
        EXPECT_EQ(read_file(chain()), good);
        auto next = append_chain_event(*log, input("again"), false);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->seq, 3u);
      }
      EXPECT_EQ(log->durable_seq(), 3u);
    }
    auto reopened = open_event_log(chain());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->last_seq(), 3u);
    EXPECT_FALSE(reopened->broken_at());
    EXPECT_FALSE(reopened->torn_tail_cut());
  }
}

TEST_F(EventChainTest, DroppingALogWritesItsBufferAndReleasesTheLock) {
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    ASSERT_TRUE(append_chain_event(*log, input("deferred"), true));
    EXPECT_TRUE(fs::exists(lock_path(chain())));
  }
  EXPECT_FALSE(fs::exists(lock_path(chain())));
  EXPECT_EQ(lines_of(read_file(chain())).size(), 1u);
}

TEST_F(EventChainTest, TornTailsAreCutAndKept) {
  std::string good = make_chain(2);
  std::string last_good = lines_of(good)[1];
  struct Case {
    const char* name;
    std::string tail;
  };
  std::string valid_no_lf;
  {
    // A complete, valid third line written without its line feed.
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    ASSERT_TRUE(append_chain_event(*log, input("third"), false));
    std::string all = read_file(chain());
    valid_no_lf = all.substr(good.size(), all.size() - good.size() - 1);
  }
  const Case cases[] = {
      {"half-written line", R"({"v":1,"id":"01H)"},
      {"complete line that is not JSON", "garbage here\n"},
      {"valid line without final line feed", valid_no_lf},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(chain().parent_path())) {
      if (e.path().filename().string().find(".torn-") != std::string::npos) fs::remove(e.path());
    }
    write_file(chain(), good + c.tail);
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << c.name;
    EXPECT_TRUE(log->torn_tail_cut()) << c.name;
    EXPECT_FALSE(log->broken_at()) << c.name;
    EXPECT_EQ(log->last_seq(), 2u) << c.name;
    EXPECT_EQ(log->last_hash(), chain_line_hash(last_good)) << c.name;
    EXPECT_EQ(read_file(chain()), good) << c.name;
    ASSERT_TRUE(log->torn_tail_file()) << c.name;
    EXPECT_EQ(read_file(*log->torn_tail_file()), c.tail) << c.name;
    auto next = append_chain_event(*log, input("after"), false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->seq, 3u) << c.name;
    EXPECT_EQ(next->prev_hash, chain_line_hash(last_good)) << c.name;
  }
}

TEST_F(EventChainTest, BreaksInTheMiddle) {
  std::string good = make_chain(4);
  auto lines = lines_of(good);
  auto join = [](const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
  };

  {  // line 2 edited by hand: still valid, same seq
    auto edited = lines;
    auto j = nlohmann::ordered_json::parse(edited[1]);
    j["kind"] = "edited";
    edited[1] = j.dump();
    write_file(chain(), join(edited));
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->broken_at(), 3u);
    EXPECT_EQ(log->events_read(), 4u);
    auto since = read_chain_since(*log, 1);
    ASSERT_TRUE(since);
    ASSERT_EQ(since->size(), 2u);
    EXPECT_EQ((*since)[1].kind, "edited");
    // Appends continue from the scanned end.
    auto next = append_chain_event(*log, input("more"), false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->seq, 5u);
  }
  {  // line 2 replaced by garbage
    auto garbled = lines;
    garbled[1] = "#### not an event";
    write_file(chain(), join(garbled));
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->broken_at(), 2u);
    EXPECT_EQ(log->events_read(), 3u);
    EXPECT_EQ(log->last_seq(), 4u);
  }
  {  // seq 1, 2, 4
    write_file(chain(), join({lines[0], lines[1], lines[3]}));
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->broken_at(), 4u);
  }
}

TEST_F(EventChainTest, ReadersSinceAndHashAt) {
  std::string good = make_chain(5);
  auto lines = lines_of(good);
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  auto since = read_chain_since(*log, 4);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->size(), 2u);
  EXPECT_EQ((*since)[0].seq, 4u);
  auto all = read_chain_since(*log, 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
  auto none = read_chain_since(*log, 6);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto h = read_chain_hash_at(*log, 3);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, base::sha256_hex(lines[2]));
  auto missing = read_chain_hash_at(*log, 9);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// read_chain_after starts behind a verified line and stops only at a break
// after it; what it does not return is handed back as stored.
TEST_F(EventChainTest, ReaderAfterAnAnchorReadsPastOlderBreaks) {
  const auto lines = lines_of(make_chain(6));
  auto edited = [&](size_t i) {
    auto j = nlohmann::ordered_json::parse(lines[i]);
    j["kind"] = "edited";
    return j.dump();
  };
  struct Case {
    const char* name;
    std::vector<std::string> file;
    uint64_t anchor;
    std::vector<uint64_t> linked;
    std::optional<uint64_t> broken_at;
    size_t unlinked_from;  // index into `file` of the first unlinked line; file.size(): none
    size_t text_from;      // index into `file` of the first line after the anchor
  };
  const auto& L = lines;
  const std::vector<Case> cases = {
      {"intact from the start", L, 0, {1, 2, 3, 4, 5, 6}, std::nullopt, 6, 0},
      {"intact from a stamp", L, 3, {4, 5, 6}, std::nullopt, 6, 3},
      {"stamp at the head", L, 6, {}, std::nullopt, 6, 6},
      {"stamp beyond the chain", L, 9, {}, std::nullopt, 6, 6},
      {"edit before the stamp is read past",
       {L[0], edited(1), L[2], L[3], L[4], L[5]},
       3,
       {4, 5, 6},
       std::nullopt,
       6,
       3},
      {"edit after the stamp stops it", {L[0], L[1], L[2], edited(3), L[4], L[5]}, 2, {3, 4}, 5, 4, 2},
      {"edited stamp line links nothing", {L[0], L[1], edited(2), L[3], L[4], L[5]}, 3, {}, 4, 3, 3},
      {"two breaks, the later one counts", {L[0], edited(1), L[2], edited(3), L[4], L[5]}, 3, {4}, 5, 4, 3},
      {"garbage line after the stamp", {L[0], L[1], L[2], L[3], "#### not an event", L[5]}, 3, {4}, 5, 4, 3},
      {"empty line after the stamp", {L[0], L[1], L[2], L[3], "", L[4], L[5]}, 3, {4}, 5, 4, 3},
      {"missing anchor starts at the next seq", {L[0], L[1], L[2], L[4], L[5]}, 4, {}, 5, 3, 3},
      {"line after a missing one", {L[0], L[1], L[2], L[4], L[5]}, 5, {6}, std::nullopt, 5, 4},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& l : c.file) text += l + "\n";
    write_file(chain(), text);
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << c.name;
    auto tail = read_chain_after(*log, c.anchor);
    ASSERT_TRUE(tail) << c.name << ": " << tail.error();
    std::vector<uint64_t> seqs;
    for (const auto& e : tail->linked) seqs.push_back(e.seq);
    EXPECT_EQ(seqs, c.linked) << c.name;
    EXPECT_EQ(tail->broken_at, c.broken_at) << c.name;
    std::string after, unlinked;
    for (size_t i = c.text_from; i < c.file.size(); ++i) after += c.file[i] + "\n";
    for (size_t i = c.unlinked_from; i < c.file.size(); ++i) unlinked += c.file[i] + "\n";
    EXPECT_EQ(tail->text, after) << c.name;
    EXPECT_EQ(tail->unlinked(), unlinked) << c.name;
  }
}

TEST_F(EventChainTest, ReaderAfterAnAnchorSeesBufferedAppends) {
  make_chain(2);
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  ASSERT_TRUE(append_chain_event(*log, input("deferred"), true));
  auto tail = read_chain_after(*log, 2);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->linked.size(), 1u);
  EXPECT_EQ(tail->linked[0].kind, "deferred");
  EXPECT_FALSE(tail->broken_at);
}

TEST_F(EventChainTest, FailedSerializationChangesNothing) {
  make_chain(1);
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  std::string before = read_file(chain());
  auto bad = append_chain_event(*log, input("bad\xff"), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("cannot serialize event bad\xff: ", 0), 0u);
  EXPECT_EQ(log->last_seq(), 1u);
  EXPECT_EQ(read_file(chain()), before);
  // A deferred text line is refused as it is appended too, not later on the
  // thread that writes such lines: by its kind, an id or its actor.
  for (int field = 0; field < 3; ++field) {
    SCOPED_TRACE(field);
    EventInput in = input("fine");
    if (field == 0) in.kind = "bad\xff";
    if (field == 1) in.causation_id = "bad\xff";
    if (field == 2) in.actor = ActorWebhook{"hook", "bad\xff"};
    auto refused = append_chain_event_text(*log, std::move(in), "{}", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("cannot serialize event ", 0), 0u) << refused.error();
    EXPECT_EQ(log->last_seq(), 1u);
  }
  ASSERT_TRUE(flush_chain(*log));
  EXPECT_EQ(read_file(chain()), before);
  auto ok = append_chain_event(*log, input("good"), false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->seq, 2u);
}

// A write that fails half way (file size limit) is cut back, so the file
// never holds a partial line and the next append reuses the seq.
TEST_F(EventChainTest, FailedWriteIsCutBack) {
  make_chain(2);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      auto log = open_event_log(chain());
      if (!log) ::_exit(10);
      std::string before = read_file(chain());
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{};
      ::getrlimit(RLIMIT_FSIZE, &lim);
      rlimit small = lim;
      small.rlim_cur = before.size() + 100;
      ::setrlimit(RLIMIT_FSIZE, &small);
      EventInput big = input("big");
      big.payload = std::string(4000, 'x');
      auto r = append_chain_event(*log, big, false);
      if (r)
        code = 11;
      else if (r.error().rfind("cannot append to ", 0) != 0)
        code = 12;
      else if (read_file(chain()) != before)
        code = 13;
      else if (log->last_seq() != 2)
        code = 14;
      ::setrlimit(RLIMIT_FSIZE, &lim);
      auto again = append_chain_event(*log, input("small"), false);
      if (code == 0 && (!again || again->seq != 3)) code = 15;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->last_seq(), 3u);
  EXPECT_FALSE(log->broken_at());
  EXPECT_FALSE(log->torn_tail_cut());
}

// A write that stops part way through its bytes and fails (a full disk),
// wherever it runs: the durable append's, the flush's, or the two-half
// flush's on the sync thread. The file is cut back to the last good line,
// the error names the cause, the seqs are reused and the chain reopens
// whole.
TEST_F(EventChainTest, AWriteCutShortIsTakenBackWhereverItRuns) {
  enum class Writer { kDurableAppend, kFlush, kTwoHalfFlush };
  for (Writer writer : {Writer::kDurableAppend, Writer::kFlush, Writer::kTwoHalfFlush}) {
    SCOPED_TRACE(static_cast<int>(writer));
    fs::remove(chain());
    const std::string good = make_chain(2);
    {
      auto log = open_faulty();
      ASSERT_TRUE(log);
      if (writer != Writer::kDurableAppend) {
        ASSERT_TRUE(append_chain_event(*log, input("deferred"), true));
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(append_chain_event_text(*log, input("text", i), "{}", true));
      }
      faults_->cut_next_append(37);
      Result<void> failed = base::Ok();
      if (writer == Writer::kDurableAppend) {
        auto appended = append_chain_event(*log, input("durable"), false);
        ASSERT_FALSE(appended);
        failed = Err(appended.error());
        EXPECT_EQ(appended.error().rfind("cannot append to ", 0), 0u) << appended.error();
      } else if (writer == Writer::kFlush) {
        failed = flush_chain(*log);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind("cannot flush ", 0), 0u) << failed.error();
      } else {
        ASSERT_TRUE(begin_flush(*log));
        failed = finish_flush(*log);
        ASSERT_FALSE(failed);
      }
      EXPECT_NE(failed.error().find(os_error_text(ENOSPC)), std::string::npos) << failed.error();
      EXPECT_EQ(read_file(chain()), good) << "a part of a line stayed in the file";
      EXPECT_EQ(log->last_seq(), 2u);
      EXPECT_EQ(log->durable_seq(), 2u);
      EXPECT_FALSE(log->dirty());
      auto next = append_chain_event(*log, input("again"), false);
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(next->seq, 3u);
      EXPECT_EQ(next->prev_hash, chain_line_hash(lines_of(good)[1]));
    }
    auto reopened = open_event_log(chain());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->last_seq(), 3u);
    EXPECT_FALSE(reopened->broken_at());
    EXPECT_FALSE(reopened->torn_tail_cut());
  }
}

// The chain's file is opened, never followed: a symbolic link at its path is
// refused before anything is read or cut behind it.
TEST_F(EventChainTest, AChainPathThatIsALinkIsRefused) {
  const std::string good = make_chain(2);
  const fs::path target = tmp_.path() / "elsewhere.jsonl";
  write_file(target, good + R"({"v":1,"id":"01H)");
  fs::remove(chain());
  fs::create_symlink(target, chain());
  auto log = open_event_log(chain());
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().rfind("cannot open " + chain().string() + ": ", 0), 0u) << log.error();
  EXPECT_EQ(read_file(target), good + R"({"v":1,"id":"01H)") << "the torn tail behind the link was cut";
  EXPECT_FALSE(fs::exists(lock_path(chain())));
}

TEST_F(EventChainTest, LockHeldByAnotherProcess) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    auto log = open_event_log(chain());
    char c = log ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    (void)::read(done[0], &c, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto second = open_event_log(chain());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "event chain locked by live pid " + std::to_string(child) + " (" + lock_path(chain()).string() + ")");
  env_.set("VUMO_FORCE_UNLOCK", "1");  // a live holder's lock is never removed
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_event_log(chain()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("held by a live process"), std::string::npos);
  EXPECT_TRUE(fs::exists(lock_path(chain())));

  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  env_.unset("VUMO_FORCE_UNLOCK");
  EXPECT_TRUE(open_event_log(chain()));
}

TEST_F(EventChainTest, LockFileCases) {
  fs::create_directories(chain().parent_path());
  fs::path lp = lock_path(chain());
  EXPECT_EQ(lp.filename(), "events.jsonl.lock");

  {  // empty and held: the holder shows as "?"
    int fd = ::open(lp.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = acquire_chain_lock(lp);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "event chain locked by live pid ? (" + lp.string() + ")");
    ::close(fd);
  }
  {  // left behind by an ended process: no obstacle, the pid is replaced
    write_file(lp, "999999");
    auto r = acquire_chain_lock(lp);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(lp), std::to_string(::getpid()));
    auto again = acquire_chain_lock(lp);  // same process, second holder
    ASSERT_FALSE(again);
  }
  EXPECT_FALSE(fs::exists(lp));

  for (const char* value : {"true", "yes", "0"}) {
    write_file(lp, "1");
    env_.set("VUMO_FORCE_UNLOCK", value);
    ::testing::internal::CaptureStderr();
    auto r = acquire_chain_lock(lp);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << value;
    EXPECT_TRUE(r) << value;
  }
  write_file(lp, "1");
  env_.set("VUMO_FORCE_UNLOCK", "1");
  ::testing::internal::CaptureStderr();
  auto r = acquire_chain_lock(lp);
  EXPECT_EQ(testing::without_times(::testing::internal::GetCapturedStderr()),
            "WARN [chain] VUMO_FORCE_UNLOCK=1: removing pre-existing lockfile " + lp.string() +
                " before acquiring (operator override)\n");
  EXPECT_TRUE(r);
}

TEST_F(EventChainTest, ReleaseRemovesTheLockFileAndANewHolderTakesAFreshOne) {
  fs::create_directories(chain().parent_path());
  fs::path lp = lock_path(chain());
  auto first = acquire_chain_lock(lp);
  ASSERT_TRUE(first);
  auto second = acquire_chain_lock(lp);
  EXPECT_FALSE(second);
  // Releasing removes the file; a new acquire creates and holds a fresh one.
  *first = ChainLock();
  auto third = acquire_chain_lock(lp);
  ASSERT_TRUE(third);
  EXPECT_TRUE(fs::exists(lp));
}

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every path through open, lock and repair leaves no descriptor behind: the
// refused second holder, the operator override against a live holder, the
// torn-tail repair and the dropped log.
TEST_F(EventChainTest, NoPathLeavesADescriptorOpen) {
  make_chain(2);
  size_t before = open_descriptors();
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    EXPECT_FALSE(open_event_log(chain()));
    env_.set("VUMO_FORCE_UNLOCK", "1");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(open_event_log(chain()));
    (void)::testing::internal::GetCapturedStderr();
    env_.unset("VUMO_FORCE_UNLOCK");
    ASSERT_TRUE(append_chain_event(*log, input("deferred"), true));
  }
  write_file(chain(), read_file(chain()) + R"({"v":1,"id":"01H)");
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->torn_tail_cut());
    ChainLog moved(std::move(*log));
    ASSERT_TRUE(append_chain_event(moved, input("after"), false));
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_FALSE(fs::exists(lock_path(chain())));
}

TEST_F(EventChainTest, ChainFileIsOwnerOnly) {
  make_chain(1);
  EXPECT_EQ(fs::status(chain()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(chain(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto log = open_event_log(chain());
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(fs::status(chain()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Opening the chain at a recorded position: only the lines after it are
// read, the appender goes on from the tail, a position the file no longer
// fits falls back to reading every line, and the lines before it are
// verified apart.

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string edited(const std::string& line) {
  auto j = nlohmann::ordered_json::parse(line);
  j["kind"] = "edited";
  return j.dump();
}

class ChainPositionTest : public ::testing::Test {
 protected:
  fs::path chain() const { return tmp_.path() / "events.jsonl"; }

  // Six good lines; `at` is the position after line 4.
  void SetUp() override {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << log.error();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(append_chain_event(*log, input("k", i), false));
    lines_ = lines_of(read_file(chain()));
    at_ = position_after(lines_, 4);
  }

  static ChainPosition position_after(const std::vector<std::string>& lines, size_t n) {
    uint64_t offset = 0;
    for (size_t i = 0; i < n; ++i) offset += lines[i].size() + 1;
    return {n, offset, chain_line_hash(lines[n - 1])};
  }

  testing::TempDir tmp_;
  std::vector<std::string> lines_;
  ChainPosition at_;
};

TEST_F(ChainPositionTest, OpensAtThePositionAndAppendsOnFromTheTail) {
  {
    auto log = open_event_log_at(chain(), at_);
    ASSERT_TRUE(log) << log.error();
    ASSERT_TRUE(log->unverified_prefix());
    EXPECT_EQ(*log->unverified_prefix(), at_);
    EXPECT_EQ(log->events_read(), 2u);  // lines 5 and 6 only
    EXPECT_EQ(log->last_seq(), 6u);
    EXPECT_EQ(log->last_hash(), chain_line_hash(lines_[5]));
    auto hash = read_chain_hash_at(*log, 4);
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, at_.hash);
    auto tail = read_chain_after(*log, 4);
    ASSERT_TRUE(tail) << tail.error();
    ASSERT_EQ(tail->linked.size(), 2u);
    EXPECT_EQ(tail->linked[0].seq, 5u);
    EXPECT_EQ(tail->text, lines_[4] + "\n" + lines_[5] + "\n");
    ASSERT_TRUE(append_chain_event(*log, input("k", 7), false));
    ASSERT_TRUE(flush_chain(*log));
    const ChainPosition durable = log->durable_position();
    EXPECT_EQ(durable.seq, 7u);
    EXPECT_EQ(durable.offset, fs::file_size(chain()));
    EXPECT_EQ(durable.hash, chain_line_hash(lines_of(read_file(chain())).back()));
  }
  // What it appended links on: a full open finds no break.
  auto full = open_event_log(chain());
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->broken_at());
  EXPECT_EQ(full->last_seq(), 7u);
  EXPECT_FALSE(full->unverified_prefix());
}

TEST_F(ChainPositionTest, APositionTheFileNoLongerFitsReadsEveryLine) {
  const auto& L = lines_;
  ChainPosition moved = at_;
  moved.offset += 1;
  ChainPosition earlier = position_after(L, 3);
  earlier.seq = 4;  // the offset of line 3 named as line 4
  struct Case {
    const char* name;
    std::vector<std::string> file;
    ChainPosition at;
    std::optional<uint64_t> broken_at;
  };
  const std::vector<Case> cases = {
      {"file cut before the position", {L[0], L[1], L[2]}, at_, std::nullopt},
      {"offset not at a line's end", L, moved, std::nullopt},
      {"the line there is not seq + 1", L, earlier, std::nullopt},
      {"the stamped line was edited", {L[0], L[1], L[2], edited(L[3]), L[4], L[5]}, at_, 5},
      {"the next line was replaced", {L[0], L[1], L[2], L[3], "#### not an event", L[5]}, at_, 5},
  };
  for (const auto& c : cases) {
    write_file(chain(), joined(c.file));
    auto log = open_event_log_at(chain(), c.at);
    ASSERT_TRUE(log) << c.name << ": " << log.error();
    EXPECT_FALSE(log->unverified_prefix()) << c.name;
    EXPECT_EQ(log->broken_at(), c.broken_at) << c.name;
    EXPECT_EQ(log->last_seq(), c.file.size() == 3 ? 3u : 6u) << c.name;
  }
}

TEST_F(ChainPositionTest, ATornLineAfterThePositionIsCut) {
  write_file(chain(), joined(lines_) + lines_[5].substr(0, 20));
  auto log = open_event_log_at(chain(), at_);
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(log->unverified_prefix());
  EXPECT_TRUE(log->torn_tail_cut());
  EXPECT_EQ(read_file(chain()), joined(lines_));
  ASSERT_TRUE(log->torn_tail_file());
  EXPECT_EQ(read_file(*log->torn_tail_file()), lines_[5].substr(0, 20));
}

TEST_F(ChainPositionTest, ThePrefixIsVerifiedApartAndABreakThereStopsReaders) {
  const auto& L = lines_;
  struct Case {
    const char* name;
    std::vector<std::string> file;
    std::optional<uint64_t> broken_at;
  };
  const std::vector<Case> cases = {
      {"intact", L, std::nullopt},
      {"second line edited", {L[0], edited(L[1]), L[2], L[3], L[4], L[5]}, 3},
      {"garbage line", {L[0], "#### not an event", L[2], L[3], L[4], L[5]}, 2},
  };
  for (const auto& c : cases) {
    write_file(chain(), joined(c.file));
    // The stamped line is line 4 as it now stands.
    const ChainPosition at = position_after(c.file, 4);
    auto found = verify_chain_prefix(chain(), at);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_EQ(*found, c.broken_at) << c.name;

    // Settled into the log, the break stops a reader as a full open's does.
    auto log = open_event_log_at(chain(), at);
    ASSERT_TRUE(log) << c.name;
    ASSERT_TRUE(log->unverified_prefix()) << c.name;
    EXPECT_FALSE(log->broken_at()) << c.name;
    log->settle_prefix(at, *found);
    EXPECT_FALSE(log->unverified_prefix()) << c.name;
    EXPECT_EQ(log->broken_at(), c.broken_at) << c.name;
  }
}

TEST_F(ChainPositionTest, AReaderFromTheFirstLineVerifiesThePrefixItself) {
  write_file(chain(), joined({lines_[0], edited(lines_[1]), lines_[2], lines_[3], lines_[4], lines_[5]}));
  auto log = open_event_log_at(chain(), at_);
  ASSERT_TRUE(log);
  auto events = read_chain_since(*log, 1);
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(events->size(), 2u);  // lines 1 and 2: the break is at 3
  EXPECT_EQ(log->broken_at(), 3u);
  EXPECT_FALSE(log->unverified_prefix());
}

// A long chain is walked in pieces at open; the breaks it reports must be
// the ones a walk line by line finds (verify_chain_prefix walks so), also
// where a break falls at, just before or just after where a piece begins,
// and when a whole piece holds no line that parses.
TEST(ChainOpenInPiecesTest, FindsTheBreaksALineByLineWalkFinds) {
  testing::TempDir tmp;
  const fs::path path = tmp.path() / "events.jsonl";
  std::vector<std::string> lines;
  {
    auto log = open_event_log(path);
    ASSERT_TRUE(log) << log.error();
    EventInput big = input("k");
    big.payload = nlohmann::json{{"pad", std::string(3000, 'x')}};
    for (int i = 0; i < 3400; ++i) ASSERT_TRUE(append_chain_event(*log, big, true));
    ASSERT_TRUE(flush_chain(*log));
    lines = lines_of(read_file(path));
  }
  const size_t n = lines.size();
  ASSERT_GT(read_file(path).size(), 8u << 20);  // three pieces: one between two others
  struct Case {
    std::string name;
    std::vector<std::string> file;
  };
  std::vector<Case> cases{{"intact", lines}};
  for (size_t third = 1; third < 3; ++third) {
    const size_t begins = n * third / 3;  // about where a piece begins
    for (size_t at : {begins - 1, begins, begins + 1}) {
      auto garbled = lines;
      garbled[at] = "#### not an event";
      cases.push_back({"garbage at line " + std::to_string(at), garbled});
    }
    auto changed = lines, dropped = lines;
    changed[begins] = edited(lines[begins]);
    dropped.erase(dropped.begin() + static_cast<long>(begins));
    cases.push_back({"edited at line " + std::to_string(begins), changed});
    cases.push_back({"dropped at line " + std::to_string(begins), dropped});
  }
  auto unreadable = lines;
  for (size_t i = n / 3 - 2; i < 2 * n / 3 + 2; ++i) unreadable[i] = "####";
  cases.push_back({"a whole piece unreadable", unreadable});
  auto first = lines;
  first[0] = edited(lines[0]);
  cases.push_back({"the first line edited", first});

  for (const auto& c : cases) {
    const std::string text = joined(c.file);
    write_file(path, text);
    auto walked = verify_chain_prefix(path, ChainPosition{0, text.size(), ""});
    ASSERT_TRUE(walked) << c.name << ": " << walked.error();
    uint64_t parsed = 0, last_seq = 0;
    for (const auto& l : c.file)
      if (auto ev = parse_event_line(l)) ++parsed, last_seq = ev->seq;
    auto log = open_event_log(path);
    ASSERT_TRUE(log) << c.name << ": " << log.error();
    EXPECT_EQ(log->broken_at(), *walked) << c.name;
    EXPECT_EQ(log->events_read(), parsed) << c.name;
    EXPECT_EQ(log->last_seq(), last_seq) << c.name;
    EXPECT_EQ(log->last_hash(), chain_line_hash(c.file.back())) << c.name;
  }
}

// A reader that names the lines it wants gets the events of those lines, as
// the same reader without a filter gives them, whichever way the log opened.
TEST_F(ChainPositionTest, FilteredReadersGiveWhatTheWholeReadersGive) {
  // Kinds in turn: graph.*, plain, user.*, es.record; the plain ones name
  // graph. in their payload, so the sieve keeps them and the caller's own
  // check drops them.
  const char* kinds[] = {"graph.node.placed", "webhook.received", "user.renamed", "es.record"};
  {
    std::filesystem::remove(chain());
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    for (int i = 0; i < 12; ++i) {
      EventInput in = input(kinds[i % 4], i);
      if (i % 4 == 1) in.payload = nlohmann::json{{"note", "\"graph. in the text"}};
      ASSERT_TRUE(append_chain_event(*log, in, true));
    }
    ASSERT_TRUE(flush_chain(*log));
  }
  const auto L = lines_of(read_file(chain()));
  const LineFilter only{{"\"graph.", "\"user."}};
  auto wanted = [](const std::vector<Event>& events) {
    std::vector<uint64_t> out;
    for (const auto& e : events)
      if (e.kind.starts_with("graph.") || e.kind.starts_with("user.")) out.push_back(e.seq);
    return out;
  };
  auto seqs = [](const std::vector<Event>& events) {
    std::vector<uint64_t> out;
    for (const auto& e : events) out.push_back(e.seq);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> file;
    std::optional<ChainPosition> opened_at;
    uint64_t anchor;
  };
  std::vector<std::string> broken = L;
  broken[8] = edited(L[8]);
  const std::vector<Case> cases = {
      {"intact, opened whole, from the start", L, std::nullopt, 0},
      {"intact, opened whole, from a stamp", L, std::nullopt, 5},
      {"intact, opened at a position", L, position_after(L, 6), 6},
      {"intact, opened at a position, read from the start", L, position_after(L, 6), 0},
      {"broken after the stamp", broken, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    write_file(chain(), joined(c.file));
    auto open = [&] { return c.opened_at ? open_event_log_at(chain(), *c.opened_at) : open_event_log(chain()); };
    std::optional<ChainTail> whole_tail;
    std::vector<Event> whole_since;
    std::vector<uint64_t> records;
    {
      auto whole_log = open();
      ASSERT_TRUE(whole_log) << c.name;
      auto t = read_chain_after(*whole_log, c.anchor);
      auto since = read_chain_since(*whole_log, c.anchor + 1);
      auto all = read_chain_since(*whole_log, 1);
      ASSERT_TRUE(t && since && all) << c.name;
      whole_tail = std::move(*t);
      whole_since = std::move(*since);
      for (const auto& e : *all)
        if (e.kind == "es.record") records.push_back(e.seq);
    }
    auto log = open();
    ASSERT_TRUE(log) << c.name;
    auto tail = read_chain_after(*log, c.anchor, only);
    auto since = read_chain_since(*log, c.anchor + 1, only);
    auto kept = read_chain_since(*log, 1, LineFilter{{"\"es.record\""}});
    ASSERT_TRUE(tail && since && kept) << c.name;
    EXPECT_EQ(wanted(tail->linked), wanted(whole_tail->linked)) << c.name;
    for (const auto& e : tail->linked) EXPECT_NE(e.kind, "es.record") << c.name << ": not kept, not parsed";
    EXPECT_EQ(tail->linked_lines, whole_tail->linked.size()) << c.name;
    EXPECT_EQ(tail->broken_at, whole_tail->broken_at) << c.name;
    EXPECT_EQ(tail->text, whole_tail->text) << c.name;
    EXPECT_EQ(tail->unlinked(), whole_tail->unlinked()) << c.name;
    EXPECT_EQ(wanted(*since), wanted(whole_since)) << c.name;
    EXPECT_EQ(seqs(*kept), records) << c.name;
  }
}

TEST_F(ChainPositionTest, VerifyingStopsWhenAsked) {
  std::atomic<bool> stop{true};
  auto found = verify_chain_prefix(chain(), at_, &stop);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace vumo::core
