#include "vumo/engine/board/chain_break.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "board_test_support.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/snapshot_load.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::board {
namespace {

namespace fs = std::filesystem;
using testing::LogRecorder;
using testing::ScratchDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

// The same line with another kind: it still parses, but its hash changes.
std::string edited(const std::string& line) {
  auto j = nlohmann::ordered_json::parse(line);
  j["kind"] = "graph.node.edited";
  return j.dump();
}

// One start of the board on the scratch folder, holding the chain's lock
// until it is dropped.
struct Start {
  ecs::World world;
  LogRecorder log;

  EngineSnapshot& snap() { return *world.get_resource<EngineSnapshot>(); }
  Chain& chain() { return *world.get_resource<Chain>(); }
  std::vector<uint64_t> queued() {
    std::vector<uint64_t> out;
    for (const auto& e : world.get_resource<ReplayBacklog>()->events) out.push_back(e.seq);
    return out;
  }
  void checkpoint() { write_chain_checkpoint(chain(), snap(), log.fn()); }
};

class ChainBreakTest : public ::testing::Test {
 protected:
  ScratchDir dir;

  fs::path chain_path() const { return dir.path() / "events.jsonl"; }
  fs::path snapshot_path() const { return dir.path() / "snapshot.toml"; }

  BoardLoadEnv env() {
    BoardLoadEnv e;
    fs::path root = dir.path();
    e.resolve_data_dir = [root] { return base::Result<core::DataDir>(core::DataDir{root}); };
    return e;
  }
  std::unique_ptr<Start> start() {
    auto s = std::make_unique<Start>();
    ecs::Commands cmd(s->world);
    auto r = load_board(cmd, env(), nullptr, s->log.fn());
    EXPECT_TRUE(r) << s->log.dump();
    s->world.flush();
    return s;
  }
  // `count` applied moves; answers the lines as written.
  std::vector<std::string> write_moves(int count) {
    {
      auto log = core::open_event_log(chain_path());
      EXPECT_TRUE(log) << log.error();
      for (int i = 0; i < count; ++i) {
        core::EventInput in;
        in.kind = "graph.node.moved";
        in.payload = {{"verdict", "applied"}, {"n", i}};
        EXPECT_TRUE(core::append_chain_event(*log, std::move(in), false));
      }
    }
    return chain_lines();
  }
  std::vector<std::string> chain_lines() { return lines_of(*core::read_text_file(chain_path())); }
  void write_lines(const std::vector<std::string>& lines) {
    std::ofstream(chain_path(), std::ios::binary | std::ios::trunc) << joined(lines);
  }
  // A snapshot stamped with the chain line at `seq`.
  void stamp_snapshot(const std::vector<std::string>& lines, uint64_t seq) {
    core::GridSnapshot s;
    core::AgentNode a;
    a.id = "a1";
    a.name = "a1";
    a.width = 1;
    a.height = 1;
    s.agents.push_back(a);
    s.last_seq = seq;
    s.last_hash = core::chain_line_hash(lines[seq - 1]);
    ASSERT_TRUE(core::save_snapshot_file(snapshot_path(), s));
  }
  std::vector<std::string> files_named(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Where the links stop decides what is replayed and what is kept aside; a
// break the snapshot already covers hides nothing after the stamp.
TEST_F(ChainBreakTest, WhatIsReplayedAndWhatIsKeptByBreakPosition) {
  struct Case {
    const char* name;
    std::optional<uint64_t> stamp;  // none: no snapshot
    size_t edited_line;             // 1-based; its successor's link breaks
    std::vector<uint64_t> queued;
    std::optional<std::pair<uint64_t, uint64_t>> unapplied;
  };
  const std::vector<Case> cases = {
      {"no snapshot, break in the middle", std::nullopt, 2, {1, 2}, std::pair<uint64_t, uint64_t>{3, 6}},
      {"no snapshot, break at the head", std::nullopt, 5, {1, 2, 3, 4, 5}, std::pair<uint64_t, uint64_t>{6, 6}},
      {"break before the stamp", 4, 2, {5, 6}, std::nullopt},
      {"break after the stamp", 2, 3, {3}, std::pair<uint64_t, uint64_t>{4, 6}},
      {"break at the head after the stamp", 2, 5, {3, 4, 5}, std::pair<uint64_t, uint64_t>{6, 6}},
      {"stamped line edited", 3, 3, {}, std::pair<uint64_t, uint64_t>{4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    auto lines = write_moves(6);
    if (c.stamp) stamp_snapshot(lines, *c.stamp);
    auto tampered = lines;
    tampered[c.edited_line - 1] = edited(lines[c.edited_line - 1]);
    write_lines(tampered);

    auto s = start();
    EXPECT_EQ(s->queued(), c.queued) << s->log.dump();
    const auto& board = s->snap().board;
    if (!c.unapplied) {
      EXPECT_FALSE(board.unapplied_from);
      EXPECT_FALSE(board.kept_base);
      EXPECT_TRUE(files_named("events.jsonl.unapplied").empty());
      continue;
    }
    const auto [from, to] = *c.unapplied;
    EXPECT_EQ(board.unapplied_from, from);
    EXPECT_EQ(board.unapplied_to, to);
    const std::string copy = fmt::format("events.jsonl.unapplied-{}-{}", from, to);
    EXPECT_EQ(board.unapplied_copy, (dir.path() / copy).string());
    EXPECT_EQ(*core::read_text_file(dir.path() / copy), joined(tampered, from - 1));
    const uint64_t base_seq = c.stamp.value_or(0);
    const std::string base = fmt::format("snapshot.toml.before-break-{}", base_seq);
    EXPECT_EQ(board.kept_base, base);
    EXPECT_EQ(board.kept_base_seq, base_seq);
    auto kept = core::parse_grid_snapshot(*core::read_text_file(dir.path() / base));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->last_seq, base_seq);
    EXPECT_EQ(kept->agents.size(), c.stamp ? 1u : 0u);
    EXPECT_FALSE(kept->unapplied_from);
    EXPECT_TRUE(s->log.has(fmt::format(
        "[engine] chain records {}..{} lie past a break and were NOT applied: lines kept at {}; board from before "
        "them kept at {}; once the chain verifies again, a restart replays them from that board",
        from, to, (dir.path() / copy).string(), (dir.path() / base).string())))
        << s->log.dump();
  }
}

// The whole cycle on one folder: broken start, checkpoint, still broken,
// repaired, and the plain snapshot after it.
TEST_F(ChainBreakTest, RepairedChainReplaysFromTheKeptBoardOnce) {
  const auto lines = write_moves(5);
  auto tampered = lines;
  tampered[1] = edited(lines[1]);
  write_lines(tampered);
  const fs::path base = dir.path() / "snapshot.toml.before-break-0";
  const fs::path copy = dir.path() / "events.jsonl.unapplied-3-5";

  {  // Break at 3: records 1 and 2 replay, 3..5 are kept aside.
    auto s = start();
    EXPECT_EQ(s->queued(), (std::vector<uint64_t>{1, 2}));
    s->checkpoint();
    auto on_disk = core::load_snapshot_file(snapshot_path());
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->last_seq, 5u);  // the head, as every checkpoint stamps it
    EXPECT_EQ(on_disk->kept_base, base.filename().string());
    EXPECT_EQ(on_disk->unapplied_from, 3u);
    EXPECT_EQ(on_disk->unapplied_copy, copy.string());
  }
  {  // Still broken: the snapshot loads as it is and the keys stay.
    auto s = start();
    EXPECT_TRUE(
        s->log.has(fmt::format("[engine] chain records 3..5 are still unapplied (the chain still breaks at "
                               "seq 3): lines kept at {}; board from before them kept at {}",
                               copy.string(), base.string())))
        << s->log.dump();
    EXPECT_TRUE(s->queued().empty());
    EXPECT_EQ(s->snap().board.unapplied_from, 3u);
    EXPECT_EQ(s->snap().retired_base, std::nullopt);
    s->checkpoint();
    EXPECT_EQ(core::load_snapshot_file(snapshot_path())->kept_base, base.filename().string());
  }
  EXPECT_EQ(files_named("events.jsonl.unapplied"), std::vector<std::string>{copy.filename().string()});
  EXPECT_EQ(files_named("snapshot.toml.before-break"), std::vector<std::string>{base.filename().string()});

  // The original line back: the kept (empty) board loads and every applied
  // record after its stamp is queued once; the two checkpoint records are not.
  auto repaired = chain_lines();
  repaired[1] = lines[1];
  write_lines(repaired);
  {
    auto s = start();
    EXPECT_TRUE(
        s->log.has(fmt::format("[engine] chain verifies again after seq 0: loading the board kept at {} and "
                               "replaying every record after it once (records 3..5 had been left out)",
                               base.string())))
        << s->log.dump();
    EXPECT_TRUE(s->log.has("[engine] loaded snapshot: 0 agents, 0 pipes, 0 wires"));
    EXPECT_EQ(s->queued(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(s->snap().board.unapplied_from);
    EXPECT_EQ(s->snap().retired_base, base);
    s->checkpoint();
    EXPECT_TRUE(
        s->log.has(fmt::format("[engine] removed {}: the snapshot holds the replayed board now", base.string())));
  }
  EXPECT_FALSE(fs::exists(base));
  auto plain = core::load_snapshot_file(snapshot_path());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->kept_base);
  EXPECT_FALSE(plain->unapplied_from);
  {
    auto s = start();
    EXPECT_TRUE(s->queued().empty());
    EXPECT_FALSE(s->log.has_containing("unapplied")) << s->log.dump();
  }
}

// A start that meets the same break again before any checkpoint recorded it
// reuses the files it kept the first time.
TEST_F(ChainBreakTest, SameBreakAgainCopiesNothingNew) {
  auto lines = write_moves(4);
  lines[0] = edited(lines[0]);
  write_lines(lines);
  for (int i = 0; i < 2; ++i) {
    auto s = start();
    EXPECT_EQ(s->snap().board.unapplied_from, 2u);
  }
  EXPECT_EQ(files_named("events.jsonl.unapplied"), std::vector<std::string>{"events.jsonl.unapplied-2-4"});
  EXPECT_EQ(files_named("snapshot.toml.before-break"), std::vector<std::string>{"snapshot.toml.before-break-0"});
}

// A kept board that cannot be used leaves the snapshot in charge and says why.
TEST_F(ChainBreakTest, UnusableKeptBoardKeepsTheSnapshot) {
  const auto lines = write_moves(3);
  struct Case {
    const char* name;
    std::optional<std::string> kept_base;
    std::function<void(const fs::path&)> prepare;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"no kept board", std::nullopt, [](const fs::path&) {}, "no board was kept from before them"},
      {"missing file", std::string("snapshot.toml.before-break-0"), [](const fs::path&) {},
       "cannot read {}: No such file or directory"},
      {"not a file name", std::string("../elsewhere"), [](const fs::path&) {},
       "kept board name \"../elsewhere\" is not a file name"},
      {"unparsable", std::string("snapshot.toml.before-break-0"),
       [](const fs::path& p) { std::ofstream(p) << "agents = [ broken"; }, "cannot parse {}: "},
      {"other stamp", std::string("snapshot.toml.before-break-0"),
       [](const fs::path& p) { std::ofstream(p) << "agents = []\nlast_seq = 2\n"; }, "{} holds seq 2, not 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "snapshot.toml.before-break-0";
    fs::remove(file);
    c.prepare(file);
    core::GridSnapshot s;
    core::AgentNode a;
    a.id = "current";
    s.agents.push_back(a);
    s.last_seq = 3;
    s.last_hash = core::chain_line_hash(lines[2]);
    s.kept_base = c.kept_base;
    s.kept_base_seq = 0;
    s.unapplied_from = 2;
    s.unapplied_to = 3;
    ASSERT_TRUE(core::save_snapshot_file(snapshot_path(), s));
    auto st = start();
    const std::string why = fmt::format(fmt::runtime(c.why), file.string());
    EXPECT_TRUE(st->log.has_containing("[engine] chain records 2..3 are still unapplied (" + why)) << st->log.dump();
    EXPECT_EQ(st->snap().board.agents.size(), 1u);
    EXPECT_EQ(st->snap().board.unapplied_from, 2u);
    EXPECT_EQ(st->snap().retired_base, std::nullopt);
  }
}

// Through the snapshot writer thread the kept board goes only after the
// snapshot without the keys is written.
TEST_F(ChainBreakTest, WriterThreadRetiresTheKeptBoardAfterWriting) {
  auto log_file = core::open_event_log(chain_path());
  ASSERT_TRUE(log_file);
  Chain chain(std::move(*log_file));
  const fs::path kept = dir.path() / "snapshot.toml.before-break-0";
  ASSERT_TRUE(core::write_private_file(kept, "agents = []\n"));
  LogRecorder log;
  EngineSnapshot snap{core::GridSnapshot{}, snapshot_path()};
  snap.retired_base = kept;
  snap.board.unapplied_from = 1;  // still carrying the keys: nothing goes
  {
    SnapshotWriter writer(log.fn());
    write_chain_checkpoint(chain, snap, log.fn(), &writer);
    writer.drain();
    EXPECT_TRUE(fs::exists(kept));
    snap.board.unapplied_from.reset();
    write_chain_checkpoint(chain, snap, log.fn(), &writer);
    writer.drain();
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(core::load_snapshot_file(snapshot_path()));
}

}  // namespace
}  // namespace vumo::engine::board
