#include "vumo/engine/links/presence.hpp"

#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/base/clock.hpp"

namespace vumo::engine::links {

namespace pc = protocol;
using board::board_log;

namespace {

bool near(float a, float b) { return std::fabs(a - b) <= kPresenceEpsilon; }

void spawn_sleeping(ecs::World& w, const PresenceRow& row) {
  w.spawn(pc::AvatarPos{row.x, row.y, 0.0f, false}, pc::CursorMeta{0, row.label, {row.r, row.g, row.b}},
          pc::SleepingAvatar{}, replication::Replicate{});
}

// Writes the labels given; a failed one stays dirty for the next flush.
size_t write_rows(ecs::World& w, PresenceRoster& roster, const PresenceStore& store,
                  const std::vector<std::string>& labels) {
  size_t written = 0;
  for (const auto& label : labels) {
    auto it = roster.rows.find(label);
    if (it == roster.rows.end()) {
      roster.dirty.erase(label);
      continue;
    }
    if (auto r = store.save(it->second); !r) {
      board_log(w, LogLevel::kWarning,
                fmt::format("[engine] presence: periodic persist {} failed: {}", label, r.error()));
      continue;
    }
    roster.dirty.erase(label);
    ++written;
  }
  return written;
}

}  // namespace

std::optional<PresenceStore> presence_store(ecs::World& w) {
  if (auto* ps = w.get_resource<PresenceStore>()) return *ps;
  const auto* handle = w.get_resource<store::StoreHandle>();
  if (!handle || !*handle) return std::nullopt;
  store::StoreHandle h = *handle;
  return PresenceStore{[h] { return store::load_presence_rows(h); },
                       [h](const PresenceRow& row) { return store::save_presence_row(h, row); }};
}

void hydrate_presence_roster(ecs::World& w) {
  auto& roster = w.init_resource<PresenceRoster>();
  auto store = presence_store(w);
  if (!store) return;
  auto rows = store->load();
  if (!rows) {
    board_log(w, LogLevel::kWarning, fmt::format("[engine] presence: sleeping-avatar load failed: {}", rows.error()));
    return;
  }
  for (auto& row : *rows) {
    board_log(w, LogLevel::kInfo,
              fmt::format("[engine] presence: sleeping avatar {} at ({:.1f},{:.1f})", row.label, row.x, row.y));
    spawn_sleeping(w, row);
    roster.rows[row.label] = std::move(row);
  }
}

void track_live_avatars_at(ecs::World& w, uint64_t now_ms) {
  auto& roster = w.init_resource<PresenceRoster>();
  for (auto [e, pos, meta] : w.view<const pc::AvatarPos, const pc::CursorMeta>().with<LiveAvatar>()) {
    if (meta.label.empty()) continue;
    auto [base, fresh] = roster.first_seen.try_emplace(meta.label, pos.x, pos.y);
    if (near(base->second.first, pos.x) && near(base->second.second, pos.y)) continue;
    auto [it, created] = roster.rows.try_emplace(meta.label);
    PresenceRow& row = it->second;
    if (created) {
      row = PresenceRow{
          meta.label, pos.x, pos.y, meta.color[0], meta.color[1], meta.color[2], static_cast<int64_t>(now_ms)};
      continue;
    }
    const bool same_colour = row.r == meta.color[0] && row.g == meta.color[1] && row.b == meta.color[2];
    if (near(row.x, pos.x) && near(row.y, pos.y) && same_colour) continue;
    row.x = pos.x;
    row.y = pos.y;
    row.r = meta.color[0];
    row.g = meta.color[1];
    row.b = meta.color[2];
    row.updated_ms = static_cast<int64_t>(now_ms);
    roster.dirty.insert(meta.label);
  }
}

void track_live_avatars(ecs::World& w) { track_live_avatars_at(w, base::unix_now_ms()); }

void reconcile_sleeping_avatars(ecs::World& w) {
  auto& roster = w.init_resource<PresenceRoster>();
  std::set<std::string> live;
  for (auto [e, meta] : w.view<const pc::CursorMeta>().with<LiveAvatar>()) live.insert(meta.label);
  std::set<std::string> asleep;
  std::vector<ecs::Entity> woke;
  for (auto [e, meta] : w.view<const pc::CursorMeta>().with<pc::SleepingAvatar>()) {
    asleep.insert(meta.label);
    if (live.contains(meta.label)) {
      board_log(w, LogLevel::kInfo,
                fmt::format("[engine] presence: {} woke up — sleeping avatar despawned", meta.label));
      woke.push_back(e);
    }
  }
  for (ecs::Entity e : woke) w.despawn(e);
  std::vector<std::string> leaving;
  for (const auto& [label, row] : roster.rows)
    if (!live.contains(label) && !asleep.contains(label)) leaving.push_back(label);
  if (leaving.empty()) return;
  auto store = presence_store(w);
  for (const auto& label : leaving) {
    const PresenceRow row = roster.rows.at(label);
    roster.first_seen.erase(label);
    spawn_sleeping(w, row);
    if (store) {
      if (auto r = store->save(row); r) {
        board_log(w, LogLevel::kInfo,
                  fmt::format("[engine] presence: {} asleep at ({:.1f},{:.1f}) — persisted", label, row.x, row.y));
      } else {
        board_log(w, LogLevel::kWarning, fmt::format("[engine] presence: persist {} failed: {}", label, r.error()));
        roster.dirty.insert(label);  // the next flush tries again
        continue;
      }
    }
    roster.dirty.erase(label);
  }
}

void flush_presence_roster_at(ecs::World& w, float t) {
  auto& roster = w.init_resource<PresenceRoster>();
  if (t - roster.last_flush < kPresenceFlushSecs) return;
  roster.last_flush = t;
  auto store = presence_store(w);
  if (!store || roster.dirty.empty()) return;
  write_rows(w, roster, *store, {roster.dirty.begin(), roster.dirty.end()});
}

void flush_presence_roster(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  flush_presence_roster_at(w, time ? static_cast<float>(time->elapsed_secs()) : 0.0f);
}

size_t flush_all_presence(ecs::World& w) {
  auto* roster = w.get_resource<PresenceRoster>();
  auto store = presence_store(w);
  if (!roster || !store || roster->dirty.empty()) return 0;
  return write_rows(w, *roster, *store, {roster->dirty.begin(), roster->dirty.end()});
}

}  // namespace vumo::engine::links
