#pragma once
// World: entities, their components, resources, events and observers.
//
//   struct Position { float x = 0, y = 0; };        // components are plain structs
//   struct Velocity { float dx = 0, dy = 0; };
//   struct Gravity { float g = 9.8f; };             // so are resources
//
//   World world;
//   Entity e = world.spawn(Position{}, Velocity{1, 0});
//   world.init_resource<Gravity>();                  // only when absent
//   for (auto [id, pos, vel] : world.view<Position, const Velocity>()) pos->x += vel.dx;
//   world.on_remove<Position>("log_removal", [](World& w, Entity e) {
//     fmt::print("gone from {}\n", w.get<Position>(e)->x);   // still readable here
//   });
//   Commands(world).entity(e).remove<Velocity>();    // deferred until world.flush()
//
// Systems, schedules and the frame loop are in app.hpp.
//
// Threading: a World and everything in it belongs to one thread. Main-thread-
// only state is therefore an ordinary resource.
//
// Change detection: the world keeps a tick that moves forward when a system
// starts and when it ends. A component remembers the tick at which it was
// inserted and last mutably accessed (get_mut, Mut<T> from a view). The
// scheduler sets last_run() to the running system's previous run, so
// view().added<T>() / changed<T>() mean "since this system last ran".
//
// Stale handles: every operation checks the handle's generation; on a dead or
// reused entity it does nothing (insert/remove/despawn return false, get
// returns null).

#include "vumo/base/result.hpp"
#include "vumo/ecs/entity.hpp"
#include "vumo/ecs/events.hpp"
#include "vumo/ecs/storage.hpp"
#include "vumo/ecs/type_id.hpp"
#include "vumo/ecs/view.hpp"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vumo::ecs {

class World;

// A deferred change to the world (see commands.hpp).
class Command {
 public:
  virtual ~Command() = default;
  virtual void apply(World& world) = 0;
};

// An error surfaced by a system, a run condition, the scheduler or the App.
struct ErrorReport {
  std::string source;   // the system (or schedule, plugin) it concerns
  std::string error;    // the error text itself
  std::string message;  // the full line handed to the handler
};
using ErrorHandler = std::function<void(const ErrorReport&)>;

// "Encountered an error in system `{name}`: {error}"
ErrorReport system_error(std::string_view system, std::string_view error);
// Prints report.message and a newline to stderr.
void print_error_to_stderr(const ErrorReport& report);

