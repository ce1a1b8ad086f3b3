#include "vumo/engine/agents/autocompact.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/common/setting_warning.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::agents {

using chain::chain_append;
using nlohmann::json;

namespace {

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

CompactCfg read_compact_cfg(const LogFn& log, const EnvLookup& env) {
  return engine::read_compact_cfg(log, [&](std::string_view name) { return env(std::string(name).c_str()); });
}

int64_t compact_threshold(const CompactCfg& cfg) {
  const double product = cfg.fraction * static_cast<double>(std::max<int64_t>(0, cfg.window_tokens));
  int64_t scaled = 0;
  if (product >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    scaled = std::numeric_limits<int64_t>::max();
  } else if (product > 0) {
    scaled = static_cast<int64_t>(product);
  }
  return std::max(cfg.min_tokens, scaled);
}

void autocompact_check(const CompactCfg& cfg, AutocompactState& state, const std::string& agent_id,
                       const std::string& display_name, int64_t context_tokens, runtime::principals::CapRegistry& caps,
                       board::Chain* chain, CorrLineage& lineage, std::vector<std::string>& lines, const LogFn& log,
                       uint64_t now_ms) {
  if (!cfg.enabled) return;
  if (!caps.agent_has_capability(agent_id, "compact")) return;
  const int64_t threshold = compact_threshold(cfg);
  auto& debounce = state.debounce[agent_id];
  if (context_tokens < threshold) {
    debounce.fired = false;
    return;
  }
  if (debounce.fired) return;
  debounce.fired = true;
  runtime::principals::MailboxMessage request{fmt::format("compact-{}", now_ms), "engine", "compact", std::nullopt,
                                              json{{"context_tokens", context_tokens}, {"threshold", threshold}}};
  caps.post_to_agent_mailbox(agent_id, std::move(request));
  if (chain) {
    chain_append(chain, lineage, log, core::ActorSystem{}, "agent.compact_needed", std::nullopt, std::nullopt,
                 json{{"agent", agent_id}, {"context_tokens", context_tokens}, {"threshold", threshold}});
  }
  lines.push_back(
      fmt::format("COMPACT trigger {}: context {} tokens >= threshold {}", display_name, context_tokens, threshold));
}

void apply_compact_results(const std::string& agent_id, const std::string& display_name,
                           runtime::principals::CapRegistry& caps, const store::StoreHandle* store,
                           CompactRefresh& refresh, board::Chain* chain, CorrLineage& lineage,
                           std::vector<std::string>& lines, const LogFn& log) {
  for (auto& summary : caps.take_compact_results(agent_id)) {
    if (!store) {
      log(LogLevel::kError, fmt::format("[engine] compact_result for {} dropped: no durable store", agent_id));
      continue;
    }
    auto mark = store::store_compaction_summary(*store, agent_id, summary);
    if (!mark) {
      board::report_persist_failure("summary append", "conversation summary", agent_id, mark.error(), log);
      continue;
    }
    refresh.agents.insert(agent_id);
    const size_t chars = char_count(summary);
    if (chain) {
      chain_append(chain, lineage, log, core::ActorSystem{}, "agent.compacted", std::nullopt, std::nullopt,
                   json{{"agent", agent_id},
                        {"compacted_through", mark->ord},
                        {"compacted_through_ts", mark->ts},
                        {"summary_chars", chars}});
    }
    lines.push_back(fmt::format("COMPACT {}: summary stored ({} chars), session reseeded", display_name, chars));
  }
}

}  // namespace vumo::engine::agents
