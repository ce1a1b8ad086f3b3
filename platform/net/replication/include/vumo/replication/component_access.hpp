#pragma once
// ComponentAccess: reaching one replicated component type in a World when
// only its std::type_index is known (the protocol registry describes
// components by type, never by name, so this layer stays free of any
// application's component list).
//
//   ComponentTable table;
//   table.add_all<std::tuple<Position, Health>>();   // the same types the registry holds
//   world.insert_resource(std::move(table));
//
// Promises: every function is a plain forwarder to World for its type; get()
// copies the value out (an empty any when the entity lacks it); insert()
// replaces an existing value and so marks it changed.
#include <any>
#include <functional>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "vumo/ecs/world.hpp"

namespace vumo::replication {

struct ComponentAccess {
  std::type_index type = typeid(void);
  std::function<const ecs::ComponentTicks*(ecs::World&, ecs::Entity)> ticks;  // null when absent
  std::function<std::any(ecs::World&, ecs::Entity)> get;
  std::function<bool(ecs::World&, ecs::Entity, std::any)> insert;  // false: the any held another type
  std::function<void(ecs::World&, ecs::Entity)> remove;
  // The type's storage (null while no entity ever held it), so a caller that
  // walks many entities reaches their ticks without a call per entity.
  std::function<ecs::StorageBase*(ecs::World&)> storage;
};

template <class T>
ComponentAccess access_of() {
  ComponentAccess a;
  a.type = typeid(T);
  a.ticks = [](ecs::World& w, ecs::Entity e) { return w.ticks<T>(e); };
  a.get = [](ecs::World& w, ecs::Entity e) -> std::any {
    const T* v = w.get<T>(e);
    return v ? std::any(*v) : std::any();
  };
  a.insert = [](ecs::World& w, ecs::Entity e, std::any value) {
    T* v = std::any_cast<T>(&value);
    if (!v) return false;
    w.insert(e, std::move(*v));
    return true;
  };
  a.remove = [](ecs::World& w, ecs::Entity e) { w.remove<T>(e); };
  a.storage = [](ecs::World& w) -> ecs::StorageBase* { return w.find_storage<T>(); };
  return a;
}

// World resource: the access of every replicated component type.
class ComponentTable {
 public:
  template <class T>
  void add() {
    table_.insert_or_assign(std::type_index(typeid(T)), access_of<T>());
  }
  template <class Tuple>
  void add_all() {
    add_tuple(static_cast<Tuple*>(nullptr));
  }
  const ComponentAccess* find(std::type_index type) const {
    auto it = table_.find(type);
    return it == table_.end() ? nullptr : &it->second;
  }

 private:
  template <class... Ts>
  void add_tuple(std::tuple<Ts...>*) {
    (add<Ts>(), ...);
  }
  std::unordered_map<std::type_index, ComponentAccess> table_;
};

}  // namespace vumo::replication
