// Opening the world fold from a saved state: the state opened from a state
// saved at some seq plus the chain's lines after it is the state folded from
// the first line, on recorded chains journaled again through the engine; a
// saved state that cannot stand for the chain is refused with its reason;
// the saved text reads back as written and is refused when damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "es_golden_folder.hpp"
#include "es_test_util.hpp"
#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/core/es/es_advance.hpp"
#include "vumo/core/es/es_engine.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/core/es/saved_fold.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::core::es {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<ChainLink> link_of(const fs::path& chain) {
  auto log = open_event_log(chain);
  EXPECT_TRUE(log.ok()) << log.error();
  return make_chain_link(std::move(*log));
}

// A chain journaled by a live engine, with the state it saved (as text) at
// each of its checkpoints.
struct Journaled {
  vumo::testing::TempDir dir;
  fs::path chain = dir.path() / "events.jsonl";
  std::vector<std::string> saved;
};

// What an opening of a copy of the chain gives.
struct Opening {
  Folded folded;
  uint64_t clock = 0;
  FoldOpening how;
  std::string chain_after;
};

Opening open_copy(const Journaled& j, std::optional<std::string> saved_text) {
  vumo::testing::TempDir tmp;
  const fs::path copy = tmp.path() / "events.jsonl";
  fs::copy_file(j.chain, copy);
  Opening out;
  {
    std::optional<SavedFold> saved;
    if (saved_text) {
      auto decoded = decode_saved_fold(*saved_text);
      EXPECT_TRUE(decoded.ok()) << decoded.error();
      if (decoded.ok()) saved = std::move(*decoded);
    }
    auto opened = open_world_fold_from(link_of(copy), std::move(saved), base::Log::discard());
    EXPECT_TRUE(opened.ok()) << display_es_error(opened.error());
    if (!opened.ok()) return out;
    out.folded = opened->engine.folded();
    out.clock = es_engine_now_ms(opened->engine);
    out.how = opened->opening;
  }
  out.chain_after = *vumo::testing::read_text_file(copy);
  return out;
}

// The chain's lines without their ids and times, which every writer picks afresh.
std::vector<std::string> shapes(const std::string& chain) {
  std::vector<std::string> out;
  std::istringstream in(chain);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    out.push_back(j["kind"].get<std::string>() + " " + j["payload"].dump());
  }
  return out;
}

// Every saved state of `j`, and the one the engine would write at the end,
// opens to what the fold from the first line gives, and appends the same
// lines at opening.
void expect_saved_opens_as_full(const Journaled& j) {
  ASSERT_FALSE(j.saved.empty());
  const Opening full = open_copy(j, std::nullopt);
  EXPECT_FALSE(full.how.from_seq.has_value());
  for (const std::string& text : j.saved) {
    const Opening from = open_copy(j, text);
    const uint64_t seq = decode_saved_fold(text)->seq;
    ASSERT_EQ(from.how.from_seq, std::optional<uint64_t>(seq)) << from.how.refused.value_or("");
    EXPECT_LE(from.how.records_folded, full.how.records_folded);
    EXPECT_TRUE(from.folded == full.folded) << "saved at seq " << seq << ":\n"
                                            << folded_to_json_value(from.folded)->dump() << "\n"
                                            << folded_to_json_value(full.folded)->dump();
    EXPECT_EQ(from.clock, full.clock) << "saved at seq " << seq;
    EXPECT_EQ(shapes(from.chain_after), shapes(full.chain_after)) << "saved at seq " << seq;
  }
}

void checkpoint(EsEngine& engine, Journaled& j) {
  auto saved = save_fold(engine);
  ASSERT_TRUE(saved.has_value());
  auto text = encode_saved_fold(*saved);
  ASSERT_TRUE(text.ok()) << text.error();
  j.saved.push_back(std::move(*text));
}

