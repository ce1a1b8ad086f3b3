#include "vumo/engine/commands/frame_commit.hpp"

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::engine::commands {

namespace {

bool waits_for_sync(const FrameCommit& frame, const runtime::wires::FrameReplies* replies) {
  return frame.due || frame.board_changed || !frame.events.kinds.empty() || (replies && replies->held.claims() > 0);
}

// The group commit, with `meanwhile` run while the disk syncs. False when the
// frame's lines are not known to be on disk; each recorded kind is then
// reported as a failed append, as a failed durable append is.
template <class Meanwhile>
bool sync_frame(const ecs::World& w, board::Chain& chain, FrameCommit& frame, Meanwhile&& meanwhile) {
  auto begun = chain.with_log([](core::ChainLog& log) { return core::begin_flush(log); });
  meanwhile();
  std::optional<std::string> error;
  const bool kept = chain.with_log([&](core::ChainLog& log) {
    if (auto finished = core::finish_flush(log); !finished) error = finished.error();
    if (begun && !*begun && !error) error = begun->error();
    // Another call's failed sync since the last commit may have taken this
    // frame's lines back, and later lines reuse their seqs: only the count
    // tells.
    const bool none_taken = log.take_backs() == frame.take_backs_seen;
    frame.take_backs_seen = log.take_backs();
    if (!none_taken && !error) error = "unsynced lines were taken back by a failed write";
    return !error;
  }).value_or(true);
  if (!kept) {
    const LogFn log = board::board_log_fn(w);
    for (const auto& kind : frame.events.kinds) board::report_persist_failure("chain append", kind, std::nullopt, *error, log);
  }
  return kept && !frame.events.failed;
}

}  // namespace

void install_frame_commit(ecs::World& w) {
  w.init_resource<FrameCommit>();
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

void commit_frame(ecs::World& w) {
  auto* frame = w.get_resource<FrameCommit>();
  if (!frame) return;
  // The checkpoints of earlier frames whose records the snapshot writer has
  // appended since: their lines follow those frames' own, and the engine's
  // log has them too, as the drains' other lines.
  for (auto& line : board::take_checkpoint_lines(w)) {
    board::board_log(w, LogLevel::kInfo, "[engine] " + line);
    frame->lines.push_back(std::move(line));
  }
  auto* replies = w.get_resource<runtime::wires::FrameReplies>();
  if (!waits_for_sync(*frame, replies) && frame->lines.empty() && !frame->checkpoint_owed &&
      (!replies || replies->held.empty()))
    return;
  auto* chain = w.get_resource<board::Chain>();
  auto* snap = w.get_resource<EngineSnapshot>();
  if (frame->board_changed && snap) {
    frame->checkpoint_owed = true;
    frame->owed_line = frame->owed_line || frame->checkpoint_line;
  }
  const bool checkpoint = frame->checkpoint_owed && snap && board::checkpoint_would_start(w);

  bool saved = !frame->events.failed;
  board::CheckpointCopy copy;
  // The board's copy needs nothing of the chain: it is made while the disk syncs.
  auto copy_board = [&] {
    if (checkpoint) copy = board::copy_for_checkpoint(w, *snap);
  };
  if (chain && waits_for_sync(*frame, replies)) {
    saved = sync_frame(w, *chain, *frame, copy_board);
  } else {
    copy_board();
  }
  std::vector<std::string> lines = std::move(frame->lines);
  if (checkpoint && frame->owed_line) {
    if (auto told = board::checkpoint_board_told(w, chain, *snap, std::move(copy))) lines.push_back(std::move(*told));
  } else if (checkpoint) {
    board::checkpoint_board(w, chain, *snap, std::move(copy));
  }
  if (replies) replies->held.release(saved);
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
  if (!frame || !frame->checkpoint_owed || !snap) return;
  board::checkpoint_board(w, w.get_resource<board::Chain>(), *snap);
  frame->checkpoint_owed = false;
  frame->owed_line = false;
}

}  // namespace vumo::engine::commands
