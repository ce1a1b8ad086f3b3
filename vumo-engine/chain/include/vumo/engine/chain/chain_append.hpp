#pragma once
// chain_append: the one way the engine runtime's own events reach the chain.
//
//   auto id = chain_append(chain, lineage, log, core::ActorSystem{}, "prompt.dropped", corr, prompt_id, payload);
//
// Promises:
//   - class "Data", appended in buffered mode: the line reaches events.jsonl
//     at the chain's next flush (flush_chain_timer or a frame's sync);
//   - without a causation, the last event of the same correlation is named,
//     so the events of one correlation form a chain of causes;
//   - never fails its caller: an un-journaled chain or a failed append gives
//     none (the failure is reported as a persist failure) and the lineage is
//     left as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vumo/core/chain_event.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::chain {

// Correlation id -> id of the last chain event appended with it: a world
// resource. Emptied before a record when it holds more than kMaxEntries, so
// it never holds more than kMaxEntries + 1.
struct CorrLineage {
  static constexpr size_t kMaxEntries = 4096;
  // Looked up and written for every chain event of a correlated run, never
  // walked in order: hashed.
  std::unordered_map<std::string, std::string> last;
};

std::optional<std::string> chain_append(board::Chain* chain, CorrLineage& lineage, const LogFn& log, core::Actor actor,
                                        std::string kind, std::optional<std::string> corr,
                                        std::optional<std::string> causation, nlohmann::json payload);

// Where a line went: its id and seq, and the chain's take-back count then
// (core::ChainLog::take_backs; a change since says unsynced lines were
// dropped, maybe this one).
struct ChainPlace {
  std::string id;
  uint64_t seq = 0;
  uint64_t take_backs = 0;
};
// chain_append, answering where the line went.
std::optional<ChainPlace> chain_append_placed(board::Chain* chain, CorrLineage& lineage, const LogFn& log,
                                              core::Actor actor, std::string kind, std::optional<std::string> corr,
                                              std::optional<std::string> causation, nlohmann::json payload);

// The same line for a payload given as the text its json value dumps to
// (core::append_chain_event_text): for events the engine writes by the
// thousand, whose value tree cost more than the line.
std::optional<std::string> chain_append_text(board::Chain* chain, CorrLineage& lineage, const LogFn& log,
                                             core::Actor actor, std::string kind, std::optional<std::string> corr,
                                             std::optional<std::string> causation, std::string_view payload_json);

}  // namespace vumo::engine::chain
