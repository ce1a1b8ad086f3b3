#include "vumo/engine/commands/lab_verdicts.hpp"

#include <cmath>
#include <utility>

namespace vumo::engine::commands {

using runtime::principals::Role;

base::Result<AdmittedVerdict> build_lab_verdict(const net::cmd::LabVerdict& v,
                                                const std::optional<std::string>& judge) {
  if (!judge)
    return base::Err(
        "lab {}: verdict REFUSED — anonymous peer (no principal bound at connect); an unsigned judgment never enters "
        "the corpus",
        v.lab_id);
  if (v.scalar && !std::isfinite(*v.scalar))
    return base::Err(
        "lab {}: verdict REFUSED — principal {} sent a non-finite scalar; a score that cannot be compared cannot be "
        "recorded",
        v.lab_id, *judge);
  if (v.subject_item_id.empty())
    return base::Err(
        "lab {}: verdict REFUSED — no subject_item_id; a verdict must name the artifact its judge RENDERED (the "
        "compare half of the CAS that keeps a judgment on the thing it describes)",
        v.lab_id);
  return AdmittedVerdict{v, v.disposition == net::EvalDispositionTag::Approve, *judge};
}

base::Result<AdmittedVerdict> admit_lab_verdict(const net::cmd::LabVerdict& v, const std::string& principal, Role role,
                                                const std::set<std::pair<std::string, std::string>>& comms,
                                                const core::GridSnapshot& snapshot) {
  auto built = build_lab_verdict(v, principal);
  if (!built) return built;
  AdmittedVerdict out = std::move(*built);
  if (role == Role::kOwner || role == Role::kAdmin) return out;
  auto belongs = [&](const std::string& n) {
    if (n == principal) return true;
    auto it = snapshot.node_creator.find(n);
    return it != snapshot.node_creator.end() && it->second == principal;
  };
  for (const auto& [from, to] : comms) {
    if ((from == v.lab_id && belongs(to)) || (to == v.lab_id && belongs(from))) return out;
  }
  return base::Err(
      "lab {}: verdict REFUSED — principal {} holds no wire to this Lab and no admin role; no wire, no right to judge",
      v.lab_id, principal);
}

}  // namespace vumo::engine::commands
