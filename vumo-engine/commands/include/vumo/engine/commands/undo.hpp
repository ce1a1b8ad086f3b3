#pragma once
// Per-client undo and redo. Each client's journal holds at most kJournalCap
// inverses per list (oldest dropped); journals live in memory only and end
// when the client's link disconnects.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/net/undo_op.hpp"

namespace vumo::engine::commands {

inline constexpr size_t kJournalCap = 100;

struct UndoJournal {
  std::deque<net::UndoOp> undo;  // newest last
  std::deque<net::UndoOp> redo;
};

struct UndoJournals {
  std::map<PeerId, UndoJournal> by_peer;
};

// Pushes the inverse, trims to the cap and empties the peer's redo list.
void record_undo(UndoJournals& journals, const PeerId& peer, net::UndoOp op);
// Pushes onto one list without touching the other.
void push_capped(std::deque<net::UndoOp>& list, net::UndoOp op);
// Drops the peer's journal (on disconnect).
void cleanup_journal_on_disconnect(UndoJournals& journals, const PeerId& peer);

// "peer-" and the last four decimal digits of the peer text.
std::string peer_label(const std::string& peer_text);

struct UndoApplied {
  net::UndoOp counter;  // the inverse of what was just applied
  std::string summary;
};
// Applies one inverse to the board; `actor` is none during replay.
base::Result<UndoApplied> apply_undo_op(const BoardCtx& b, const net::UndoOp& op,
                                        const std::optional<std::string>& actor);

}  // namespace vumo::engine::commands
