#pragma once
// Systems and run conditions, and how they are described for a schedule.
//
// A system is any callable whose parameters are system parameters (params.hpp;
// usually just World&) and which returns void or base::Result<void>. A
// returned error is reported through the world's error handler. Stateful
// functors keep their state between runs; Local<T> does the same for plain
// functions.
//
// A run condition is a callable with system parameters returning bool. It is
// evaluated each time its system is about to run, after the systems ordered
// before it have run and their commands have been applied.
//
//   app.add_systems(Update, make_system("apply_commands", apply_commands)
//                              .after("replay_chain_events")
//                              .run_if(replay_finished));
//   app.add_systems(Update, group(VUMO_SYSTEM(track), VUMO_SYSTEM(reconcile)).chain());

#include "vumo/base/result.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/ecs/world.hpp"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vumo::ecs {

namespace detail {

template <class F>
struct FnTraits : FnTraits<decltype(&std::decay_t<F>::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};
template <class R, class... A>
struct FnTraits<R(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};

// Fetches a callable's parameters and calls it. Holds the callable and the
// per-parameter state (Local values, event cursors) for its whole life.
template <class F, class Args = typename FnTraits<F>::Args>
class Invoker;

template <class F, class... A>
class Invoker<F, std::tuple<A...>> {
 public:
  using Ret = std::invoke_result_t<F&, A...>;

  explicit Invoker(F fn) : fn_(std::move(fn)) {}

  // Calls `then(result_of_fn)`, or returns the first parameter error.
  template <class Then>
  auto invoke(World& w, Then&& then) {
    return invoke_impl(w, std::index_sequence_for<A...>{}, std::forward<Then>(then));
  }

 private:
  template <size_t... I, class Then>
  auto invoke_impl(World& w, std::index_sequence<I...>, Then&& then) -> decltype(then(std::declval<Ret*>())) {
    std::tuple<std::optional<typename Param<A>::Fetched>...> got;
    std::optional<base::Error> error;
    auto fetch = [&](auto index) {
      constexpr size_t J = decltype(index)::value;
      if (error) return;
      using P = std::tuple_element_t<J, std::tuple<A...>>;
      auto r = Param<P>::fetch(w, std::get<J>(states_));
      if (!r) {
        error = std::move(r).take_error();
        return;
      }
      std::get<J>(got).emplace(std::move(*r));
    };
    (fetch(std::integral_constant<size_t, I>{}), ...);
    (void)fetch;  // unused for systems without parameters
    if (error) return std::move(*error);
    if constexpr (std::is_void_v<Ret>) {
      fn_(static_cast<A>(*std::get<I>(got))...);
      return then(static_cast<Ret*>(nullptr));
    } else {
      Ret ret = fn_(static_cast<A>(*std::get<I>(got))...);
      return then(&ret);
    }
  }

  F fn_;
  std::tuple<typename Param<A>::State...> states_;
};

}  // namespace detail

class SystemBase {
 public:
  virtual ~SystemBase() = default;
  virtual base::Result<void> run(World& world) = 0;
};

class ConditionBase {
 public:
  virtual ~ConditionBase() = default;
  virtual base::Result<bool> evaluate(World& world) = 0;
  // Change ticks of the condition itself (its own Changed/Added views).
  Tick last_run = 0;
};

namespace detail {

template <class F>
class FunctionSystem final : public SystemBase {
 public:
  explicit FunctionSystem(F fn) : invoker_(std::move(fn)) {}
  base::Result<void> run(World& world) override {
    using Ret = typename Invoker<F>::Ret;
    static_assert(std::is_void_v<Ret> || std::is_same_v<Ret, base::Result<void>>,
                  "a system returns void or base::Result<void>");
    return invoker_.invoke(world, [](Ret* ret) -> base::Result<void> {
      if constexpr (std::is_void_v<Ret>) {
        return base::Ok();
      } else {
        return std::move(*ret);
      }
    });
  }

