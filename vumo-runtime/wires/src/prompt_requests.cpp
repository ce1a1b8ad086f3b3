#include "vumo/runtime/wires/prompt_requests.hpp"

#include <fmt/format.h>

namespace vumo::runtime::wires {

std::string_view prompt_state_word(const PromptState& state) {
  static constexpr std::string_view kWords[] = {"pending", "delivered", "recipient_thinking", "failed", "unknown"};
  return kWords[state.index()];
}

std::optional<std::string> HeldLoad::refusal(const std::string& agent_id, uint64_t bytes, uint64_t queued,
                                             uint64_t queued_bytes) const {
  HeldTally now;
  if (auto it = by_agent.find(agent_id); it != by_agent.end()) now = it->second;
  now.prompts += queued;
  now.bytes += queued_bytes;
  if (now.prompts < bound.max_prompts && bytes <= bound.max_bytes && now.bytes <= bound.max_bytes - bytes)
    return std::nullopt;
  return fmt::format("held prompts for agent {} are full: {} prompts, {} bytes held (bound {} prompts, {} bytes)",
                     agent_id, now.prompts, now.bytes, bound.max_prompts, bound.max_bytes);
}

void HeldLoad::add(const std::string& agent_id, uint64_t bytes) {
  HeldTally& t = by_agent[agent_id];
  ++t.prompts;
  t.bytes += bytes;
}

}  // namespace vumo::runtime::wires
