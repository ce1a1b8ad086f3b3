// The frame's commit: what waits for it (answers, lines, the checkpoint),
// when it syncs, and how a failed sync or an earlier take-back turns the
// answers that claim a change into their not-saved form.

#include "vumo/engine/commands/frame_commit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "vumo/core/event_chain.hpp"
#include "vumo/core/faulty_chain_file.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::engine::commands {
namespace {

namespace fs = std::filesystem;

core::EventInput event(std::string kind) {
  core::EventInput in;
  in.kind = std::move(kind);
  in.payload = nlohmann::json::object();
  return in;
}

class FrameCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / fmt::format("vumo-frame-commit-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir_);
    world_.insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
    EngineSnapshot snap;
    snap.path = dir_ / "snapshot.toml";
    world_.insert_resource(std::move(snap));
    auto chain = open_board_chain(dir_ / "events.jsonl", std::make_unique<core::FaultyChainFile>(faults_));
    ASSERT_TRUE(chain.ok()) << chain.error();
    world_.insert_resource(std::move(*chain));
    world_.insert_resource(ClientLinks{{{PeerId{1}, {}, {}}}});
    install_frame_commit(world_);
  }
  void TearDown() override {
    world_.remove_resource<Chain>();
    fs::remove_all(dir_);
  }

  FrameCommit& frame() { return *world_.get_resource<FrameCommit>(); }
  base::HeldReplies& held() { return world_.get_resource<runtime::wires::FrameReplies>()->held; }
  Chain& chain() { return *world_.get_resource<Chain>(); }
  uint64_t durable_seq() {
    return *chain().with_log([](core::ChainLog& l) { return l.durable_seq(); });
  }
  bool dirty() {
    return *chain().with_log([](core::ChainLog& l) { return l.dirty(); });
  }
  std::vector<std::string>& outbox() { return world_.get_resource<ClientLinks>()->links[0].outbox; }
  bool logged_failure(std::string_view kind) {
    const std::string head = fmt::format("[engine] chain append failed ({})", kind);
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  }

  // One change of the frame: its event, a line, the board marked changed and
  // an answer claiming it; and an answer that claims nothing.
  std::pair<base::ReplyReceiver<int>, base::ReplyReceiver<int>> change() {
    EXPECT_TRUE(append_for_commit(world_, &chain(), frame(), event("graph.node.placed")));
    frame().board_changed = true;
    frame().lines.push_back("APPLY placed");
    auto [claim_tx, claim_rx] = base::make_reply<int>();
    auto [plain_tx, plain_rx] = base::make_reply<int>();
    held().hold(std::move(claim_tx), 200, std::optional<int>(503));
    held().hold(std::move(plain_tx), 404);
    return {std::move(claim_rx), std::move(plain_rx)};
  }

  static int answer(base::ReplyReceiver<int>& rx) {
    int v = 0;
    return rx.try_take(&v) == base::ReplyStatus::kValue ? v : -1;
  }

  std::shared_ptr<core::ChainFaults> faults_ = std::make_shared<core::ChainFaults>();
  fs::path dir_;
  ecs::World world_;
  std::vector<std::string> log_;
};

TEST_F(FrameCommitTest, AnswersLinesAndTheCheckpointWaitForTheSync) {
  auto [claim, plain] = change();
  EXPECT_EQ(durable_seq(), 0u);
  EXPECT_EQ(answer(claim), -1);
  EXPECT_EQ(answer(plain), -1);
  EXPECT_TRUE(outbox().empty());

  commit_frame(world_);
  EXPECT_EQ(durable_seq(), 1u);
  EXPECT_EQ(answer(claim), 200);
  EXPECT_EQ(answer(plain), 404);
  EXPECT_EQ(outbox(), std::vector<std::string>{"APPLY placed"});
  auto snapshot = core::load_snapshot_file(dir_ / "snapshot.toml");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->last_seq, 1u);
  // The frame is settled: a frame without changes does nothing.
  EXPECT_TRUE(held().empty());
  EXPECT_FALSE(frame().board_changed);
  commit_frame(world_);
  EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(FrameCommitTest, AFailedSyncAnswersTheClaimsNotSavedAndReportsEachKind) {
  auto [claim, plain] = change();
  {
    core::FailingChainSyncs failing(*faults_, 1);
    commit_frame(world_);
  }
  EXPECT_EQ(answer(claim), 503);
  EXPECT_EQ(answer(plain), 404);
  EXPECT_TRUE(logged_failure("graph.node.placed"));
  EXPECT_EQ(outbox(), std::vector<std::string>{"APPLY placed"});
  // The event went back with the failed sync; the next frame stands on its own.
  EXPECT_EQ(*chain().with_log([](core::ChainLog& l) { return l.last_seq(); }), 1u);  // the checkpoint's record
  auto [next, unused] = change();
  commit_frame(world_);
  EXPECT_EQ(answer(next), 200);
}