// A recorded chain journaled again: its "es.record" lines through the
// engine's append (those it refuses are left out), every other line as it
// was; a checkpoint after every `every` lines.
void journal_recorded(const fs::path& recorded, Journaled& j, size_t every) {
  std::vector<Event> events;
  {
    vumo::testing::TempDir tmp;
    fs::copy_file(recorded, tmp.path() / "c.jsonl");
    auto log = open_event_log(tmp.path() / "c.jsonl");
    ASSERT_TRUE(log.ok()) << log.error();
    auto read = read_chain_since(*log, 1);
    ASSERT_TRUE(read.ok()) << read.error();
    events = std::move(*read);
  }
  auto opened = open_world_fold(link_of(j.chain), base::Log::discard());
  ASSERT_TRUE(opened.ok());
  EsEngine& engine = *opened;
  size_t n = 0;
  for (const Event& e : events) {
    if (e.kind == kEsRecordKind) {
      auto record = deserialize_es_record(e.payload);
      if (!record.ok()) break;  // where the recorded chain stops reading
      auto held = engine.borrow_mut();
      (void)append_es_record(engine, *record);
    } else {
      EventInput in;
      in.event_class = e.event_class;
      in.kind = e.kind;
      in.payload = e.payload;
      ChainGuard held = engine.chain().lock();
      ASSERT_TRUE(engine.chain().append_deferred(held, std::move(in)).ok());
    }
    if (++n % every == 0) checkpoint(engine, j);
  }
  checkpoint(engine, j);
}

TEST(EsSavedFold, RecordedChainsOpenFromEverySavedStateAsFromTheFirstLine) {
  const auto golden = es_test::golden_folder();
  ASSERT_FALSE(golden.chains.empty());
  for (const fs::path& recorded : golden.chains) {
    for (size_t every : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE(recorded.filename().string() + " every " + std::to_string(every));
      Journaled j;
      journal_recorded(recorded, j, every);
      expect_saved_opens_as_full(j);
    }
  }
}

void work_the_board(EsEngine& engine, Journaled& j);

// Loops firing onto belts, leases taken and settled, packages carried into
// a chest and out again, a belt deleted with packages dropping to the floor:
// the kinds of state a board's engine keeps, leases left open at the end.
TEST(EsSavedFold, AWorkingBoardOpensFromEverySavedStateAsFromTheFirstLine) {
  Journaled j;
  {
    auto opened = open_world_fold(link_of(j.chain), base::Log::discard());
    ASSERT_TRUE(opened.ok());
    work_the_board(*opened, j);
  }
  expect_saved_opens_as_full(j);
}

void work_the_board(EsEngine& engine, Journaled& j) {
  set_loop_emission_flag(engine, true);
  for (int round = 0; round < 6; ++round) {
    const std::string n = std::to_string(round);
    ASSERT_TRUE(fire_loop(engine, "loop-a", "belt-a", 1000, 8, "tick " + n).ok());
    ASSERT_TRUE(fire_loop(engine, "loop-b", "belt-b", 1000, 8, "tock " + n).ok());
    ASSERT_TRUE(es_engine_advance(engine, 250).ok());
    ASSERT_TRUE(loader_take(engine, "loader-" + n, "belt-a").ok());
    if (round % 2 == 0) {
      ASSERT_TRUE(loader_place(engine, "loader-" + n, "chest-1", "chest").ok());
    }
    if (round == 3) {
      ASSERT_TRUE(chest_unload(engine, "chest-1", "unloader").ok());
    }
    if (round == 4) {
      ASSERT_TRUE(delete_belt(engine, "belt-b", {GridCell{1, 1}, GridCell{2, 1}}).ok());
    }
    checkpoint(engine, j);
  }
}

// A chain file with ES lines and others, and a state saved in the middle.
struct Midway {
  Journaled j;
  std::string saved_text;
  uint64_t saved_seq = 0;
  std::string end_text;  // saved at the last line

  Midway() {
    auto opened = open_world_fold(link_of(j.chain), base::Log::discard());
    EXPECT_TRUE(opened.ok());
    set_loop_emission_flag(*opened, true);
    for (int i = 0; i < 4; ++i) (void)fire_loop(*opened, "loop", "belt", 1000, 8, "x");
    saved_text = *encode_saved_fold(*save_fold(*opened));
    saved_seq = decode_saved_fold(saved_text)->seq;
    for (int i = 0; i < 4; ++i) (void)fire_loop(*opened, "loop", "belt", 1000, 8, "y");
    end_text = *encode_saved_fold(*save_fold(*opened));
  }

  // Replaces the first `from` at or after line `n` (1-based) of the chain.
  void edit_line(size_t n, const std::string& from, const std::string& to) {
    std::string text = *vumo::testing::read_text_file(j.chain);
    size_t at = 0;
    for (size_t i = 1; i < n; ++i) at = text.find('\n', at) + 1;
    at = text.find(from, at);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::ofstream(j.chain, std::ios::binary | std::ios::trunc) << text;
  }
};

