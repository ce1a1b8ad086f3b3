#include "vumo/core/es/es_engine_state.hpp"

namespace vumo::core::es {

std::string invocation_phase_name(const InvocationPhase& phase) {
  static constexpr const char* kNames[] = {"AwaitingBody", "RetryWait", "Blocked", "CommitWait"};
  return kNames[phase.index()];
}

}  // namespace vumo::core::es
