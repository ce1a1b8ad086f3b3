#include "vumo/engine/board/checkpoint.hpp"

#include <gtest/gtest.h>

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
