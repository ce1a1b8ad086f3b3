#pragma once
// Views: iterate the entities that carry a set of components.
//
//   for (auto [e, pos, vel] : world.view<Position, const Velocity>().without<Frozen>()) {
//     pos->x += vel.dx;            // Position is mutable: Mut<Position>, marks changed
//   }
//
// A `const T` is handed out as `const T&`; a plain `T` as Mut<T>, which marks
// the component changed on its first write access. Filters:
//   with<T...>()    the entity must also carry T
//   without<T...>() the entity must not carry T
//   added<T>()      T was inserted since the querying system's last run
//   changed<T>()    T was inserted or written since the querying system's last run
//   changed_any<T...>() at least one of the T it carries was inserted or written
//                   since then (the others may be absent)
// "Last run" is that of the system the view is created in (outside systems:
// the tick set with World::set_last_run, 0 by default: everything is new).
// A view is a cheap value; create it where it is used. Entities must not be
// spawned, despawned or have components inserted/removed while a view over
// the same storages is being iterated: use Commands for that.

#include "vumo/ecs/storage.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vumo::ecs {

class World;

namespace detail {

template <class T>
using StorageOf = Storage<std::remove_const_t<T>>;

template <class T>
using ItemRef = std::conditional_t<std::is_const_v<T>, T&, Mut<T>>;

enum class FilterKind { kWith, kWithout, kAdded, kChanged, kChangedAny };

struct FilterTerm {
  StorageBase* storage;  // null when no entity ever had the component
  FilterKind kind;
  std::vector<StorageBase*> any = {};  // kChangedAny: the alternatives
};

}  // namespace detail

template <class... Ts>
class View {
 public:
  using Item = std::tuple<Entity, detail::ItemRef<Ts>...>;

  View(World& world, std::tuple<detail::StorageOf<Ts>*...> storages, Tick last_run, Tick now)
      : world_(&world), storages_(storages), last_run_(last_run), now_(now) {}

  template <class... Us>
  View& with() & {
    (add_filter<Us>(detail::FilterKind::kWith), ...);
    return *this;
  }
  template <class... Us>
  View with() && {
    return std::move(with<Us...>());
  }
  template <class... Us>
  View& without() & {
    (add_filter<Us>(detail::FilterKind::kWithout), ...);
    return *this;
  }
  template <class... Us>
  View without() && {
    return std::move(without<Us...>());
  }
  template <class... Us>
  View& added() & {
    (add_filter<Us>(detail::FilterKind::kAdded), ...);
    return *this;
  }
  template <class... Us>
  View added() && {
    return std::move(added<Us...>());
  }
  template <class... Us>
  View& changed() & {
    (add_filter<Us>(detail::FilterKind::kChanged), ...);
    return *this;
  }
  template <class... Us>
  View changed() && {
    return std::move(changed<Us...>());
  }
  template <class... Us>
  View& changed_any() & {
    filters_.push_back({nullptr, detail::FilterKind::kChangedAny, {find<Us>()...}});
    reset();
    return *this;
  }
  template <class... Us>
  View changed_any() && {
    return std::move(changed_any<Us...>());
  }

  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Item;
    iterator() = default;
    iterator(View* view, size_t pos) : view_(view), pos_(pos) { skip(); }
    Item operator*() const { return view_->item(view_->driver_->entities()[pos_]); }
    iterator& operator++() {
      ++pos_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }

