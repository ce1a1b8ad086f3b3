// The engine's `es_drive` system as the table provides it: one drive frame
// an Update, over the links it was given.
#include "vumo/engine/es/es_drive_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/board/board_resources.hpp"

namespace vumo::engine::es {
namespace {

TEST(EsDriveSystem, EachUpdateDrivesOneFrameOverTheGivenLinks) {
  testing::TempDir dir;
  int turn_takes = 0;
  int fire_takes = 0;
  DriveLinks links;
  links.take_turn_edges = [&turn_takes](ecs::World&) {
    ++turn_takes;
    return std::vector<DriveTurnEdge>{};
  };
  links.take_script_fires = [&fire_takes](ecs::World&) {
    ++fire_takes;
    return std::vector<ScriptFire>{};
  };
  SystemTable table;
  provide_es_drive_system(table, std::move(links));
  auto system = table.make("es_drive");
  ASSERT_TRUE(system.has_value());

  ecs::App app;
  app.world().insert_resource(board::open_board_chain(dir.path() / "events.jsonl").value());
  std::vector<std::string> log;
  app.world().insert_resource(EngineLog{[&log](LogLevel, std::string_view line) { log.emplace_back(line); }});
  app.add_systems(ecs::Update, std::move(*system));
  app.update();
  app.update();
  EXPECT_EQ(turn_takes, 2);
  EXPECT_EQ(fire_takes, 2);
  ASSERT_NE(app.world().get_resource<DriveState>(), nullptr);
  EXPECT_EQ(std::count(log.begin(), log.end(), "[engine] ES drive: system entered (first tick)"), 1) << log.size();
}

}  // namespace
}  // namespace vumo::engine::es
