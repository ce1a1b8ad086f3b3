#include "vumo/runtime/wires/prompt_requests.hpp"

namespace vumo::runtime::wires {

std::string_view prompt_state_word(const PromptState& state) {
  static constexpr std::string_view kWords[] = {"pending", "delivered", "recipient_thinking", "failed", "unknown"};
  return kWords[state.index()];
}

}  // namespace vumo::runtime::wires
