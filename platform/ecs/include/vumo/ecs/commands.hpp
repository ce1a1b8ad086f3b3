#pragma once
// Commands: structural changes queued now and applied at the next sync point.
//
// The scheduler applies the queue right after every system (and every run
// condition), so what a system queued is visible to the next system of the
// same frame. Outside the scheduler, World::flush() applies it. Observers run
// while a command is applied; what they queue is applied right after it.
//
//   void spawn_bullets(World& world) {
//     Commands cmd(world);
//     Entity b = cmd.spawn(Position{}, Velocity{0, 5});  // handle usable at once
//     cmd.entity(b).insert(Damage{3});
//     cmd.insert_resource(LastShot{b});
//     cmd.add([](World& w) { w.send_event(Shot{}); });   // any closure
//   }
//
// A command aimed at an entity that is gone by the time it is applied does
// nothing.

#include "vumo/ecs/world.hpp"

#include <memory>
#include <utility>

namespace vumo::ecs {

namespace detail {
template <class F>
class ClosureCommand final : public Command {
 public:
  explicit ClosureCommand(F fn) : fn_(std::move(fn)) {}
  void apply(World& world) override { fn_(world); }

 private:
  F fn_;
};
}  // namespace detail

class EntityCommands;

class Commands {
 public:
  explicit Commands(World& world) : world_(&world) {}

  // Queues any closure taking World& (move-only captures are fine).
  template <class F>
  Commands& add(F fn) {
    world_->push_command(std::make_unique<detail::ClosureCommand<F>>(std::move(fn)));
    return *this;
  }

  // The entity is allocated now (the handle is valid immediately); its
  // components are inserted when the command is applied.
  template <class... Cs>
  Entity spawn(Cs... components) {
    Entity e = world_->spawn();
    if constexpr (sizeof...(Cs) > 0) {
      add([e, ... cs = std::move(components)](World& w) mutable { w.insert(e, std::move(cs)...); });
    }
    return e;
  }

  EntityCommands entity(Entity e);

  Commands& despawn(Entity e) {
    return add([e](World& w) { w.despawn(e); });
  }

  template <class T>
  Commands& insert_resource(T value) {
    return add([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
  }
  template <class T>
  Commands& init_resource() {
    return add([](World& w) { w.init_resource<T>(); });
  }
  template <class T>
  Commands& remove_resource() {
    return add([](World& w) { w.remove_resource<T>(); });
  }
  template <class T>
  Commands& send_event(T event) {
    return add([ev = std::move(event)](World& w) mutable { w.send_event(std::move(ev)); });
  }

  World& world() { return *world_; }

 private:
  World* world_;
};

class EntityCommands {
 public:
  EntityCommands(Commands commands, Entity e) : commands_(commands), entity_(e) {}

  Entity id() const { return entity_; }

  template <class... Cs>
  EntityCommands& insert(Cs... components) {
    commands_.add([e = entity_, ... cs = std::move(components)](World& w) mutable { w.insert(e, std::move(cs)...); });
    return *this;
  }
  template <class... Ts>
  EntityCommands& remove() {
    commands_.add([e = entity_](World& w) { (w.remove<Ts>(e), ...); });
    return *this;
  }
  EntityCommands& despawn() {
    commands_.despawn(entity_);
    return *this;
  }

 private:
  Commands commands_;
  Entity entity_;
};

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

}  // namespace vumo::ecs
