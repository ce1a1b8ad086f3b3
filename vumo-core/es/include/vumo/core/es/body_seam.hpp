#pragma once
// BodySeam: the evidence source's handle that the ES drive works through to
// reach agent bodies: it numbers the source's items and hands them to the
// engine's admission, and polls the invocation parked for an agent
// (poll_atom_invocation, es_views.hpp).
//
//   BodySeam seam{h.source_id, h.epoch, &engine, 0};   // h from register_source
//   auto outcome = append_evidence(seam, "inv-7", {{"progress_ms", 120}, {"seq", 3}});
//   if (!outcome.ok()) ... outcome.error() is the engine error's display text ...
//
// Promises:
//   - Every append spends one number (seq_counter + 1) before anything else,
//     whatever comes of it: the next append carries the next number.
//   - A refusal is an outcome, not an error; an engine error comes back as
//     its display text ("IO: ...", "INVALID_ARG: ...").
//   - The seam's source id and epoch never change.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/es/es_packages.hpp"

namespace vumo::core::es {

struct BodySeam {
  std::string source_id;
  uint64_t epoch = 0;
  EsEngine* engine = nullptr;  // not owned; outlives the seam
  uint64_t seq_counter = 0;    // the number of the last item appended
};

// Appends one evidence item (correlation `item`) under the seam's source.
base::Result<AdmitOutcome> append_evidence(BodySeam& seam, const std::string& item, nlohmann::json payload);

}  // namespace vumo::core::es