// Observers run synchronously inside the insert/remove/despawn that triggers
// them, so a removal observer still sees the component (and the rest of the
// entity). They may change the world; structural changes to the entity under
// removal are better queued with Commands.
using ObserverFn = std::function<void(World&, Entity)>;

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- entities ----
  Entity spawn();
  template <class... Cs>
  Entity spawn(Cs&&... components) {
    Entity e = spawn();
    insert(e, std::forward<Cs>(components)...);
    return e;
  }
  bool alive(Entity e) const;
  // Runs every on_remove observer that watches one of the entity's components,
  // in the order the observers were registered, while all components are
  // still present; then drops the components and frees the handle.
  bool despawn(Entity e);
  size_t entity_count() const { return alive_count_; }

  // ---- components ----
  // Inserts or replaces each component. All of them are in place before any
  // on_add observer runs; observers run only for components new on e, in
  // argument order.
  template <class... Cs>
  bool insert(Entity e, Cs... values);
  // Runs on_remove observers of T (component still present), then removes it.
  template <class T>
  bool remove(Entity e);
  template <class T>
  bool has(Entity e) const {
    auto* s = find_storage<T>();
    return s && alive(e) && s->contains(e);
  }
  template <class T>
  const T* get(Entity e) const;
  // Mutable access; marks the component changed on first write access.
  template <class T>
  Mut<T> get_mut(Entity e);
  template <class T>
  const ComponentTicks* ticks(Entity e) const;

  template <class... Ts>
  View<Ts...> view() {
    return View<Ts...>(*this, std::make_tuple(storage<std::remove_const_t<Ts>>()...), last_run_, change_tick_);
  }

  // Storage of T, created on first use.
  template <class T>
  Storage<T>* storage();
  template <class T>
  Storage<T>* find_storage() const;

  // ---- resources ----
  // Creates T from args only when no T exists; returns the one in the world.
  template <class T, class... Args>
  T& init_resource(Args&&... args);
  // Inserts T, replacing an existing one.
  template <class T>
  T& insert_resource(T value);
  template <class T>
  bool remove_resource();
  template <class T>
  bool has_resource() const {
    return resources_.count(type_id<T>()) != 0;
  }
  // Optional access: null when absent.
  template <class T>
  T* get_resource() const;
  // Required access as a value: an error naming the type when absent, so a
  // system can return it and be reported instead of crashing.
  template <class T>
  base::Result<T*> resource() const;

  // ---- events ----
  // Registers Events<T> (created when absent) so that update_events() ages it.
  template <class T>
  Events<T>& add_event();
  template <class T>
  void send_event(T event) {
    add_event<T>().send(std::move(event));
  }
  // Starts a new event frame for every registered event type.
  void update_events();

  // ---- observers ----
  template <class T>
  void on_add(std::string name, ObserverFn fn) {
    add_observer(type_id<T>(), true, std::move(name), std::move(fn));
  }
  template <class T>
  void on_remove(std::string name, ObserverFn fn) {
    add_observer(type_id<T>(), false, std::move(name), std::move(fn));
  }

  // ---- deferred commands ----
  void push_command(std::unique_ptr<Command> command) { queue_.push_back(std::move(command)); }
  bool has_pending_commands() const { return !queue_.empty(); }
  // Applies queued commands in order. Commands queued while one is applied
  // (by observers) are applied right after it, before the next one.
  void flush();

  // ---- change ticks ----
  Tick change_tick() const { return change_tick_; }
  Tick increment_change_tick() { return ++change_tick_; }
  Tick last_run() const { return last_run_; }
  void set_last_run(Tick tick) { last_run_ = tick; }
  // Whether a value of any of Cs was inserted, marked changed or removed
  // since last_run(): a system whose results follow from those components
  // alone may skip a run when none was.
  template <class... Cs>
  bool touched_since_last_run() const {
    return touched_since<Cs...>(last_run_);
  }
  // The same after a tick of the caller's own, for state kept across runs
  // that must also see what its own system wrote after taking it.
  template <class... Cs>
  bool touched_since(Tick tick) const {
    auto touched = [tick](const StorageBase* s) { return s && (s->changed_since(tick) || s->removed_since(tick)); };
    return (touched(find_storage<Cs>()) || ...);
  }

  // ---- errors ----
  void set_error_handler(ErrorHandler handler) { error_handler_ = std::move(handler); }
  void report_error(const ErrorReport& report) const { error_handler_(report); }

 private:
  struct ResourceBase {
    virtual ~ResourceBase() = default;
  };
  template <class T>
  struct ResourceBox final : ResourceBase {
    explicit ResourceBox(T v) : value(std::move(v)) {}
    template <class... Args>
    explicit ResourceBox(std::in_place_t, Args&&... args) : value(make(std::forward<Args>(args)...)) {}
    T value;

    // Aggregates from braces: clang 14 has no C++20 aggregate init from parentheses.
    template <class... Args>
    static T make(Args&&... args) {
      if constexpr (std::is_constructible_v<T, Args&&...>) {
        return T(std::forward<Args>(args)...);
      } else {
        return T{std::forward<Args>(args)...};
      }
    }
  };
  struct Observer {
    TypeId type;
    bool on_add;
    std::string name;
    ObserverFn fn;
  };
  struct Slot {
    uint32_t generation = 0;
    bool alive = false;
  };

  void add_observer(TypeId type, bool on_add, std::string name, ObserverFn fn);
  void run_observers(TypeId type, bool on_add, Entity e);
  StorageBase* storage_by_id(TypeId id) const { return id < storages_.size() ? storages_[id].get() : nullptr; }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t alive_count_ = 0;
  std::vector<Entity> despawning_;
  std::vector<std::unique_ptr<StorageBase>> storages_;  // by TypeId
  std::unordered_map<TypeId, std::unique_ptr<ResourceBase>> resources_;
  std::unordered_set<TypeId> event_types_;
  std::vector<std::function<void(World&)>> event_updaters_;
  std::vector<Observer> observers_;  // registration order
  std::vector<std::unique_ptr<Command>> queue_;
  Tick change_tick_ = 1;
  Tick last_run_ = 0;
  ErrorHandler error_handler_ = print_error_to_stderr;
};

