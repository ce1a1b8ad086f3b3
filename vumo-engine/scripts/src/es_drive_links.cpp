#include "vumo/engine/scripts/es_drive_links.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "vumo/engine/scripts/script_grants.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"

namespace vumo::engine::scripts {

using agents::AgentTurnEdges;

namespace {

std::vector<es::ScriptFire> take_script_fires(ecs::World& w) {
  std::vector<es::ScriptFire> out;
  auto* host = w.get_resource<ScriptHost>();
  if (host == nullptr || !host->runtime) return out;
  for (auto& r : runtime::scripts::take_script_fire_requests(*host->runtime)) {
    out.push_back({std::move(r.from), std::move(r.loop_id), std::move(r.payload)});
  }
  return out;
}

runtime::scripts::ScriptRuntime* script_runtime(ecs::World& w) {
  auto* host = w.get_resource<ScriptHost>();
  return host != nullptr ? host->runtime.get() : nullptr;
}

std::vector<es::DriveTurnEdge> take_turn_edges(ecs::World& w) {
  std::vector<es::DriveTurnEdge> out;
  auto* edges = w.get_resource<AgentTurnEdges>();
  if (edges == nullptr) return out;
  for (auto& e : std::exchange(edges->entries, {})) {
    out.push_back({std::move(e.agent_id), e.completed ? std::optional(std::move(e.reply)) : std::nullopt, e.error});
  }
  return out;
}

}  // namespace

es::DriveLinks es_drive_links() {
  return es::DriveLinks{wired_loop_ids, take_script_fires, script_runtime, take_turn_edges};
}

}  // namespace vumo::engine::scripts
