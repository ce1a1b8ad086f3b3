#include "vumo/engine/agents/runtime_resources.hpp"

#include <algorithm>
#include <chrono>

namespace vumo::engine::agents {

std::optional<PeerId> HostRegistry::host_of(std::string_view agent_id) const {
  auto it = by_agent.find(std::string(agent_id));
  if (it == by_agent.end()) return std::nullopt;
  return it->second;
}

const HeldPrompt* HeldPrompts::find(std::string_view prompt_id) const {
  auto it = std::find_if(prompts.begin(), prompts.end(), [&](const HeldPrompt& p) { return p.prompt_id == prompt_id; });
  return it == prompts.end() ? nullptr : &*it;
}

void record_agent_progress(AgentProgress& progress, const std::string& agent_id, uint64_t seq, std::string session_id,
                           uint64_t now_ms) {
  progress.by_agent[agent_id] = ProgressMark{now_ms, seq, std::move(session_id)};
}

bool progressed_since(const AgentProgress& progress, std::string_view agent_id, uint64_t since_ms) {
  auto it = progress.by_agent.find(std::string(agent_id));
  return it != progress.by_agent.end() && it->second.at_ms >= since_ms;
}

uint64_t wall_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void init_runtime_resources(ecs::World& w) {
  w.init_resource<CorrLineage>();
  w.init_resource<HostRegistry>();
  w.init_resource<AgentOwners>();
  w.init_resource<HostGrace>();
  w.init_resource<HeldPrompts>();
  w.init_resource<runtime::wires::HeldLoad>();
  w.init_resource<AgentProgress>();
}

}  // namespace vumo::engine::agents
