#pragma once
// Narration: journal records as short lines for the operator, each filed
// under the board node it concerns.
//
//   for (const NarrationLine& l : narrate_records_since(chain, last_seq)) log(l);
//
// Promises: narration only reads. LeaseRenew and Snapshot give no line. A
// chain that cannot be read gives no lines; an "es.record" payload that does
// not read is passed over without a message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vumo/core/chain_event.hpp"
#include "vumo/core/es/es_record.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::core::es {

struct NarrationLine {
  std::string node_id;
  std::string text;
  std::string node_kind;  // "belt", "chest", "jaxo", "lab", "floor" or "agent"
  uint64_t seq = 0;       // of the chain event carrying the record
  bool operator==(const NarrationLine&) const = default;
};

std::optional<NarrationLine> narrate_record(const EsRecord& record, uint64_t seq);

// Lines of the readable journal records among `events`, in their order.
std::vector<NarrationLine> narrate_events(const std::vector<Event>& events);

// Lines of the journal records after seq `since` (the caller holds the chain).
std::vector<NarrationLine> narrate_records_since(ChainLog& chain, uint64_t since);

}  // namespace vumo::core::es
