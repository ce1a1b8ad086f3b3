#pragma once
// Autocompact: asking an agent with the "compact" capability to summarise
// its conversation once its context crosses a threshold, and storing the
// summaries it sends back.
//
// Promises:
//   - one request per crossing: the debounce re-arms only after a batch
//     reports a context below the threshold;
//   - a summary is stored with the watermark of the turns it covers and the
//     agent is marked for a fresh cloud context (CompactRefresh); without a
//     store it is dropped with an error line.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/common/engine_settings.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace vumo::engine::agents {

// Agents whose cloud context must be rebuilt from a new summary.
struct CompactRefresh {
  std::set<std::string> agents;
};

// The settings' part for autocompact (the engine reads it at start).
using engine::CompactCfg;
// An environment lookup: the variable's value, none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
// JAXO_AUTOCOMPACT, JAXO_AUTOCOMPACT_FRACTION, JAXO_AUTOCOMPACT_MIN_TOKENS,
// JAXO_MODEL_WINDOW_TOKENS from `env` (engine::read_compact_cfg). A value
// that cannot be used is logged through `log` and its default kept.
CompactCfg read_compact_cfg(const LogFn& log, const EnvLookup& env);
// max(min_tokens, fraction x max(0, window_tokens)), toward zero, saturating.
int64_t compact_threshold(const CompactCfg& cfg);

struct CompactDebounce {
  bool fired = false;
};

// What the drain keeps for autocompact over the engine's life.
struct AutocompactState {
  std::map<std::string, CompactDebounce> debounce;
};

// After a batch with usage reports; adds the COMPACT trigger line to `lines`.
void autocompact_check(const CompactCfg& cfg, AutocompactState& state, const std::string& agent_id,
                       const std::string& display_name, int64_t context_tokens, runtime::principals::CapRegistry& caps,
                       board::Chain* chain, CorrLineage& lineage, std::vector<std::string>& lines, const LogFn& log,
                       uint64_t now_ms);

// Stores each summary the agent sent.
void apply_compact_results(const std::string& agent_id, const std::string& display_name,
                           runtime::principals::CapRegistry& caps, const store::StoreHandle* store,
                           CompactRefresh& refresh, board::Chain* chain, CorrLineage& lineage,
                           std::vector<std::string>& lines, const LogFn& log);

}  // namespace vumo::engine::agents
