#pragma once
// The engine's side of the store's write marks (store/write_marks.hpp): a
// data write acknowledged over the API is marked in the store with the
// write, its "data.written" line is appended when its notice drains, and
// the mark goes once that line is on disk, many marks to one store commit.
// A run killed before leaves the marks; the next start reads them before
// the API takes writes (LeftWrites) and its first data drain records, as
// "recovered", those whose lines the chain does not have.
//
//   w.insert_resource(LeftWrites{*store::read_write_marks(handle)});   // at start
//   release_write_marks(w, false);                                     // each frame

#include <cstdint>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/store/write_marks.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::engine::drains {

// The marks an earlier run left, for the first data drain.
struct LeftWrites {
  std::vector<store::LeftWrite> writes;
};

// The marks whose lines are in the chain, waiting for those lines to be on
// disk (`due`), and those whose lines are on disk already (`done`).
struct ChainedMarks {
  struct Due {
    std::string mark;
    uint64_t seq = 0;
    uint64_t take_backs = 0;
  };
  std::vector<Due> due;
  std::vector<std::string> done;
};

// Tells the store where the chain is on disk, and has it remove, in one
// commit, the marks whose lines are there (waiting for that commit when
// `wait`). A mark whose line a failed sync may have taken back is left to
// the next start. Does nothing without a chain or a store.
void release_write_marks(ecs::World& w, bool wait);

// The notices of the writes an earlier run left that the chain does not
// have, once; the marks of those it has join ChainedMarks::done. Logs
// "[engine] recovered <n> acknowledged data write(s) the chain missed ...".
// None until a journaled chain exists; nothing is taken then.
std::vector<runtime::wires::DataWriteNotice> take_left_writes(ecs::World& w);

}  // namespace vumo::engine::drains
