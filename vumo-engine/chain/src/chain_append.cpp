#include "vumo/engine/chain/chain_append.hpp"

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/wire_mirror.hpp"

namespace vumo::engine::chain {

namespace {

// `append(log, input)` answers the new line's id (or the error).
template <class Append>
std::optional<std::string> append_with(board::Chain* chain, CorrLineage& lineage, const LogFn& log, core::Actor actor,
                                       std::string kind, std::optional<std::string> corr,
                                       std::optional<std::string> causation, Append&& append) {
  auto last = corr ? lineage.last.find(*corr) : lineage.last.end();
  if (!causation && last != lineage.last.end()) causation = last->second;
  if (!chain || !chain->journaled()) return std::nullopt;
  auto appended = chain->with_log([&](core::ChainLog& chain_log) -> base::Result<std::string> {
    core::EventInput in;
    in.event_class = core::EventClass::Data;
    in.actor = std::move(actor);
    in.kind = kind;
    in.correlation_id = corr;
    in.causation_id = std::move(causation);
    return append(chain_log, std::move(in));
  });
  if (!appended) return std::nullopt;
  if (!*appended) {
    board::report_persist_failure("chain append", kind, std::nullopt, appended->error(), log);
    return std::nullopt;
  }
  std::string id = std::move(**appended);
  if (last != lineage.last.end()) {
    last->second = id;
  } else if (corr) {
    if (lineage.last.size() > CorrLineage::kMaxEntries) lineage.last.clear();
    lineage.last.emplace(std::move(*corr), id);
  }
  return id;
}

}  // namespace

std::optional<ChainPlace> chain_append_placed(board::Chain* chain, CorrLineage& lineage, const LogFn& log,
                                              core::Actor actor, std::string kind, std::optional<std::string> corr,
                                              std::optional<std::string> causation, nlohmann::json payload) {
  ChainPlace place;
  auto id = append_with(chain, lineage, log, std::move(actor), std::move(kind), std::move(corr), std::move(causation),
                        [&](core::ChainLog& chain_log, core::EventInput in) -> base::Result<std::string> {
                          in.payload = std::move(payload);
                          auto event = core::append_chain_event(chain_log, std::move(in), /*deferred=*/true);
                          if (!event) return std::move(event).take_error();
                          place.seq = event->seq;
                          place.take_backs = chain_log.take_backs();
                          return std::move(event->id);
                        });
  if (!id) return std::nullopt;
  place.id = std::move(*id);
  return place;
}

std::optional<std::string> chain_append(board::Chain* chain, CorrLineage& lineage, const LogFn& log, core::Actor actor,
                                        std::string kind, std::optional<std::string> corr,
                                        std::optional<std::string> causation, nlohmann::json payload) {
  auto place = chain_append_placed(chain, lineage, log, std::move(actor), std::move(kind), std::move(corr),
                                   std::move(causation), std::move(payload));
  if (!place) return std::nullopt;
  return std::move(place->id);
}

std::optional<std::string> chain_append_text(board::Chain* chain, CorrLineage& lineage, const LogFn& log,
                                             core::Actor actor, std::string kind, std::optional<std::string> corr,
                                             std::optional<std::string> causation, std::string_view payload_json) {
  return append_with(chain, lineage, log, std::move(actor), std::move(kind), std::move(corr), std::move(causation),
                     [&](core::ChainLog& chain_log, core::EventInput in) {
                       return core::append_chain_event_text(chain_log, std::move(in), payload_json, /*deferred=*/true);
                     });
}

}  // namespace vumo::engine::chain
