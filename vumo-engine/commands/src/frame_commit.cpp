#include "vumo/engine/commands/frame_commit.hpp"

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::engine::commands {

namespace {

bool waits_for_sync(const FrameCommit& frame, const runtime::wires::FrameReplies* replies) {
  return frame.due || frame.board_changed || !frame.events.kinds.empty() || (replies && replies->held.claims() > 0);
}

void report_lost(const ecs::World& w, const CommitBatch& batch, const std::string& error) {
  const LogFn log = board::board_log_fn(w);
  for (const auto& kind : batch.kinds) board::report_persist_failure("chain append", kind, std::nullopt, error, log);
}

// The frame's answers, lines and appended kinds join the batch for the next
// sync.
void join_waiting(CommitBatch& waiting, FrameCommit& frame, runtime::wires::FrameReplies* replies, bool needs_sync) {
  if (replies) waiting.held.append(std::move(replies->held));
  for (auto& line : frame.lines) waiting.lines.push_back(std::move(line));
  for (auto& kind : frame.events.kinds) waiting.kinds.push_back(std::move(kind));
  waiting.needs_sync = waiting.needs_sync || needs_sync;
  waiting.failed = waiting.failed || frame.events.failed;
}

// Another call's failed sync since the last look may have taken the waiting
// lines back, and later lines reuse their seqs: only the count tells.
void note_take_backs(core::ChainLog& log, FrameCommit& frame, CommitBatch& waiting) {
  if (log.take_backs() == frame.take_backs_seen) return;
  frame.take_backs_seen = log.take_backs();
  if (!waiting.empty()) waiting.lost = true;
}

void answer_now(CommitBatch& batch, bool saved, std::vector<std::string>& out) {
  batch.held.release(saved);
  for (auto& line : batch.lines) out.push_back(std::move(line));
}

// Settles the batch in flight with the chain: once it has landed, or after
// waiting for it. Its answers went out when it landed; its lines go now.
void settle_flight(const ecs::World& w, board::Chain* chain, FrameCommit& frame, CommitQueue& queue, bool wait,
                   std::vector<std::string>& out) {
  auto& flight = queue.flying;
  if (!flight || (!wait && !flight->landed.load(std::memory_order_acquire))) return;
  std::optional<std::string> error;
  if (chain) {
    chain->with_log([&](core::ChainLog& log) {
      if (auto finished = core::finish_flush(log); !finished) error = finished.error();
      note_take_backs(log, frame, queue.waiting);
      return 0;
    });
  }
  // A flight begun before a fork never lands here: its lines are not known
  // to be on disk.
  if (!flight->landed.load(std::memory_order_acquire)) flight->batch.held.release(false);
  if (!flight->durable && !flight->batch.lost)
    report_lost(w, flight->batch, error.value_or("the chain's sync did not land"));
  for (auto& line : flight->batch.lines) out.push_back(std::move(line));
  flight.reset();
}

// Hands the waiting batch to the chain's sync thread, or answers it at once
// when it needs no sync (or there is no chain to sync).
void launch_waiting(const ecs::World& w, board::Chain* chain, FrameCommit& frame, CommitQueue& queue,
                    std::vector<std::string>& out) {
  CommitBatch batch = std::move(queue.waiting);
  queue.waiting = CommitBatch{};
  if (batch.empty()) return;
  if (!batch.needs_sync || !chain || !chain->journaled()) {
    answer_now(batch, !batch.failed, out);
    return;
  }
  auto flight = std::make_shared<CommitFlight>();
  flight->batch = std::move(batch);
  std::optional<std::string> refused;
  chain->with_log([&](core::ChainLog& log) {
    note_take_backs(log, frame, flight->batch);
    auto begun = core::begin_flush(log, [flight](bool durable) {
      CommitBatch& b = flight->batch;
      flight->durable = durable;
      // Landed before answered: whoever sees an answer finds the flight
      // ready to settle (the frame thread touches only its lines and kinds).
      flight->landed.store(true, std::memory_order_release);
      b.held.release(durable && !b.failed && !b.lost);
    });
    if (!begun) refused = begun.error();
    return 0;
  });
  if (flight->batch.lost) report_lost(w, flight->batch, "unsynced lines were taken back by a failed write");
  if (refused) {
    // Nothing was begun, so nothing lands.
    if (!flight->batch.lost) report_lost(w, flight->batch, *refused);
    answer_now(flight->batch, false, out);
    return;
  }
  queue.flying = std::move(flight);
}

}  // namespace

void install_frame_commit(ecs::World& w, std::optional<CommitWait> wait) {
  w.init_resource<FrameCommit>();
  auto& queue = w.init_resource<CommitQueue>();
  if (wait) queue.wait = *wait;
  w.init_resource<runtime::wires::FrameReplies>();
}

bool append_for_commit(const ecs::World& w, board::Chain* chain, FrameCommit& frame, core::EventInput in) {
  if (!chain) return false;
  const std::string kind = in.kind;
  auto appended = chain->with_log(
      [&](core::ChainLog& log) { return core::append_chain_event(log, std::move(in), /*deferred=*/true); });
  if (!appended) return false;
  if (!*appended) {
    board::report_persist_failure("chain append", kind, std::nullopt, appended->error(), board::board_log_fn(w));
    frame.events.failed = true;
    return false;
  }
  frame.events.kinds.push_back(kind);
  return true;
}

namespace {

// Whether the stamp has fallen `bound` bytes behind the chain's synced
// lines. Never while a replay runs: the board holds the records only once
// it is done.
bool stamp_lags(ecs::World& w, board::Chain* chain, const EngineSnapshot& snap, uint64_t bound) {
  if (const auto* replay = w.get_resource<ReplayQueue>(); replay && replay->pending) return false;
  return chain && board::chain_bytes_past_stamp(*chain, snap) > bound;
}

}  // namespace

void commit_frame(ecs::World& w) {
  auto* frame = w.get_resource<FrameCommit>();
  if (!frame) return;
  auto& queue = w.init_resource<CommitQueue>();
  // The checkpoints of earlier frames whose records the snapshot writer has
  // appended since: their lines follow those frames' own, and the engine's
  // log has them too, as the drains' other lines.
  for (auto& line : board::take_checkpoint_lines(w)) {
    board::board_log(w, LogLevel::kInfo, "[engine] " + line);
    frame->lines.push_back(std::move(line));
  }
  auto* replies = w.get_resource<runtime::wires::FrameReplies>();
  const bool needs_sync = waits_for_sync(*frame, replies);
  if (!needs_sync && frame->lines.empty() && !frame->checkpoint_owed && (!replies || replies->held.empty()) &&
      !queue.flying && queue.waiting.empty())
    return;
  auto* chain = w.get_resource<board::Chain>();
  auto* snap = w.get_resource<EngineSnapshot>();
  if (frame->board_changed && snap) {
    frame->checkpoint_owed = true;
    frame->owed_line = frame->owed_line || frame->checkpoint_line;
  } else if (snap && !frame->checkpoint_owed && stamp_lags(w, chain, *snap, board::kStampLagRunning)) {
    frame->checkpoint_owed = true;
  }
  const bool checkpoint = frame->checkpoint_owed && snap && board::checkpoint_would_start(w);
  // A checkpoint stamps the chain's position, so everything before it is on
  // disk first.
  const bool wait = checkpoint || queue.wait == CommitWait::kEachFrame;

  join_waiting(queue.waiting, *frame, replies, needs_sync);
  std::vector<std::string> lines;
  settle_flight(w, chain, *frame, queue, wait, lines);
  if (!queue.flying) launch_waiting(w, chain, *frame, queue, lines);
  // The board's copy needs nothing of the chain: it is made while the disk syncs.
  board::CheckpointCopy copy;
  if (checkpoint) copy = board::copy_for_checkpoint(w, *snap);
  // Handed on, a flight that has landed already (nothing to write, a quick
  // disk) sends its lines with this frame, and the frame need not wait for
  // the next one to be handed on.
  settle_flight(w, chain, *frame, queue, wait, lines);
  if (!queue.flying) launch_waiting(w, chain, *frame, queue, lines);

  if (checkpoint && frame->owed_line) {
    if (auto told = board::checkpoint_board_told(w, chain, *snap, std::move(copy))) lines.push_back(std::move(*told));
  } else if (checkpoint) {
    board::checkpoint_board(w, chain, *snap, std::move(copy));
  }
  if (auto* links = w.get_resource<ClientLinks>(); links && !lines.empty()) send_log_lines(*links, lines);
  FrameCommit next;
  next.take_backs_seen = frame->take_backs_seen;
  if (!checkpoint) {
    next.checkpoint_owed = frame->checkpoint_owed;
    next.owed_line = frame->owed_line;
  }
  *frame = std::move(next);
}

void settle_owed_checkpoint(ecs::World& w) {
  auto* frame = w.get_resource<FrameCommit>();
  auto* snap = w.get_resource<EngineSnapshot>();
  if (!frame || !snap) return;
  auto* chain = w.get_resource<board::Chain>();
  // The next start reads what lies past the stamp: a long run of records
  // that left the board as it was is stamped over too.
  const bool lagging = stamp_lags(w, chain, *snap, board::kStampLagAtShutdown);
  if (!frame->checkpoint_owed && !lagging) return;
  board::checkpoint_board(w, chain, *snap);
  frame->checkpoint_owed = false;
  frame->owed_line = false;
}

void settle_frame_commits(ecs::World& w) {
  auto* frame = w.get_resource<FrameCommit>();
  auto* queue = w.get_resource<CommitQueue>();
  if (!frame || !queue) return;
  auto* chain = w.get_resource<board::Chain>();
  std::vector<std::string> lines;
  settle_flight(w, chain, *frame, *queue, true, lines);
  launch_waiting(w, chain, *frame, *queue, lines);
  settle_flight(w, chain, *frame, *queue, true, lines);
  if (auto* links = w.get_resource<ClientLinks>(); links && !lines.empty()) send_log_lines(*links, lines);
}

}  // namespace vumo::engine::commands
