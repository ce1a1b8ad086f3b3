#pragma once
// Package operations: the single steps that move one package from holder to
// holder at the drive's request, and evidence registration and admission.
//
//   if (auto took = loader_take(engine, "loader-1", "belt-1"); !took.ok()) ... error ...
//   else if (!*took) ... nothing to take: nothing journaled ...
//   SourceHandle h = *register_source(engine, "src");
//   AdmitOutcome o = *admit_evidence(engine, h, EvidenceItem{"src", "inv-1", payload, 1});
//
// Promises:
//   - Each call takes the exclusive borrow, tests its preconditions in order
//     on the folded state and, when they hold, journals exactly one record
//     (floor_adopt: one per adopted package) whose fold is the whole effect.
//     A precondition that fails answers false, 0 or nothing and journals
//     nothing; it is not an error.
//   - Errors: loader_place of a kind other than "chest", "table", "belt"
//     (InvalidArg, tested before the borrow), a second belt_v2_cut (Io), and
//     whatever append_es_record answers, passed on unchanged.
//   - Every record carries one trace step stamped with the engine clock.
//   - Admission refusals spend the item's number when it was the next one:
//     the source's next item must carry the following number.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/es/es_engine.hpp"

namespace vumo::core::es {

struct SourceHandle {
  std::string source_id;
  uint64_t epoch = 0;
  bool operator==(const SourceHandle&) const = default;
};

struct EvidenceItem {
  std::string source_id;
  std::string correlation;  // the invocation id the evidence belongs to
  nlohmann::json payload;
  uint64_t source_seq = 0;  // one more than the source's item before
};

enum class StaleReason : uint8_t {
  UnregisteredSource = 0,
  StaleEpoch,
  QuotaExceeded,  // never answered by admission
  OutOfOrder,
  UnknownCorrelation,
  ClosedCorrelation,
};

struct Admitted {
  uint64_t seq = 0;  // the chain seq of the EvidenceAdmitted record
  bool operator==(const Admitted&) const = default;
};
struct DuplicateOfAdmitted {
  uint64_t seq = 0;  // the chain seq of the first admission
  bool operator==(const DuplicateOfAdmitted&) const = default;
};
struct RefusedStale {
  StaleReason reason = StaleReason::UnregisteredSource;
  bool operator==(const RefusedStale&) const = default;
};
using AdmitOutcome = std::variant<Admitted, DuplicateOfAdmitted, RefusedStale>;

using EsFlag = base::Result<bool, EsError>;
using EsCount = base::Result<uint64_t, EsError>;

EsFlag agent_pull(EsEngine& engine, const std::string& agent_id, const std::string& loader_id);
EsFlag loader_take(EsEngine& engine, const std::string& loader_id, const std::string& belt_id);
// The drive tests room on the target first (belt_has_room, chest_has_room).
EsFlag loader_place(EsEngine& engine, const std::string& loader_id, const std::string& target_id,
                    const std::string& target_kind);
EsFlag lab_pull(EsEngine& engine, const std::string& lab_id, const std::string& loader_id);

struct LabVerdictInput {
  std::string judge;
  EvalDisposition disposition = EvalDisposition::Approve;
  std::string note;
  std::optional<float> scalar;
  std::optional<std::string> edit;
  bool edit_offered = false;
  std::optional<std::string> rubric;
  std::string channel;
};
EsFlag record_lab_verdict(EsEngine& engine, const std::string& lab_id, const LabVerdictInput& verdict);
EsFlag lab_unload(EsEngine& engine, const std::string& lab_id, const std::string& loader_id,
                  EvalDisposition disposition);

// A copy of the package marked injected, or nothing.
base::Result<std::optional<Envelope>, EsError> agent_inject(EsEngine& engine, const std::string& agent_id,
                                                            const std::string& correlation);
EsFlag agent_consume(EsEngine& engine, const std::string& agent_id, const std::string& correlation,
                     const std::string& answer, bool error);
EsFlag agent_unload(EsEngine& engine, const std::string& agent_id, const std::string& loader_id, bool take_errors);
EsFlag chest_unload(EsEngine& engine, const std::string& chest_id, const std::string& loader_id);
// Without a capacity nothing is tested and nothing moves.
EsFlag belt_advance(EsEngine& engine, const std::string& from_belt, const std::string& to_belt,
                    std::optional<uint64_t> to_capacity);
EsFlag floor_lift(EsEngine& engine, const std::string& loader_id, GridCell cell);
// The number of packages adopted from the floor at `cell`, at most `most`.
EsCount floor_adopt(EsEngine& engine, const std::string& belt_id, GridCell cell, uint64_t most);
// The number of packages dropped on the floor; the i-th on cells[i], past
// the end on the last cell, with no cell on (0, 0).
EsCount delete_belt(EsEngine& engine, const std::string& belt_id, const std::vector<GridCell>& cells);
base::Result<void, EsError> belt_v2_cut(EsEngine& engine, std::vector<CutMove> moves);

base::Result<SourceHandle, EsError> register_source(EsEngine& engine, const std::string& source_id);
base::Result<AdmitOutcome, EsError> admit_evidence(EsEngine& engine, const SourceHandle& handle, EvidenceItem item);

}  // namespace vumo::core::es
