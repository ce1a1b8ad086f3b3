#include "vumo/engine/agents/hosting.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "vumo/base/setting_env.hpp"
#include "vumo/engine/common/setting_warning.hpp"

namespace vumo::engine::agents {

std::string owner_key(const std::optional<std::string>& bound_principal, const PeerId& peer) {
  return bound_principal ? *bound_principal : "peer:" + peer.text();
}

std::optional<std::string> host_of_agent(const AgentOwners& owners, std::string_view agent_id) {
  auto it = owners.by_agent.find(std::string(agent_id));
  if (it == owners.by_agent.end()) return std::nullopt;
  return it->second;
}

void hold_for_grace(HostGrace& grace, const std::string& agent_id, std::string owner, uint64_t deadline_ms) {
  grace.holds[agent_id] = {std::move(owner), deadline_ms};
}

uint64_t host_grace_secs_of(std::optional<std::string_view> value, const LogFn& log) {
  constexpr uint64_t kDefault = 120;
  if (!value) return kDefault;
  std::string_view v = *value;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
    warn_unusable_setting(log, "JAXO_HOST_GRACE_SECS", *value, "a whole number of seconds", std::to_string(kDefault));
    return kDefault;
  }
  return n <= 1 ? 1 : n;
}

uint64_t host_grace_secs(const LogFn& log) { return host_grace_secs_of(base::env_raw("JAXO_HOST_GRACE_SECS"), log); }

bool is_cloud_agent(const core::GridSnapshot& board, std::string_view agent_id) {
  auto it = board.agent_runtimes.find(std::string(agent_id));
  if (it == board.agent_runtimes.end()) return false;
  const std::string& r = it->second;
  if (r.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = r[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "cloud"[i]) return false;
  }
  return true;
}

}  // namespace vumo::engine::agents
