#pragma once
// The bug-wave game as engine systems. While a connected operator pilots an
// embodied avatar, waves of bugs appear around the pilots (or around the
// nodes), chase the nearest pilot and bite it; clients shoot them with
// ShotFired, which the engine relays with its own shooter id and origin and
// resolves as an instant ray. Every client with a live avatar has one
// replicated Health; one at 0 is Dead and comes back 3 s later.
//
//   provide_wave_systems(table);   // the plan's spawn_wave_scoreboard, tick_wave_director,
//                                  // tick_bugs, relay_shots, sync_health_entities, respawn_dead
//
// Promises:
// - A bug entity carries BugState and the replicate-to-all marker only; a
//   bug at 0 hit points (killed, despawn pending) is out of the game at
//   once: no further hit, score, BugDied, move or bite.
// - A client's shots count at most one per 0.4 s (faster ones are dropped
//   with at most one counted warning per client per second); a shot whose
//   direction is not finite is dropped; a weapon name is cut to 32 bytes on
//   a character boundary.
// - The systems create the resources they need (WaveDirector, CombatRoster)
//   when they are missing.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {

enum class WavePhase : uint8_t { Dormant = 0, Incoming = 1, Active = 2, Cleared = 3 };

// World resource shared by the three parts of the game.
struct WaveDirector {
  std::optional<ecs::Entity> scoreboard;
  uint32_t next_bug_id = 0;
  float contact_timer = 0;  // seconds since the last bite pass
  uint32_t wave = 0;
  float countdown = 0;  // seconds left of Incoming or Cleared
  uint32_t score = 0;   // kills since the horde last woke up
  uint8_t phase = 0;    // WavePhase
};

// World resource: client number -> that client's health entity.
struct CombatRoster {
  std::unordered_map<uint64_t, ecs::Entity> entities;
};

// On a health entity from the frame its hp reached 0 until its respawn;
// `died_at` in frame-clock seconds.
struct Dead {
  double died_at = 0;
};

inline constexpr float kIncomingSecs = 3.0f;
inline constexpr float kClearedSecs = 4.0f;
inline constexpr double kRespawnSecs = 3.0;
inline constexpr uint16_t kFullHealth = 100;
inline constexpr uint16_t kShotDamage = 20;
inline constexpr uint16_t kBiteDamage = 8;
inline constexpr float kBiteInterval = 0.5f;
inline constexpr uint8_t kShotBugDamage = 3;
inline constexpr double kShotCooldownSecs = 0.4;
inline constexpr size_t kMaxWeaponBytes = 32;
// Cells beyond a client's camera within which it is still sent bugs, so
// that one walking in is on the screen's edge before it shows.
inline constexpr float kInterestMargin = 3.0f;

// Every node but pipes, as float rectangles, in query order.
std::vector<WaveRect> node_obstacles(ecs::World& w);

// Startup: the scoreboard entity with a zeroed, replicated WaveState, and
// the links' interest (replication::ReplicationInterest) placing every bug
// at its position, when there is none yet.
void spawn_wave_scoreboard(ecs::World& w);
// Update: the wave phase machine, spawns and the scoreboard. `dt` seconds.
void tick_wave_director_dt(ecs::World& w, float dt);
void tick_wave_director(ecs::World& w);

// The shared damage rule: nothing without a roster entry, a Health or with
// hp 0; else hp falls (saturating) and reaching 0 inserts Dead{now}.
void damage_client(ecs::World& w, uint64_t client_id, uint16_t amount, double now);

// Whether the client's health entity in CombatRoster is at 0 (dead until
// its respawn); false for a client without one.
bool client_is_dead(ecs::World& w, uint64_t client_id);

// Update: one health entity per live avatar's client, none for others; also
// tells the links' avatar movement to hold dead pilots (links::AvatarDownCheck).
void sync_health_entities(ecs::World& w);
// Update: full health again 3 s after death, the avatar pushed out of nodes.
void respawn_dead_at(ecs::World& w, double now);
void respawn_dead(ecs::World& w);

// World resource: per client, when its last accepted shot was and the drops
// not yet told.
struct ShotLimiter {
  struct Entry {
    std::optional<double> last_shot;
    std::optional<double> last_warning;
    uint64_t dropped_untold = 0;
  };
  std::unordered_map<uint64_t, Entry> clients;
};

// Update: relays and resolves the clients' ShotFired. `now` in frame-clock seconds.
void relay_shots_at(ecs::World& w, double now);
void relay_shots(ecs::World& w);

// Update: bugs walk towards their nearest pilot; bites every 0.5 s.
void tick_bugs_dt(ecs::World& w, float dt, double now);
void tick_bugs(ecs::World& w);

void provide_wave_systems(SystemTable& table);

}  // namespace vumo::engine::waves
