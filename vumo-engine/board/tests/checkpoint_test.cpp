#include "vumo/engine/board/checkpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "board_test_support.hpp"
#include "vumo/core/private_file.hpp"

namespace vumo::engine::board {
namespace {

using testing::LogRecorder;
using testing::ScratchDir;

core::GridSnapshot small_board() {
  core::GridSnapshot s;
  core::AgentNode a;
  a.id = "a1";
  a.name = "Alpha";
  a.width = 2;
  a.height = 2;
  s.agents.push_back(a);
  s.pipes.push_back({"p1", 5, 5, core::PipeDir::Down});
  return s;
}

Chain open_chain(const std::filesystem::path& dir, int records) {
  auto log = core::open_event_log(dir / "events.jsonl");
  EXPECT_TRUE(log) << log.error();
  for (int i = 0; i < records; ++i) {
    core::EventInput in;
    in.kind = "graph.node.moved";
    in.payload = {{"verdict", "applied"}};
    EXPECT_TRUE(core::append_chain_event(*log, std::move(in), true));
  }
  return Chain(std::move(*log));
}

// Both paths (on the calling thread and through the writer) stamp the board
// with the last appended record, write it whole, then append the record.
TEST(Checkpoint, StampsWritesThenRecords) {
  for (bool threaded : {false, true}) {
    ScratchDir dir;
    LogRecorder log;
    Chain chain = open_chain(dir.path(), 3);
    EngineSnapshot snap{small_board(), dir.path() / "snapshot.toml"};
    {
      std::unique_ptr<SnapshotWriter> writer;
      if (threaded) writer = std::make_unique<SnapshotWriter>(log.fn());
      write_chain_checkpoint(chain, snap, log.fn(), writer.get());
      if (writer) writer->drain();
    }
    EXPECT_EQ(snap.board.last_seq, 3u) << threaded;
    auto text = core::read_text_file(*snap.path);
    ASSERT_TRUE(text);
    auto back = core::parse_grid_snapshot(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, snap.board);
    EXPECT_TRUE(log.has("[engine] persisted snapshot to " + snap.path->string()));
    EXPECT_EQ(chain.last_seq(), 4u);
    auto last = chain.with_log([](core::ChainLog& c) { return core::read_chain_since(c, 4); });
    ASSERT_TRUE(last && last->ok());
    ASSERT_EQ((*last)->size(), 1u);
    EXPECT_EQ((**last)[0].kind, "chain.checkpoint");
    EXPECT_EQ((**last)[0].payload, (nlohmann::json{{"last_seq", 3}, {"snapshot_path", snap.path->string()}}));
  }
}

// The writer copies each board into one whose job is done, reusing its
// memory: after every change of a sequence (the board growing, shrinking and
// changing field by field) the file holds exactly the board of that frame,
// never a field left over from the board the memory held before.
TEST(Checkpoint, ReusedBoardsHoldOnlyTheNewBoard) {
  ScratchDir dir;
  LogRecorder log;
  Chain chain = open_chain(dir.path(), 1);
  const auto agent = testing::test_agent;
  using Change = std::pair<const char*, std::function<void(core::GridSnapshot&)>>;
  const std::vector<Change> changes = {
      {"spawn many",
       [&](auto& b) {
         for (int i = 0; i < 40; ++i) b.agents.push_back(agent("n" + std::to_string(i), i * 3));
       }},
      {"move", [](auto& b) { b.agents[7].gx = 400; }},
      {"rename longer", [](auto& b) { b.agents[3].name = std::string(300, 'r'); }},
      {"rename shorter", [](auto& b) { b.agents[3].name = "r"; }},
      {"status and options",
       [](auto& b) {
         b.agents[5].last_status = "working";
         b.agents[5].doc_text = "some notes";
         b.agents[5].projects = {"p1", "p2"};
       }},
      {"options cleared",
       [](auto& b) {
         b.agents[5].doc_text.reset();
         b.agents[5].projects.clear();
       }},
      {"side tables",
       [](auto& b) {
         b.agent_models["n1"] = "model-a";
         b.node_creator["n2"] = "principal";
         b.spawned_by["n2"] = "root";
       }},
      {"wires and pipes",
       [](auto& b) {
         b.wires.push_back({"n1", "n2", std::nullopt, std::nullopt});
         b.pipes.push_back({"p1", 1, 1, core::PipeDir::Up});
       }},
      {"despawn most",
       [](auto& b) {
         b.agents.resize(2);
         b.agent_models.clear();
         b.wires.clear();
       }},
      {"trash",
       [&](auto& b) {
         core::TrashedNode t;
         t.deleted_at_epoch_ms = 5;
         t.agent = agent("gone", 1);
         b.trash.push_back(t);
       }},
      {"spawn again", [&](auto& b) { b.agents.push_back(agent("late", 9)); }},
      {"empty", [](auto& b) { b = core::GridSnapshot{}; }},
  };
  EngineSnapshot snap{small_board(), dir.path() / "snapshot.toml"};
  SnapshotWriter writer(log.fn());
  for (const auto& [name, change] : changes) {
    change(snap.board);
    write_chain_checkpoint(chain, snap, log.fn(), &writer);
    writer.drain();
    auto text = core::read_text_file(*snap.path);
    ASSERT_TRUE(text) << name;
    auto back = core::parse_grid_snapshot(*text);
    ASSERT_TRUE(back) << name << ": " << back.error();
    EXPECT_EQ(*back, snap.board) << name;
  }
  // Boards handed over faster than they are written: the newest is written
  // last, whichever older ones were passed over.
  for (size_t i = 0; i + 1 < changes.size(); ++i) {
    changes[i].second(snap.board);
    write_chain_checkpoint(chain, snap, log.fn(), &writer);
  }
  writer.drain();
  ASSERT_EQ(snap.board.agents.size(), 3u);
  auto back = core::parse_grid_snapshot(*core::read_text_file(*snap.path));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, snap.board);
}

// A log the writer's thread may call while the test reads it.
struct CountingLog {
  std::atomic<int> persisted{0};
  LogFn fn() {
    return [this](LogLevel, std::string_view line) {
      if (line.starts_with("[engine] persisted snapshot to ")) ++persisted;
    };
  }
};

core::GridSnapshot file_board(const std::filesystem::path& path) {
  auto text = core::read_text_file(path);
  if (!text) return {};
  auto back = core::parse_grid_snapshot(*text);
  return back ? *back : core::GridSnapshot{};
}

// A board changing every frame is written once per interval, and the last
// board handed over reaches the file without anyone draining, its record
// naming the stamp that board carried.
TEST(Checkpoint, WritesCoalesceAndTheLastBoardLands) {
  using namespace std::chrono;
  ScratchDir dir;
  CountingLog log;
  Chain chain = open_chain(dir.path(), 1);
  EngineSnapshot snap{small_board(), dir.path() / "snapshot.toml"};
  constexpr milliseconds kInterval{400};
  SnapshotWriter writer(log.fn(), kInterval);
  const auto began = steady_clock::now();
  constexpr int kFrames = 30;
  for (int i = 0; i < kFrames; ++i) {
    snap.board.agents[0].gx = i;
    core::EventInput in;
    in.kind = "graph.node.moved";
    ASSERT_TRUE(chain.with_log([&](core::ChainLog& c) { return core::append_chain_event(c, std::move(in), true); }));
    write_chain_checkpoint(chain, snap, log.fn(), &writer);
  }
  const auto handed_over = steady_clock::now() - began;
  const auto deadline = steady_clock::now() + seconds(20);
  while (file_board(*snap.path) != snap.board && steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(file_board(*snap.path), snap.board);
  // The first write at once, then at most one per interval begun.
  EXPECT_LE(log.persisted.load(), 2 + static_cast<int>(handed_over / kInterval)) << handed_over.count();
  writer.drain();
  auto records = chain.with_log([](core::ChainLog& c) { return core::read_chain_since(c, 1); });
  ASSERT_TRUE(records && records->ok());
  const auto& last = (**records).back();
  EXPECT_EQ(last.kind, "chain.checkpoint");
  EXPECT_EQ(last.payload["last_seq"], snap.board.last_seq);
}

// drain() and the writer's end write the pending board at once, however
// long the interval: callers that report the board persisted and the
// shutdown never wait it out.
TEST(Checkpoint, DrainAndShutdownDoNotWaitOutTheInterval) {
  ScratchDir dir;
  CountingLog log;
  Chain chain = open_chain(dir.path(), 1);
  EngineSnapshot snap{small_board(), dir.path() / "snapshot.toml"};
  {
    SnapshotWriter writer(log.fn(), std::chrono::hours(1));
    for (int gx : {10, 20}) {
      snap.board.agents[0].gx = gx;
      write_chain_checkpoint(chain, snap, log.fn(), &writer);
    }
    writer.drain();
    EXPECT_EQ(file_board(*snap.path), snap.board);
    snap.board.agents[0].gx = 30;
    write_chain_checkpoint(chain, snap, log.fn(), &writer);
  }
  EXPECT_EQ(file_board(*snap.path), snap.board);
}

// Both paths seal the board's secrets in the file and only there: the board
// in memory keeps them plain, and a later checkpoint through a reused board
// seals each once, never the sealed text again.
TEST(Checkpoint, SecretsAreSealedInTheFileOnly) {
  const auto key = std::make_shared<const core::SecretKey>(std::array<uint8_t, 32>{9});
  core::GridSnapshot board = small_board();
  board.webhook_loaders = {{"a1", "/in", std::string("hook-s3cret"), {}, core::Direction::Up, true}};
  board.http_fetch_loaders = {{"a1",
                               core::HttpMethod::Get,
                               "http://127.0.0.1/x",
                               {{"Authorization", "Bearer t0ken"}},
                               "",
                               1000,
                               core::Direction::Up,
                               false}};
  for (bool threaded : {false, true}) {
    ScratchDir dir;
    LogRecorder log;
    Chain chain = open_chain(dir.path(), 1);
    EngineSnapshot snap{board, dir.path() / "snapshot.toml", std::nullopt, key, true};
    std::unique_ptr<SnapshotWriter> writer;
    if (threaded) writer = std::make_unique<SnapshotWriter>(log.fn());
    for (int round = 0; round < 3; ++round) {
      snap.board.agents[0].gx = round;
      write_chain_checkpoint(chain, snap, log.fn(), writer.get());
      if (writer) writer->drain();
      EXPECT_FALSE(snap.reseal);
      EXPECT_EQ(snap.board.webhook_loaders, board.webhook_loaders);
      auto text = core::read_text_file(*snap.path);
      ASSERT_TRUE(text);
      EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
      EXPECT_EQ(text->find("t0ken"), std::string::npos) << *text;
      core::SecretSealing sealing{key.get()};
      auto back = core::parse_grid_snapshot(*text, &sealing);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, snap.board) << "threaded " << threaded << ", round " << round;
      EXPECT_EQ(sealing.read_plain + sealing.read_unopened, 0u);
    }
  }
}

TEST(Checkpoint, WithoutALogTheStampStays) {
  ScratchDir dir;
  LogRecorder log;
  Chain chain;
  core::GridSnapshot board = small_board();
  board.last_seq = 7;
  board.last_hash = std::string(64, 'b');
  EngineSnapshot snap{board, dir.path() / "snapshot.toml"};
  write_chain_checkpoint(chain, snap, log.fn());
  EXPECT_EQ(snap.board, board);
  auto text = core::read_text_file(*snap.path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*core::parse_grid_snapshot(*text), board);
}

TEST(Checkpoint, WriteFailureIsAnIncident) {
  ScratchDir dir;
  LogRecorder log;
  Chain chain = open_chain(dir.path(), 1);
  EngineSnapshot snap{small_board(), dir.path() / "missing-folder" / "snapshot.toml"};
  write_chain_checkpoint(chain, snap, log.fn());
  EXPECT_TRUE(log.has_containing("[engine] snapshot write failed (" + snap.path->string() + "): "));
  EXPECT_EQ(chain.last_seq(), 2u);  // the record is still appended
}

}  // namespace
}  // namespace vumo::engine::board
