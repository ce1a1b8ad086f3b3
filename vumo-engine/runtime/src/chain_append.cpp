#include "vumo/engine/runtime/chain_append.hpp"

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/wire_mirror.hpp"

namespace vumo::engine::runtime {

std::optional<std::string> chain_append(board::Chain* chain, CorrLineage& lineage, const LogFn& log,
                                        core::Actor actor, std::string kind, std::optional<std::string> corr,
                                        std::optional<std::string> causation, nlohmann::json payload) {
  if (!causation && corr) {
    if (auto it = lineage.last.find(*corr); it != lineage.last.end()) causation = it->second;
  }
  if (!chain || !chain->journaled()) return std::nullopt;
  auto appended = chain->with_log([&](core::ChainLog& chain_log) {
    core::EventInput in;
    in.event_class = core::EventClass::Data;
    in.actor = std::move(actor);
    in.kind = kind;
    in.payload = std::move(payload);
    in.correlation_id = corr;
    in.causation_id = std::move(causation);
    return core::append_chain_event(chain_log, std::move(in), /*deferred=*/true);
  });
  if (!appended) return std::nullopt;
  if (!*appended) {
    board::report_persist_failure("chain append", kind, std::nullopt, appended->error(), log);
    return std::nullopt;
  }
  std::string id = (*appended)->id;
  if (corr) {
    if (lineage.last.size() > CorrLineage::kMaxEntries) lineage.last.clear();
    lineage.last[*corr] = id;
  }
  return id;
}

}  // namespace vumo::engine::runtime
