#pragma once
// Per-type component storage (a sparse set) and change ticks.
//
// Each component type lives in its own Storage<T>: a dense array of values
// with the owning entities beside it, and a sparse index from entity index to
// dense slot. Lookups are O(1); iteration walks the dense arrays. Removal
// swaps the last element into the hole, so structural changes while iterating
// the same storage are not allowed (queue them with Commands instead).

#include "vumo/ecs/entity.hpp"
#include "vumo/ecs/type_id.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vumo::ecs {

// World ticks are 64-bit: at thousands of system runs per second they never
// wrap in the life of a process, so comparisons need no wrap handling.
using Tick = uint64_t;

// When a component value was inserted and last mutably accessed.
struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
  bool is_added(Tick last_run) const { return added > last_run; }
  bool is_changed(Tick last_run) const { return changed > last_run; }
};

// Mutable access to a component that marks it changed on the first write
// access (operator-> / operator* / get()). read() looks without marking.
// A default-constructed or missing Mut is false and must not be dereferenced.
// `newest`: the storage's newest change tick, moved on with the value's.
template <class T>
class Mut {
 public:
  Mut() = default;
  Mut(T* value, ComponentTicks* ticks, Tick now, Tick* newest = nullptr)
      : value_(value), ticks_(ticks), now_(now), newest_(newest) {}

  explicit operator bool() const { return value_ != nullptr; }
  T& get() {
    set_changed();
    return *value_;
  }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  const T& read() const { return *value_; }
  // Marks the value changed even when nothing was written (e.g. to wake a
  // reader that filters on Changed<T>).
  void set_changed() {
    if (ticks_) ticks_->changed = now_;
    if (newest_ && *newest_ < now_) *newest_ = now_;
  }
  // Writes without marking the value changed.
  T& bypass_change_detection() { return *value_; }
  const ComponentTicks& ticks() const { return *ticks_; }

 private:
  T* value_ = nullptr;
  ComponentTicks* ticks_ = nullptr;
  Tick now_ = 0;
  Tick* newest_ = nullptr;
};

class StorageBase {
 public:
  virtual ~StorageBase() = default;
  virtual bool contains(Entity e) const = 0;
  virtual void erase(Entity e) = 0;
  virtual const std::string& component_name() const = 0;

  size_t size() const { return entities_.size(); }
  const std::vector<Entity>& entities() const { return entities_; }

  ComponentTicks* ticks(Entity e) {
    size_t i = slot(e);
    return i == kNone ? nullptr : &ticks_[i];
  }

  // Whether any value was inserted or marked changed after `last_run`: when
  // not, a scan for changed values finds none and need not run. Values
  // removed since leave their ticks here, so the answer errs only towards
  // yes.
  bool changed_since(Tick last_run) const { return newest_change_ > last_run; }
  // Whether a value was removed (or its entity despawned) after `last_run`.
  bool removed_since(Tick last_run) const { return newest_removal_ > last_run; }
  // Where Mut records a change, so that changed_since sees it.
  Tick* newest_change() { return &newest_change_; }
  // Called by the world with its tick after it erased a value.
  void note_removal(Tick now) { newest_removal_ = now; }

 protected:
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t slot(Entity e) const {
    if (e.index >= sparse_.size()) return kNone;
    uint32_t i = sparse_[e.index];
    return (i != kNone && entities_[i] == e) ? i : kNone;
  }

  std::vector<uint32_t> sparse_;
  std::vector<Entity> entities_;
  std::vector<ComponentTicks> ticks_;
  Tick newest_change_ = 0;
  Tick newest_removal_ = 0;
};

template <std::movable T>
class Storage final : public StorageBase {
 public:
  bool contains(Entity e) const override { return slot(e) != kNone; }
  const std::string& component_name() const override { return type_name<T>(); }

  T* get(Entity e) {
    size_t i = slot(e);
    return i == kNone ? nullptr : &values_[i];
  }
  T& at_slot(size_t i) { return values_[i]; }
  ComponentTicks& ticks_at_slot(size_t i) { return ticks_[i]; }

  // Inserts or replaces. Returns true when the entity did not have T before.
  // A replacement keeps the added tick and marks the value changed.
  bool insert(Entity e, T value, Tick now) {
    if (now > newest_change_) newest_change_ = now;
    if (size_t i = slot(e); i != kNone) {
      values_[i] = std::move(value);
      ticks_[i].changed = now;
      return false;
    }
    if (e.index >= sparse_.size()) sparse_.resize(e.index + 1, kNone);
    sparse_[e.index] = static_cast<uint32_t>(entities_.size());
    entities_.push_back(e);
    values_.push_back(std::move(value));
    ticks_.push_back({now, now});
    return true;
  }

  void erase(Entity e) override {
    size_t i = slot(e);
    if (i == kNone) return;
    size_t last = entities_.size() - 1;
    if (i != last) {
      entities_[i] = entities_[last];
      values_[i] = std::move(values_[last]);
      ticks_[i] = ticks_[last];
      sparse_[entities_[i].index] = static_cast<uint32_t>(i);
    }
    sparse_[e.index] = kNone;
    entities_.pop_back();
    values_.pop_back();
    ticks_.pop_back();
  }

 private:
  std::vector<T> values_;
};

}  // namespace vumo::ecs