 private:
  Invoker<F> invoker_;
};

template <class F>
class FunctionCondition final : public ConditionBase {
 public:
  explicit FunctionCondition(F fn) : invoker_(std::move(fn)) {}
  base::Result<bool> evaluate(World& world) override {
    using Ret = typename Invoker<F>::Ret;
    static_assert(std::is_same_v<Ret, bool> || std::is_same_v<Ret, base::Result<bool>>,
                  "a run condition returns bool or base::Result<bool>");
    return invoker_.invoke(world, [](Ret* ret) -> base::Result<bool> { return std::move(*ret); });
  }

 private:
  Invoker<F> invoker_;
};

}  // namespace detail

using ConditionPtr = std::shared_ptr<ConditionBase>;

template <class F>
ConditionPtr make_condition(F fn) {
  return std::make_shared<detail::FunctionCondition<F>>(std::move(fn));
}

// Ordering and gating shared by systems, groups and sets. `before`/`after`
// name a system or a set (a system's name is resolved within its schedule,
// whichever plugin added it); a name that matches nothing orders nothing.
template <class Self>
struct Constraints {
  std::vector<std::string> before_names, after_names, set_names;
  std::vector<ConditionPtr> conditions;

  Self& before(std::string name) & {
    before_names.push_back(std::move(name));
    return self();
  }
  Self&& before(std::string name) && { return std::move(before(std::move(name))); }
  Self& after(std::string name) & {
    after_names.push_back(std::move(name));
    return self();
  }
  Self&& after(std::string name) && { return std::move(after(std::move(name))); }
  Self& in_set(std::string name) & {
    set_names.push_back(std::move(name));
    return self();
  }
  Self&& in_set(std::string name) && { return std::move(in_set(std::move(name))); }
  // All conditions of a system must hold; each is evaluated every time the
  // system is considered (no short cut), so conditions with state stay in step.
  template <class C>
  Self& run_if(C cond) & {
    conditions.push_back(make_condition(std::move(cond)));
    return self();
  }
  template <class C>
  Self&& run_if(C cond) && {
    return std::move(run_if(std::move(cond)));
  }
  Self& run_if(ConditionPtr cond) & {
    conditions.push_back(std::move(cond));
    return self();
  }
  Self&& run_if(ConditionPtr cond) && { return std::move(run_if(std::move(cond))); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// A system with its name, constraints and conditions, ready to be added.
struct SystemConfig : Constraints<SystemConfig> {
  std::string name;
  std::unique_ptr<SystemBase> system;
};

template <class F>
SystemConfig make_system(std::string name, F fn) {
  SystemConfig config;
  config.name = std::move(name);
  config.system = std::make_unique<detail::FunctionSystem<F>>(std::move(fn));
  return config;
}

// Names a system after the function: VUMO_SYSTEM(apply_commands).
#define VUMO_SYSTEM(fn) ::vumo::ecs::make_system(#fn, fn)

// Several systems added in one call. Constraints on the group apply to every
// member; conditions on the group are one shared condition, evaluated once per
// schedule run, before the first member would run; when false, every member is
// skipped in that run. chain() orders the members as listed.
struct GroupConfig : Constraints<GroupConfig> {
  std::vector<SystemConfig> members;
  bool chained = false;

  GroupConfig& chain() & {
    chained = true;
    return *this;
  }
  GroupConfig&& chain() && {
    chained = true;
    return std::move(*this);
  }
};

template <class... S>
GroupConfig group(S&&... systems) {
  GroupConfig g;
  (g.members.push_back(std::forward<S>(systems)), ...);
  return g;
}

// Built-in run conditions.
template <class T>
ConditionPtr resource_exists() {
  return make_condition([](World& w) { return w.has_resource<T>(); });
}
ConditionPtr not_(ConditionPtr cond);

}  // namespace vumo::ecs
