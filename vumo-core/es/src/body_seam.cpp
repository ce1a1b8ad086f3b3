#include "vumo/core/es/body_seam.hpp"

#include <utility>

namespace vumo::core::es {

base::Result<AdmitOutcome> append_evidence(BodySeam& seam, const std::string& item, nlohmann::json payload) {
  const uint64_t seq = ++seam.seq_counter;
  auto outcome = admit_evidence(*seam.engine, SourceHandle{seam.source_id, seam.epoch},
                                EvidenceItem{seam.source_id, item, std::move(payload), seq});
  if (!outcome.ok()) return base::Err(display_es_error(outcome.error()));
  return *outcome;
}

}  // namespace vumo::core::es
