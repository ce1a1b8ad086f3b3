#include "vumo/ecs/world.hpp"

#include <algorithm>
#include <cstdio>

namespace vumo::ecs {

ErrorReport system_error(std::string_view system, std::string_view error) {
  return ErrorReport{std::string(system), std::string(error),
                     fmt::format("Encountered an error in system `{}`: {}", system, error)};
}

void print_error_to_stderr(const ErrorReport& report) { std::fprintf(stderr, "%s\n", report.message.c_str()); }

World::World() = default;
World::~World() = default;

Entity World::spawn() {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.push_back({});
  }
  slots_[index].alive = true;
  ++alive_count_;
  return Entity{index, slots_[index].generation};
}

bool World::alive(Entity e) const {
  return e.index < slots_.size() && slots_[e.index].alive && slots_[e.index].generation == e.generation;
}

bool World::despawn(Entity e) {
  if (!alive(e)) return false;
  // An observer that despawns the entity it is watching must not recurse.
  if (std::find(despawning_.begin(), despawning_.end(), e) != despawning_.end()) return false;
  despawning_.push_back(e);
  for (size_t i = 0; i < observers_.size(); ++i) {
    const Observer& ob = observers_[i];
    if (ob.on_add) continue;
    StorageBase* s = storage_by_id(ob.type);
    if (!s || !s->contains(e)) continue;
    ObserverFn fn = ob.fn;  // the observer may register others and move observers_
    fn(*this, e);
  }
  for (auto& s : storages_) {
    if (s && s->contains(e)) {
      s->erase(e);
      s->note_removal(change_tick_);
    }
  }
  despawning_.erase(std::find(despawning_.begin(), despawning_.end(), e));
  Slot& slot = slots_[e.index];
  slot.alive = false;
  ++slot.generation;
  free_.push_back(e.index);
  --alive_count_;
  return true;
}

void World::add_observer(TypeId type, bool on_add, std::string name, ObserverFn fn) {
  observers_.push_back(Observer{type, on_add, std::move(name), std::move(fn)});
}

void World::run_observers(TypeId type, bool on_add, Entity e) {
  for (size_t i = 0; i < observers_.size(); ++i) {
    if (!alive(e)) return;  // an earlier observer despawned it
    if (observers_[i].type != type || observers_[i].on_add != on_add) continue;
    ObserverFn fn = observers_[i].fn;
    fn(*this, e);
  }
}

void World::update_events() {
  for (auto& update : event_updaters_) update(*this);
}

void World::flush() {
  while (!queue_.empty()) {
    std::vector<std::unique_ptr<Command>> batch;
    batch.swap(queue_);
    for (auto& command : batch) {
      command->apply(*this);
      if (!queue_.empty()) flush();
    }
  }
}

}  // namespace vumo::ecs
