#pragma once
// The presence roster: where each operator's avatar last stood, by label.
// Filled from the store at start-up (each row a sleeping avatar), recorded
// as live avatars move, turned into a sleeping avatar when a label has
// neither a live nor a sleeping avatar, and written back to the store every
// 30 s and when a label falls asleep.
//
// Promises: a row whose write fails stays dirty and is written again at the
// next flush; flush_all_presence writes every dirty row at once (shutdown).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/store/store_principals.hpp"

namespace vumo::engine::links {

using PresenceRow = store::PresenceEntry;

struct PresenceRoster {
  std::map<std::string, PresenceRow> rows;
  std::set<std::string> dirty;
  std::map<std::string, std::pair<float, float>> first_seen;
  float last_flush = 0;  // frame-clock seconds of the last periodic flush
};

inline constexpr float kPresenceFlushSecs = 30.0f;
inline constexpr float kPresenceEpsilon = 0.01f;

// Writes one row; tests put a failing or recording writer here.
struct PresenceStore {
  std::function<base::Result<std::vector<PresenceRow>>()> load;
  std::function<base::Result<void>(const PresenceRow&)> save;
};
// The store's presence table when a store is open, else none.
std::optional<PresenceStore> presence_store(ecs::World& w);

void hydrate_presence_roster(ecs::World& w);
void track_live_avatars_at(ecs::World& w, uint64_t now_ms);
void track_live_avatars(ecs::World& w);
void reconcile_sleeping_avatars(ecs::World& w);
void flush_presence_roster_at(ecs::World& w, float t);
void flush_presence_roster(ecs::World& w);
// Every dirty row now; failures stay dirty. Returns how many were written.
size_t flush_all_presence(ecs::World& w);

}  // namespace vumo::engine::links