// Another call's failed sync took unsynced lines back, among them this
// frame's; the later lines reuse their seqs and the commit's own sync
// succeeds, yet nothing of the frame may be acknowledged.
TEST_F(FrameCommitTest, ATakeBackSinceTheLastCommitFailsIt) {
  auto [claim, plain] = change();
  {
    core::FailingChainSyncs failing(*faults_, 1);
    auto flushed = chain().with_log([](core::ChainLog& l) { return core::flush_chain(l); });
    ASSERT_TRUE(flushed && !*flushed);
  }
  ASSERT_TRUE(append_for_commit(world_, &chain(), frame(), event("graph.wire.created")));
  commit_frame(world_);
  EXPECT_EQ(answer(claim), 503);
  EXPECT_EQ(answer(plain), 404);
  auto [next, unused] = change();
  commit_frame(world_);
  EXPECT_EQ(answer(next), 200);
}

TEST_F(FrameCommitTest, OnlyAFrameThatWaitsForTheDiskSyncs) {
  // A line appended by a system that waits for nothing stays buffered ...
  auto appended =
      chain().with_log([](core::ChainLog& l) { return core::append_chain_event(l, event("prompt.routed"), true); });
  ASSERT_TRUE(appended && *appended);
  auto [tx, rx] = base::make_reply<int>();
  held().hold(std::move(tx), 404);
  commit_frame(world_);
  EXPECT_EQ(answer(rx), 404);
  EXPECT_TRUE(dirty());
  // ... until the periodic flush asks the next commit for a sync.
  frame().due = true;
  commit_frame(world_);
  EXPECT_FALSE(dirty());
  EXPECT_EQ(durable_seq(), 1u);
}

// Chain syncs that wait at a gate until the test opens it (at the latest
// when this goes), counted from here.
struct GatedSyncs {
  explicit GatedSyncs(core::ChainFaults& f) : faults(f), before(f.syncs()) { faults.close_gate(); }
  ~GatedSyncs() { open(); }
  void open() { faults.open_gate(); }
  bool reached(int n) { return faults.wait_for_syncs(before + n); }
  int syncs() const { return faults.syncs() - before; }
  core::ChainFaults& faults;
  const int before;
};

// The engine's way: frames that checkpoint nothing hand their batch to the
// chain's sync thread and go on.
class HandedOnCommitTest : public FrameCommitTest {
 protected:
  void SetUp() override {
    FrameCommitTest::SetUp();
    install_frame_commit(world_, CommitWait::kHandOff);
  }
  void TearDown() override {
    settle_frame_commits(world_);
    FrameCommitTest::TearDown();
  }

  // An accepted webhook's shape: an event, a line, an answer claiming it,
  // and no board change.
  base::ReplyReceiver<int> accepted(std::string line) {
    EXPECT_TRUE(append_for_commit(world_, &chain(), frame(), event("ingress.webhook.received")));
    frame().lines.push_back(std::move(line));
    auto [tx, rx] = base::make_reply<int>();
    held().hold(std::move(tx), 200, std::optional<int>(503));
    return std::move(rx);
  }
  base::ReplyReceiver<int> refused() {
    auto [tx, rx] = base::make_reply<int>();
    held().hold(std::move(tx), 404);
    return std::move(rx);
  }
  static int wait_answer(base::ReplyReceiver<int>& rx) {
    int v = 0;
    return rx.wait_for(std::chrono::seconds(10), &v) == base::ReplyStatus::kValue ? v : -1;
  }
};

