// Releasing the store's write marks once their chain lines are on disk, and
// the writes a killed run left unrecorded.

#include "vumo/engine/drains/write_marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::drains {

void release_write_marks(ecs::World& w, bool wait) {
  auto* chain = w.get_resource<board::Chain>();
  auto* store = w.get_resource<store::StoreHandle>();
  if (!chain || !store || !*store) return;
  struct Position {
    core::ChainMark on_disk;
    uint64_t take_backs = 0;
  };
  auto at = chain->with_log([](core::ChainLog& log) { return Position{log.durable_mark(), log.take_backs()}; });
  if (!at) return;
  store::note_chain_on_disk(store->shared(), at->on_disk);
  auto* marks = w.get_resource<ChainedMarks>();
  if (!marks) return;
  std::vector<std::string> ids = std::move(marks->done);
  marks->done.clear();
  std::erase_if(marks->due, [&](ChainedMarks::Due& d) {
    if (d.take_backs != at->take_backs) return true;  // the line may be gone: the next start looks
    if (d.seq >= at->on_disk.next_seq) return false;
    ids.push_back(std::move(d.mark));
    return true;
  });
  if (ids.empty()) return;
  auto forgotten = store::forget_write_marks(*store, std::move(ids));
  if (wait) (void)forgotten.get();
}

std::vector<runtime::wires::DataWriteNotice> take_left_writes(ecs::World& w) {
  auto* left = w.get_resource<LeftWrites>();
  auto* chain = w.get_resource<board::Chain>();
  if (!left || !chain || !chain->journaled()) return {};
  std::vector<store::LeftWrite> writes = std::move(left->writes);
  w.remove_resource<LeftWrites>();
  if (writes.empty()) return {};
  const LogFn log = board::board_log_fn(w);
  // A mark outlives its line when the run ended between the line's sync and
  // the mark's removal: the line is then in the chain after the position
  // the mark kept, so the read starts at the earliest one.
  core::ChainMark from = writes.front().chain_from;
  for (const auto& l : writes)
    if (l.chain_from.next_seq < from.next_seq) from = l.chain_from;
  auto tail = chain->with_log([&](core::ChainLog& l) { return core::read_chain_from_mark(l, from); });
  if (!tail || !*tail) {
    // The marks stay for a start that can read the chain: a write recorded
    // twice is no better than one recorded late.
    log(LogLevel::kError, fmt::format("[engine] the writes the last run left unrecorded wait: the chain could not be "
                                      "read ({})",
                                      tail ? (*tail).error() : "un-journaled"));
    return {};
  }
  using Line = std::tuple<std::string, std::string, std::string>;  // correlation, key, digest
  std::set<Line> chained;
  for (const auto& ev : **tail) {
    if (ev.kind != "data.written" || !ev.payload.is_object()) continue;
    chained.emplace(ev.correlation_id, ev.payload.value("key", std::string()),
                    ev.payload.value("digest", std::string()));
  }
  auto& marks = w.init_resource<ChainedMarks>();
  std::vector<runtime::wires::DataWriteNotice> missed;
  for (auto& l : writes) {
    if (chained.contains(Line{l.notice.correlation_id, l.notice.key, l.notice.digest})) {
      marks.done.push_back(std::move(l.notice.mark));
    } else {
      missed.push_back(std::move(l.notice));
    }
  }
  log(LogLevel::kInfo, fmt::format("[engine] recovered {} acknowledged data write(s) the chain missed when the last "
                                   "run ended ({} were in it)",
                                   missed.size(), marks.done.size()));
  return missed;
}

}  // namespace vumo::engine::drains
