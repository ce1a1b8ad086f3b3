// Reading a chain on from a mark: the lines after it, wherever they wait
// (buffer, written file, synced file), exactly as the full reader gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/core/event_chain.hpp"

namespace fs = std::filesystem;

namespace vumo::core {
namespace {

EventInput filler(int n, size_t pad = 0) {
  EventInput in;
  in.kind = "k";
  in.payload = nlohmann::json{{"n", n}, {"pad", std::string(pad, 'x')}};
  return in;
}

std::vector<uint64_t> seqs_of(const std::vector<Event>& events) {
  std::vector<uint64_t> out;
  for (const auto& e : events) out.push_back(e.seq);
  return out;
}

class ChainMarkTest : public ::testing::Test {
 protected:
  fs::path chain() const { return tmp_.path() / "events.jsonl"; }
  testing::TempDir tmp_;
};

TEST_F(ChainMarkTest, ReadsTheLinesAfterTheMarkWhereverTheyWait) {
  struct Case {
    const char* name;
    int before;      // lines before the mark
    int after;       // lines after it
    size_t pad;      // payload padding: large lines overflow the buffer to the file
    bool flush_mid;  // flush between the mark and the appends after it
    // Lines given as payload text (written on the log's own thread), before
    // the mark and after it: a mark taken while they are being written is
    // placed once they are.
    bool text_before = false;
    bool text_after = false;
  };
  const Case cases[] = {
      {"all after the mark still buffered", 3, 4, 0, false},
      {"empty chain, then buffered lines", 0, 2, 0, false},
      {"lines written out by a full buffer", 2, 6, 3000, false},
      {"mark inside the file, lines after it in file and buffer", 5, 5, 1500, true},
      {"nothing after the mark", 4, 0, 0, false},
      {"marked while text lines are written, text lines after", 40, 30, 0, false, true, true},
      {"marked while text lines are written, tree lines after", 40, 5, 0, false, true, false},
      {"marked while text lines are written, nothing after", 40, 0, 0, false, true, false},
      {"marked while text lines are written, flushed, text after", 40, 30, 0, true, true, true},
      {"tree lines, then text lines after the mark", 3, 40, 0, false, false, true},
      // Fewer than a handful: the marked line is written by the taker, after
      // whatever the thread wrote.
      {"marked while a few text lines wait, a few after", 10, 3, 0, false, true, true},
      {"marked while text lines are written, a few text after", 40, 5, 0, false, true, true},
  };
  auto append = [](ChainLog& log, int n, size_t pad, bool text) {
    EventInput in = filler(n, pad);
    if (!text) return append_chain_event(log, std::move(in), true).ok();
    const std::string payload = in.payload.dump();
    return append_chain_event_text(log, std::move(in), payload, true).ok();
  };
  for (const auto& c : cases) {
    fs::remove(chain());
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << log.error();
    for (int i = 0; i < c.before; ++i) {
      ASSERT_TRUE(append(*log, i, c.pad, c.text_before));
    }
    const ChainMark mark = chain_mark(*log);
    EXPECT_EQ(mark.next_seq, static_cast<uint64_t>(c.before) + 1) << c.name;
    if (c.flush_mid) {
      ASSERT_TRUE(flush_chain(*log));
    }
    for (int i = 0; i < c.after; ++i) {
      ASSERT_TRUE(append(*log, 100 + i, c.pad, c.text_after));
    }
    const uint64_t durable = log->durable_seq();

    auto tail = read_chain_from_mark(*log, mark);
    ASSERT_TRUE(tail) << c.name << ": " << tail.error();
    // Reading on never forces the buffered lines out to disk.
    EXPECT_EQ(log->durable_seq(), durable) << c.name;
    auto full = read_chain_since(*log, mark.next_seq);
    ASSERT_TRUE(full);
    ASSERT_EQ(tail->size(), static_cast<size_t>(c.after)) << c.name;
    EXPECT_EQ(*tail, *full) << c.name;
    for (int i = 0; i < c.after; ++i) EXPECT_EQ((*tail)[i].payload["n"], 100 + i) << c.name;
    // After the full reader's flush the same mark still reads the same lines.
    auto again = read_chain_from_mark(*log, mark);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *full) << c.name;
  }
}

// A mark that no longer names the start of a line (the lines it named were
// taken back and others written) is read as the full reader reads.
TEST_F(ChainMarkTest, AMarkThatNoLongerFitsFallsBackToTheFullReader) {
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(append_chain_event(*log, filler(i), i % 2 == 0));
  }
  const ChainMark real = chain_mark(*log);
  ASSERT_TRUE(append_chain_event(*log, filler(9), true));
  struct Case {
    const char* name;
    ChainMark mark;
    std::vector<uint64_t> seqs;
  };
  const Case cases[] = {
      {"offset past the end", {3, real.offset + 1000}, {3, 4, 5}},
      {"offset inside a line", {2, real.offset - 7}, {2, 3, 4, 5}},
      {"seq not the one at the offset", {2, real.offset}, {2, 3, 4, 5}},
      {"the real mark", real, {5}},
  };
  for (const auto& c : cases) {
    auto got = read_chain_from_mark(*log, c.mark);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(seqs_of(*got), c.seqs) << c.name;
  }
}

