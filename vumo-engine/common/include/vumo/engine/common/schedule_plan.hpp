#pragma once
// The engine's schedule as data: which system goes into which schedule, what
// it runs after or before, and which run conditions gate it. The two engine
// plugins hold this plan; the system implementations come from a SystemTable,
// so a system is registered exactly when its implementation exists, and the
// plan (order, gating) is the same whether the whole engine or a test with
// instrumented stand-ins provides them.
//
// Ordering names a system by its name within the schedule; a name that no
// registered system carries orders nothing (the framework ignores it), so a
// missing neighbour never blocks a present one.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/ecs/app.hpp"

namespace vumo::engine {

// The chain replay's queue; `pending` is true while queued chain records wait
// for replay (the chain subsystem adds the records themselves).
struct ReplayQueue {
  bool pending = false;
};

// True when there is no ReplayQueue or its pending flag is clear. No side effect.
bool replay_finished(ecs::OptRes<ReplayQueue> queue);

inline constexpr const char* kReplayFinished = "replay_finished";

// System and run-condition implementations by name.
class SystemTable {
 public:
  using SystemFactory = std::function<ecs::SystemConfig()>;
  using ConditionFactory = std::function<ecs::ConditionPtr()>;

  // Replaces an earlier implementation of the same name.
  void provide(const std::string& name, SystemFactory make);
  template <class F>
  void provide_fn(const std::string& name, F fn) {
    provide(name, [name, fn] { return ecs::make_system(name, fn); });
  }
  // A named run condition; every gated system gets its own instance, so a
  // condition with change detection keeps its own state per system.
  void provide_condition(const std::string& name, ConditionFactory make);

  bool has(const std::string& name) const { return systems_.count(name) != 0; }
  std::optional<ecs::SystemConfig> make(const std::string& name) const;
  // `replay_finished` is always known.
  std::optional<ecs::ConditionPtr> condition(const std::string& name) const;

 private:
  std::map<std::string, SystemFactory> systems_;
  std::map<std::string, ConditionFactory> conditions_;
};

// One system of the plan.
struct PlannedSystem {
  std::string name;
  std::vector<std::string> after = {};
  std::vector<std::string> before = {};
  std::vector<std::string> run_if = {};  // condition names, all must hold
};

// Adds the system when the table has it (and every condition it names);
// returns whether it was added.
bool add_planned(ecs::App& app, const SystemTable& table, ecs::ScheduleLabel label, const PlannedSystem& planned);

struct PlannedGroup {
  std::vector<PlannedSystem> members;
  bool chained = false;                  // members run in the order listed
  std::vector<std::string> run_if = {};  // one shared condition for the group
};

// Adds the members the table has as one group; nothing when none is there.
// Returns the number of members added.
size_t add_planned_group(ecs::App& app, const SystemTable& table, ecs::ScheduleLabel label, const PlannedGroup& group);

// One registration step: a lone system (one member, no shared condition) or a
// group added in one call.
struct PlannedStep {
  ecs::ScheduleLabel schedule;
  PlannedGroup group;
};

// Performs the steps in order; returns the number of systems added.
size_t add_plan(ecs::App& app, const SystemTable& table, const std::vector<PlannedStep>& plan);

// Every system name the plan uses, in plan order.
std::vector<std::string> planned_names(const std::vector<PlannedStep>& plan);

}  // namespace vumo::engine