   private:
    void skip() {
      if (!view_->driver_) {
        pos_ = 0;
        return;
      }
      const auto& ents = view_->driver_->entities();
      while (pos_ < ents.size() && !view_->matches(ents[pos_])) ++pos_;
    }
    View* view_ = nullptr;
    size_t pos_ = 0;
  };

  iterator begin() {
    pick_driver();
    return iterator(this, 0);
  }
  iterator end() {
    pick_driver();
    return iterator(this, driver_ ? driver_->size() : 0);
  }

  // Calls fn(Entity, refs...) or fn(refs...) for every matching entity.
  template <class F>
  void each(F&& fn) {
    for (auto item : *this) {
      if constexpr (std::is_invocable_v<F&, Entity, detail::ItemRef<Ts>...>) {
        std::apply(fn, item);
      } else {
        std::apply([&](Entity, auto&&... refs) { fn(std::forward<decltype(refs)>(refs)...); }, item);
      }
    }
  }

  bool contains(Entity e) {
    pick_driver();
    return driver_ && driver_->contains(e) && matches(e);
  }
  std::optional<Item> get(Entity e) {
    if (!contains(e)) return std::nullopt;
    return item(e);
  }
  size_t count() {
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }
  bool empty() { return begin() == end(); }
  // The one matching entity; nullopt when there is none or more than one.
  std::optional<Item> single() {
    auto it = begin();
    if (it == end()) return std::nullopt;
    auto next = it;
    if (++next != end()) return std::nullopt;
    return *it;
  }

 private:
  template <class U>
  StorageBase* find() const;
  template <class U>
  void add_filter(detail::FilterKind kind) {
    filters_.push_back({find<U>(), kind});
    reset();
  }
  void reset() {
    picked_ = false;
    driver_ = nullptr;
  }

  void pick_driver() {
    if (picked_) return;
    picked_ = true;
    impossible_ = false;
    auto consider = [&](StorageBase* s) {
      if (!s) {
        impossible_ = true;
        return;
      }
      if (!driver_ || s->size() < driver_->size()) driver_ = s;
    };
    std::apply([&](auto*... s) { (consider(s), ...); }, storages_);
    for (const auto& f : filters_) {
      if (f.kind != detail::FilterKind::kWithout && f.kind != detail::FilterKind::kChangedAny) consider(f.storage);
      // A storage with nothing new since the last run matches no entity:
      // an idle frame's change-filtered view walks nothing.
      if ((f.kind == detail::FilterKind::kAdded || f.kind == detail::FilterKind::kChanged) && f.storage &&
          !f.storage->changed_since(last_run_)) {
        impossible_ = true;
      }
      if (f.kind == detail::FilterKind::kChangedAny &&
          std::none_of(f.any.begin(), f.any.end(), [&](StorageBase* s) { return s && s->changed_since(last_run_); })) {
        impossible_ = true;
      }
    }
    if (impossible_) driver_ = nullptr;
  }

  bool matches(Entity e) const {
    bool all = std::apply([&](auto*... s) { return (s->contains(e) && ...); }, storages_);
    if (!all) return false;
    for (const auto& f : filters_) {
      switch (f.kind) {
        case detail::FilterKind::kWith:
          if (!f.storage->contains(e)) return false;
          break;
        case detail::FilterKind::kWithout:
          if (f.storage && f.storage->contains(e)) return false;
          break;
        case detail::FilterKind::kAdded: {
          auto* t = f.storage->ticks(e);
          if (!t || !t->is_added(last_run_)) return false;
          break;
        }
        case detail::FilterKind::kChanged: {
          auto* t = f.storage->ticks(e);
          if (!t || !t->is_changed(last_run_)) return false;
          break;
        }
        case detail::FilterKind::kChangedAny: {
          bool any = false;
          for (StorageBase* s : f.any) {
            auto* t = s ? s->ticks(e) : nullptr;
            if (t && t->is_changed(last_run_)) {
              any = true;
              break;
            }
          }
          if (!any) return false;
          break;
        }
      }
    }
    return true;
  }

  template <class T>
  detail::ItemRef<T> ref(detail::StorageOf<T>* s, Entity e) const {
    if constexpr (std::is_const_v<T>) {
      return *s->get(e);
    } else {
      return Mut<T>(s->get(e), s->ticks(e), now_, s->newest_change());
    }
  }

  Item item(Entity e) const {
    return std::apply([&](auto*... s) { return Item(e, ref<Ts>(s, e)...); }, storages_);
  }

  World* world_;
  std::tuple<detail::StorageOf<Ts>*...> storages_;
  std::vector<detail::FilterTerm> filters_;
  Tick last_run_;
  Tick now_;
  StorageBase* driver_ = nullptr;
  bool picked_ = false;
  bool impossible_ = false;
};

}  // namespace vumo::ecs
