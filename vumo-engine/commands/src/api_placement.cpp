#include "vumo/engine/commands/api_placement.hpp"

#include <fmt/format.h>

#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/board/placement.hpp"

namespace vumo::engine::commands {

using nlohmann::json;

core::EventInput api_placement_event(core::Actor actor, const net::ApiPlacementFacts& facts) {
  core::EventInput in;
  in.event_class = core::EventClass::Control;
  in.actor = std::move(actor);
  in.kind = "graph.node.placed";
  in.payload = json{{"resolved", net::api_placement_facts_to_json_value(facts)}, {"verdict", "applied"}};
  return in;
}

bool is_api_placement(const core::Event& e) {
  return e.kind == "graph.node.placed" && e.payload.is_object() && !e.payload.contains("cmd");
}

base::Result<std::string> replay_api_placement(const BoardCtx& b, const core::Event& e) {
  const auto resolved = e.payload.find("resolved");
  auto facts = net::deserialize_api_placement_facts(resolved == e.payload.end() ? json(nullptr) : *resolved);
  if (!facts) return base::Err("unknown/era-mismatched placement facts: {}", facts.error());
  ecs::Commands cmd(b.world);
  if (facts->kind == "agent") {
    auto placed = board::restore_placed_agent(cmd, b.snap(), facts->runtime.value_or(protocol::AgentKind::Cloud),
                                              facts->id, facts->name, facts->prompt, facts->projects, facts->spawned_by,
                                              board::Cell{facts->gx, facts->gy});
    if (!placed) return base::Err(placed.error());
    b.snap().spawned_by[facts->id] = facts->spawned_by.value_or("root");
  } else {
    auto store = board::board_store_of(b.store);
    auto placed = board::place_data_node(cmd, b.snap(), store.get(), facts->kind, facts->id, facts->name, facts->query,
                                         facts->gx, facts->gy, board::board_log_fn(b.world));
    if (!placed) return base::Err(placed.error());
  }
  return fmt::format("place {} {} (api)", facts->kind, facts->id);
}

}  // namespace vumo::engine::commands
