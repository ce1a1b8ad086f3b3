#include "vumo/engine/agents/client_list.hpp"

#include "vumo/engine/agents/agent_hosting.hpp"

namespace vumo::engine::agents {

base::Result<void> start_terminal_agent(ecs::World& w, const std::string& agent_id, const HostCandidate& host,
                                        std::vector<std::string>& lines) {
  HostingCtx ctx = hosting_ctx(w, lines);
  return send_agent_start(ctx, agent_id, host.peer, host.owner);
}

base::Result<void> stop_terminal_agent(ecs::World& w, const std::string& agent_id, const PeerId& host,
                                       std::vector<std::string>& lines) {
  HostingCtx ctx = hosting_ctx(w, lines);
  return stop_agent(ctx, agent_id, host);
}

}  // namespace vumo::engine::agents
