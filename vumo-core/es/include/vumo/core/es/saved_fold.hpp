#pragma once
// SavedFold: the fold's whole state as of one chain line, kept beside the
// board's snapshot so that an opening folds only the lines after it.
//
//   std::string text = *encode_saved_fold(saved);          // at a checkpoint
//   Result<SavedFold> back = decode_saved_fold(text);       // == saved
//   if (!back.ok()) ... back.error() says why it is not used ...
//
// The text is two lines. The first is the head: {"format":1,"seq":N,
// "hash":"<that line's stored hash>","digest":"<sha256 hex of the second
// line>"}. The second is the body: {"stamp":..,"max_trace_ts_ms":..,
// "leases_folded":{belt id: count},"state":<Folded in its state form>}.
//
// Promises:
//   - decode_saved_fold(encode_saved_fold(s)) == s, every member of the
//     Folded included (stamp, max_trace_ts_ms and leases_folded too).
//   - A text of another format, a body that does not match its digest, or
//     anything that does not read is refused with a short reason; nothing is
//     ever half read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/core/es/folded.hpp"

namespace vumo::core::es {

// The only format this engine writes and reads.
inline constexpr uint32_t kSavedFoldFormat = 1;

struct SavedFold {
  uint64_t seq = 0;  // the chain line the state was folded up to
  std::string hash;  // that line's stored hash
  Folded folded;
  bool operator==(const SavedFold&) const = default;
};

Result<std::string> encode_saved_fold(const SavedFold& saved);
// The error is the reason, e.g. "format 2, this engine reads format 1".
Result<SavedFold> decode_saved_fold(std::string_view text);

// Where the saved fold of the board whose snapshot is `snapshot` is kept:
// beside it, "<snapshot stem>.es_fold.json".
std::filesystem::path saved_fold_path(const std::filesystem::path& snapshot);

}  // namespace vumo::core::es