TEST(EsSavedFold, ABreakAfterTheSavedSeqStopsTheTailAsItStopsTheWholeFold) {
  Midway m;
  m.edit_line(m.saved_seq + 1, "\"y\"", "\"z\"");  // the chain breaks at the line after that
  const Opening full = open_copy(m.j, std::nullopt);
  const Opening from = open_copy(m.j, m.saved_text);
  ASSERT_EQ(from.how.from_seq, std::optional<uint64_t>(m.saved_seq)) << from.how.refused.value_or("");
  EXPECT_EQ(from.how.records_folded, 1u);
  EXPECT_TRUE(from.folded == full.folded);
  EXPECT_EQ(from.folded.belts.at("belt").entries.size(), 5u);
  EXPECT_EQ(from.chain_after, full.chain_after) << "nothing appended after a break";
}

TEST(EsSavedFold, ASavedStateThatCannotStandForTheChainIsRefusedWithItsReason) {
  struct Case {
    std::string name;
    std::function<void(Midway&, SavedFold&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"another hash", [](Midway&, SavedFold& s) { s.hash[0] = s.hash[0] == 'a' ? 'b' : 'a'; },
       "do not follow the line it was saved at"},
      {"a line the chain does not have", [](Midway&, SavedFold& s) { s.seq += 100; }, "the chain has no line at seq"},
      {"the last line with another hash",
       [](Midway& m, SavedFold& s) {
         s = *decode_saved_fold(m.end_text);
         s.hash[0] = s.hash[0] == 'a' ? 'b' : 'a';
       },
       "has another hash"},
      {"a break before it", [](Midway& m, SavedFold&) { m.edit_line(2, "\"x\"", "\"w\""); },
       "the chain breaks at seq 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Midway m;
    SavedFold saved = *decode_saved_fold(m.saved_text);
    c.change(m, saved);
    const Opening full = open_copy(m.j, std::nullopt);
    const Opening from = open_copy(m.j, *encode_saved_fold(saved));
    EXPECT_FALSE(from.how.from_seq.has_value());
    ASSERT_TRUE(from.how.refused.has_value());
    EXPECT_NE(from.how.refused->find(c.reason), std::string::npos) << *from.how.refused;
    EXPECT_TRUE(from.folded == full.folded) << "folded from the first line instead";
    EXPECT_EQ(from.how.records_folded, full.how.records_folded);
  }
}

TEST(EsSavedFold, TheTextReadsBackAsWrittenEveryMemberIncluded) {
  Midway m;
  SavedFold saved = *decode_saved_fold(m.end_text);
  saved.folded.leases_folded["belt"] = 7;
  saved.folded.max_trace_ts_ms = 123456;
  saved.folded.stamp = 99;
  for (uint32_t seed : {1u, 2u, 3u}) {
    es_test::Filler filler(seed);
    filler.fill(saved.folded.floor);
    filler.fill(saved.folded.tombstones);
    const std::string text = *encode_saved_fold(saved);
    auto back = decode_saved_fold(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(*back == saved) << "seed " << seed;
  }
}

TEST(EsSavedFold, AnotherFormatOrADamagedTextIsRefusedWithItsReason) {
  Midway m;
  const std::string good = m.end_text;
  const size_t cut = good.find('\n');
  const std::string head = good.substr(0, cut);
  const std::string body = good.substr(cut + 1);
  std::string flipped = body;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == '1' ? '2' : '1';
  std::string older = good;
  older.replace(older.find("\"format\":1"), 10, "\"format\":0");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is cut short"},
      {head, "it is cut short"},
      {"not json\n" + body, "its head is not JSON"},
      {"[1,2]\n" + body, "its head names no format"},
      {older, "format 0, this engine reads format 1"},
      {head + "\n" + flipped, "its body does not match its digest"},
      {head + "\n" + body.substr(0, body.size() / 2), "its body does not match its digest"},
  };
  for (const auto& [text, reason] : cases) {
    auto read = decode_saved_fold(text);
    ASSERT_FALSE(read.ok()) << reason;
    EXPECT_EQ(read.error(), reason);
  }
  EXPECT_TRUE(decode_saved_fold(good).ok());
}

TEST(EsSavedFold, IsKeptBesideTheSnapshot) {
  EXPECT_EQ(saved_fold_path("/data/board/snapshot.toml"), fs::path("/data/board/snapshot.es_fold.json"));
}

}  // namespace
}  // namespace vumo::core::es
