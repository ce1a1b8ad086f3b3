#pragma once
// Admission of a judge's verdict on a Lab and its hand-over to the workflow
// drive through the LabVerdicts queue.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/net/cmd.hpp"

namespace vumo::engine::commands {

struct AdmittedVerdict {
  net::cmd::LabVerdict verdict;
  bool approve = true;
  std::string judge;  // the principal id bound to the sender
};

// Admitted verdicts in order; drained by the workflow drive.
struct LabVerdicts {
  std::vector<AdmittedVerdict> queue;
};

// The one verdict builder of the command path and the drive's script
// verdicts: refuses a verdict without a judge, with a score that is not
// finite, or naming no subject, in that order; the error is the refusal text.
base::Result<AdmittedVerdict> build_lab_verdict(const net::cmd::LabVerdict& v, const std::optional<std::string>& judge);

// The admission check: the builder's refusals, then the judge's wire to the
// Lab (owners and admins need none); the error is the refusal text.
base::Result<AdmittedVerdict> admit_lab_verdict(const net::cmd::LabVerdict& v, const std::string& principal,
                                                runtime::principals::Role role,
                                                const std::set<std::pair<std::string, std::string>>& comms,
                                                const core::GridSnapshot& snapshot);

}  // namespace vumo::engine::commands