// ---------------------------------------------------------------------------

template <class T>
Storage<T>* World::find_storage() const {
  return static_cast<Storage<T>*>(storage_by_id(type_id<T>()));
}

template <class T>
Storage<T>* World::storage() {
  TypeId id = type_id<T>();
  if (id >= storages_.size()) storages_.resize(id + 1);
  if (!storages_[id]) storages_[id] = std::make_unique<Storage<T>>();
  return static_cast<Storage<T>*>(storages_[id].get());
}

template <class... Cs>
bool World::insert(Entity e, Cs... values) {
  static_assert(sizeof...(Cs) > 0);
  static_assert((std::movable<Cs> && ...), "components must be movable");
  if (!alive(e)) return false;
  const bool fresh[] = {storage<Cs>()->insert(e, std::move(values), change_tick_)...};
  const TypeId ids[] = {type_id<Cs>()...};
  for (size_t i = 0; i < sizeof...(Cs); ++i) {
    if (fresh[i]) run_observers(ids[i], true, e);
  }
  return true;
}

template <class T>
bool World::remove(Entity e) {
  auto* s = find_storage<T>();
  if (!s || !alive(e) || !s->contains(e)) return false;
  run_observers(type_id<T>(), false, e);
  s->erase(e);
  s->note_removal(change_tick_);
  return true;
}

template <class T>
const T* World::get(Entity e) const {
  auto* s = find_storage<T>();
  return (s && alive(e)) ? s->get(e) : nullptr;
}

template <class T>
Mut<T> World::get_mut(Entity e) {
  auto* s = find_storage<T>();
  if (!s || !alive(e)) return {};
  T* v = s->get(e);
  return v ? Mut<T>(v, s->ticks(e), change_tick_, s->newest_change()) : Mut<T>();
}

template <class T>
const ComponentTicks* World::ticks(Entity e) const {
  auto* s = find_storage<T>();
  return (s && alive(e)) ? s->ticks(e) : nullptr;
}

template <class T, class... Args>
T& World::init_resource(Args&&... args) {
  auto& slot = resources_[type_id<T>()];
  if (!slot) slot = std::make_unique<ResourceBox<T>>(std::in_place, std::forward<Args>(args)...);
  return static_cast<ResourceBox<T>*>(slot.get())->value;
}

template <class T>
T& World::insert_resource(T value) {
  auto& slot = resources_[type_id<T>()];
  slot = std::make_unique<ResourceBox<T>>(std::move(value));
  return static_cast<ResourceBox<T>*>(slot.get())->value;
}

template <class T>
bool World::remove_resource() {
  return resources_.erase(type_id<T>()) != 0;
}

template <class T>
T* World::get_resource() const {
  auto it = resources_.find(type_id<T>());
  return it == resources_.end() ? nullptr : &static_cast<ResourceBox<T>*>(it->second.get())->value;
}

template <class T>
base::Result<T*> World::resource() const {
  if (T* r = get_resource<T>()) return r;
  return base::Err("resource `{}` does not exist", type_name<T>());
}

template <class T>
Events<T>& World::add_event() {
  if (event_types_.insert(type_id<T>()).second) {
    event_updaters_.push_back([](World& w) {
      if (auto* ev = w.get_resource<Events<T>>()) ev->update();
    });
  }
  return init_resource<Events<T>>();
}

template <class... Ts>
template <class U>
StorageBase* View<Ts...>::find() const {
  return world_->find_storage<std::remove_const_t<U>>();
}

}  // namespace vumo::ecs
