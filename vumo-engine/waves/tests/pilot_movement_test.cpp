// Dead pilots and the links' avatar movement: the roster's health decides,
// not any Health entity lying around in the world.
#include <gtest/gtest.h>

#include "vumo/engine/links/link_server.hpp"
#include "wave_world.hpp"

namespace vumo::engine::waves {
namespace {

enum class Setup {
  Alive,            // roster health full
  DeadByShot,       // roster health driven to 0 by damage
  StrayZeroHealth,  // roster health full, another Health{client, 0} in the world
  OtherClientDead,  // a different pilot is dead
  Respawned,        // died, then came back
};

struct Case {
  const char* name;
  Setup setup;
  bool moves;
};

class PilotMovement : public ::testing::TestWithParam<Case> {};

TEST_P(PilotMovement, DeadPilotsTurnButDoNotMove) {
  WaveWorld ww;
  // The avatars of clients 1 and 2, each steered by its link's inputs.
  auto steered = [&](uint64_t client, float x) {
    ecs::Entity link = ww.w.spawn(links::LinkInputs{net::AvatarInputs{1, 0, 1.5f, true}, 1, true});
    ecs::Entity a = ww.avatar(client, x, 0);
    ww.w.insert(a, replication::ControlledBy{link, true});
    return a;
  };
  ecs::Entity a = steered(1, 0);
  steered(2, 30);
  ww.sync_health();
  switch (GetParam().setup) {
    case Setup::Alive:
      break;
    case Setup::DeadByShot:
      damage_client(ww.w, 1, kFullHealth, 1.0);
      ww.w.flush();
      break;
    case Setup::StrayZeroHealth:
      ww.w.spawn(pc::Health{1, 0, kFullHealth});
      break;
    case Setup::OtherClientDead:
      damage_client(ww.w, 2, kFullHealth, 1.0);
      ww.w.flush();
      break;
    case Setup::Respawned:
      damage_client(ww.w, 1, kFullHealth, 1.0);
      ww.w.flush();
      respawn_dead_at(ww.w, 1.0 + kRespawnSecs);
      ww.w.flush();
      break;
  }
  const float x0 = ww.w.get<pc::AvatarPos>(a)->x;
  links::engine_avatar_movement_dt(ww.w, 0.1f);
  const auto& pos = *ww.w.get<pc::AvatarPos>(a);
  EXPECT_EQ(pos.x > x0, GetParam().moves) << pos.x;
  EXPECT_EQ(pos.facing, 1.5f) << "every pilot turns";
}

INSTANTIATE_TEST_SUITE_P(Cases, PilotMovement,
                         ::testing::Values(Case{"Alive", Setup::Alive, true},
                                           Case{"DeadByShot", Setup::DeadByShot, false},
                                           Case{"StrayZeroHealth", Setup::StrayZeroHealth, true},
                                           Case{"OtherClientDead", Setup::OtherClientDead, true},
                                           Case{"Respawned", Setup::Respawned, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vumo::engine::waves