TEST_F(HandedOnCommitTest, AnswersLeaveWhenTheSyncLandsAndLaterFramesShareTheNext) {
  GatedSyncs gated(*faults_);
  auto first = accepted("WEBHOOK 1");
  commit_frame(world_);  // returns while its sync waits at the gate
  ASSERT_TRUE(gated.reached(1));
  EXPECT_EQ(answer(first), -1);
  EXPECT_EQ(durable_seq(), 0u);
  EXPECT_TRUE(outbox().empty());

  // Behind it: a refusal, which claims nothing, and another acceptance.
  auto no = refused();
  commit_frame(world_);
  auto second = accepted("WEBHOOK 3");
  commit_frame(world_);
  EXPECT_EQ(answer(no), -1) << "an answer left before an earlier frame's";
  EXPECT_EQ(answer(second), -1);

  gated.open();
  EXPECT_EQ(wait_answer(first), 200);  // from the sync thread, no commit needed
  commit_frame(world_);                // settles it and hands the two frames on
  EXPECT_EQ(wait_answer(no), 404);
  EXPECT_EQ(wait_answer(second), 200);
  EXPECT_EQ(gated.syncs(), 2) << "the frames behind a sync share the next";
  settle_frame_commits(world_);
  EXPECT_EQ(durable_seq(), 2u);
  EXPECT_EQ(outbox(), (std::vector<std::string>{"WEBHOOK 1", "WEBHOOK 3"}));
}

// The frames gathered behind a sync that fails had their lines taken back
// with it: they are answered not saved too, and a later frame stands alone.
TEST_F(HandedOnCommitTest, ASyncThatFailsTakesTheFramesBehindItAlong) {
  GatedSyncs gated(*faults_);
  faults_->fail_syncs(1);
  auto first = accepted("WEBHOOK 1");
  commit_frame(world_);
  ASSERT_TRUE(gated.reached(1));
  auto second = accepted("WEBHOOK 2");
  commit_frame(world_);
  gated.open();
  EXPECT_EQ(wait_answer(first), 503);
  commit_frame(world_);
  EXPECT_EQ(wait_answer(second), 503);
  EXPECT_TRUE(logged_failure("ingress.webhook.received"));

  auto third = accepted("WEBHOOK 3");
  commit_frame(world_);
  EXPECT_EQ(wait_answer(third), 200);
  settle_frame_commits(world_);
  EXPECT_EQ(durable_seq(), 1u);  // the failed lines' seqs are reused
  auto lines = chain().with_log([](core::ChainLog& l) { return core::read_chain_since(l, 1); });
  ASSERT_TRUE(lines && *lines);
  EXPECT_EQ((*lines)->size(), 1u);
}

// A checkpoint stamps the chain's position: its frame waits for the frames
// handed on before it, and answers with them.
TEST_F(HandedOnCommitTest, ACheckpointWaitsForEverythingHandedOnBeforeIt) {
  faults_->delay_syncs(std::chrono::milliseconds(20));
  auto first = accepted("WEBHOOK 1");
  commit_frame(world_);
  auto [claim, plain] = change();
  commit_frame(world_);
  faults_->delay_syncs(std::chrono::milliseconds(0));
  EXPECT_EQ(answer(first), 200);
  EXPECT_EQ(answer(claim), 200);
  EXPECT_EQ(answer(plain), 404);
  EXPECT_EQ(durable_seq(), 2u);
  EXPECT_EQ(outbox(), (std::vector<std::string>{"WEBHOOK 1", "APPLY placed"}));
  auto snapshot = core::load_snapshot_file(dir_ / "snapshot.toml");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->last_seq, 2u);
}

// Shutdown answers what still waits: the batch in flight and the one behind it.
TEST_F(HandedOnCommitTest, SettlingAnswersEveryBatchHandedOn) {
  GatedSyncs gated(*faults_);
  auto first = accepted("WEBHOOK 1");
  commit_frame(world_);
  ASSERT_TRUE(gated.reached(1));
  auto second = accepted("WEBHOOK 2");
  commit_frame(world_);
  std::thread opener([&] { gated.open(); });
  settle_frame_commits(world_);
  opener.join();
  EXPECT_EQ(answer(first), 200);
  EXPECT_EQ(answer(second), 200);
  EXPECT_EQ(durable_seq(), 2u);
  EXPECT_EQ(outbox(), (std::vector<std::string>{"WEBHOOK 1", "WEBHOOK 2"}));
}

}  // namespace
}  // namespace vumo::engine::commands
