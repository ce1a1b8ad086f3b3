// Finding a node by id through the indexes answers what a pass over the
// board answers, whatever happened to the board in between.

#include "vumo/engine/board/node_lookup.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {
namespace {

std::optional<ecs::Entity> first_by_scan(ecs::World& w, std::string_view id) {
  for (auto [e, nid] : w.view<const protocol::NodeId>())
    if (nid.value == id) return e;
  return std::nullopt;
}

TEST(NodeLookup, AnEntityIsFoundAsAScanFindsIt) {
  ecs::World w;
  std::vector<ecs::Entity> made;
  auto spawn = [&](std::string id) {
    made.push_back(w.spawn(protocol::NodeId{std::move(id)}, protocol::GridPos{0, 0}));
    return made.back();
  };
  for (const char* id : {"a", "b", "c", "d"}) spawn(id);
  (void)find_node_entity(w, "a");  // the index starts from the entities already there
  const struct {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"nothing", [] {}},
      {"spawned after the index", [&] { spawn("e"); }},
      {"despawned", [&] { w.despawn(made[1]); }},
      {"a second entity under one id", [&] { spawn("c"); }},
      {"the first of the two despawned", [&] { w.despawn(made[2]); }},
      {"the id taken off", [&] { w.remove<protocol::NodeId>(made[3]); }},
      {"the id given back", [&] { w.insert(made[3], protocol::NodeId{"d"}); }},
      {"an id changed in place", [&] { w.get_mut<protocol::NodeId>(made[0])->value = "z"; }},
      {"an id replaced by insert", [&] { w.insert(made[4], protocol::NodeId{"y"}); }},
      {"a freed index reused", [&] { spawn("b"); }},
      {"despawned in a row",
       [&] {
         w.despawn(made[0]);
         w.despawn(made[3]);
       }},
  };
  for (const auto& step : steps) {
    step.change();
    for (const char* id : {"a", "b", "c", "d", "e", "y", "z", "none"}) {
      EXPECT_EQ(find_node_entity(w, id), first_by_scan(w, id)) << step.what << ": " << id;
    }
  }
}

core::AgentNode record(std::string id) {
  core::AgentNode a;
  a.id = std::move(id);
  return a;
}

TEST(NodeLookup, ARecordIsFoundAsAScanFindsIt) {
  EngineSnapshot es;
  auto& agents = es.board.agents;
  for (const char* id : {"a", "b", "c", "d"}) agents.push_back(record(id));
  es.board.pipes.push_back({"p", 0, 0, core::PipeDir::Right});
  const struct {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"nothing", [] {}},
      {"appended", [&] { agents.push_back(record("e")); }},
      {"taken out of the middle", [&] { agents.erase(agents.begin() + 1); }},
      {"a second record under an id", [&] { agents.push_back(record("c")); }},
      {"the first of the two taken out", [&] { agents.erase(agents.begin() + 1); }},
      {"an id changed in place", [&] { agents[0].id = "z"; }},
      {"taken out and another appended",
       [&] {
         agents.erase(agents.begin());
         agents.push_back(record("b"));
       }},
      {"the board replaced",
       [&] {
         es.board.agents = {record("d"), record("a")};
       }},
      {"emptied", [&] { agents.clear(); }},
      {"filled again",
       [&] {
         agents = {record("q"), record("a")};
       }},
  };
  for (const auto& step : steps) {
    step.change();
    for (const char* id : {"a", "b", "c", "d", "e", "q", "z", "p", "none"}) {
      EXPECT_EQ(find_agent_mut(es, id), find_agent_record(es.board.agents, id)) << step.what << ": " << id;
      EXPECT_EQ(find_pipe_mut(es, id), find_pipe(es.board, id)) << step.what << ": " << id;
    }
  }
}

}  // namespace
}  // namespace vumo::engine::board
