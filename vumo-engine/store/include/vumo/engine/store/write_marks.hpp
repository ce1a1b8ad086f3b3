#pragma once
// Write marks: a data write whose chain line may not be on disk yet. The
// store keeps the mark beside the write, in the write's own commit, and the
// engine removes it once the line is on disk; a run killed in between
// leaves it, and the next start records the write from it.
//
//   auto left = read_write_marks(store);          // at start, before the API takes writes
//   (void)forget_write_marks(store, {ids...});    // once their lines are on disk
//
// A mark holds what the write's "data.written" line says, and where the
// chain's lines on disk ended when the write was made (the write's own line
// comes after), so a start looks for the lines of its marks in the chain
// from there on, not in all of it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/store_rows.hpp"
#include "vumo/runtime/api/store_future.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::engine::store {

inline constexpr const char* kWriteMarkTable = "_write_mark";

struct WriteMarkRow {
  std::string key;
  std::string digest;
  std::string by;
  std::string corr;
  std::optional<std::string> cause_event_id;
  std::optional<std::string> agent_node_id;
  uint64_t size = 0;
  // core::ChainMark: the seq and byte offset the next line would have had.
  uint64_t chain_seq = 1;
  uint64_t chain_offset = 0;
  static constexpr std::string_view kName = "WriteMarkRow";
  VUMO_FIELDS(v("key", key); v("digest", digest); v("by", by); v("corr", corr); v("cause_event_id", cause_event_id);
              v("agent_node_id", agent_node_id); v("size", size, fields::required<U64AsI64>());
              v("chain_seq", chain_seq, fields::required<U64AsI64>());
              v("chain_offset", chain_offset, fields::required<U64AsI64>());)
};

// A mark left by an earlier run: the notice the drain records (its `mark`
// the mark's id, `recovered` set) and where in the chain its line could begin.
struct LeftWrite {
  runtime::wires::DataWriteNotice notice;
  core::ChainMark chain_from;
};

// Where the chain's lines on disk end, as the engine tells the store (it
// only moves on), and as a write's mark takes it.
void note_chain_on_disk(StoreShared& shared, const core::ChainMark& on_disk);
core::ChainMark chain_on_disk(const StoreShared& shared);

// The statement that stores a notice's mark in the write's commit, and its
// parameters ($mark_id, $mark).
struct MarkWrite {
  std::string text;
  nlohmann::json params;
};
// None for a notice without a mark. The chain position is the store's last
// word from the engine (StoreShared::chain_on_disk).
std::optional<MarkWrite> mark_write(const StoreShared& shared,
                                    const std::optional<runtime::wires::DataWriteNotice>& notice);

// Every mark in the store (blocking; they are few).
base::Result<std::vector<LeftWrite>> read_write_marks(const StoreHandle& store);

// Removes the marks in one commit on the store's thread. A mark that cannot
// go stays for the next start, which finds its line in the chain.
runtime::api::StoreFuture<void> forget_write_marks(const StoreHandle& store, std::vector<std::string> ids);

}  // namespace vumo::engine::store