// Lines at or after a break in the hash links are not read, as by the full
// reader.
TEST_F(ChainMarkTest, StopsAtTheBreakLikeTheFullReader) {
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(append_chain_event(*log, filler(i), false));
    }
  }
  {  // the last line loses its link
    std::ifstream in(chain(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t last = text.rfind('\n', text.size() - 2) + 1;
    const size_t hash_at = text.find("\"prev_hash\":\"", last) + 13;
    text[hash_at] = text[hash_at] == 'a' ? 'b' : 'a';
    std::ofstream(chain(), std::ios::binary | std::ios::trunc) << text;
  }
  auto log = open_event_log(chain());
  ASSERT_TRUE(log);
  ASSERT_EQ(log->broken_at(), 3u);
  const ChainMark mark = chain_mark(*log);
  ASSERT_TRUE(append_chain_event(*log, filler(7), true));
  auto tail = read_chain_from_mark(*log, mark);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->empty());
  auto full = read_chain_since(*log, mark.next_seq);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->empty());
}

// The durable mark stays where the last sync left it while lines wait, on
// an opened chain as on one that was flushed, and a read from it gives the
// lines after the synced ones, also after a reopen.
TEST_F(ChainMarkTest, TheDurableMarkNamesTheLinesAfterTheLastSync) {
  {
    auto log = open_event_log(chain());
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->durable_mark().next_seq, 1u);
    EXPECT_EQ(log->durable_mark().offset, 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_chain_event(*log, filler(i), true));
    EXPECT_EQ(log->durable_mark().next_seq, 1u);  // nothing synced yet
    ASSERT_TRUE(flush_chain(*log));
    EXPECT_EQ(log->durable_mark().next_seq, 4u);
    EXPECT_EQ(log->durable_mark().offset, fs::file_size(chain()));
    const ChainMark synced = log->durable_mark();
    for (int i = 3; i < 5; ++i) ASSERT_TRUE(append_chain_event(*log, filler(i, 3000), true));
    EXPECT_EQ(log->durable_mark().next_seq, synced.next_seq);
    auto tail = read_chain_from_mark(*log, synced);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(seqs_of(*tail), (std::vector<uint64_t>{4, 5}));
    ASSERT_TRUE(flush_chain(*log));
  }
  auto log = open_event_log(chain());
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->durable_mark().next_seq, 6u);  // the file as opened is synced
  EXPECT_EQ(log->durable_mark().offset, fs::file_size(chain()));
  auto all = read_chain_from_mark(*log, ChainMark{});  // the start of the chain: a mark made before any sync
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(seqs_of(*all), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace vumo::core
