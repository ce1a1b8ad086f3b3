#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine {

bool replay_finished(ecs::OptRes<ReplayQueue> queue) { return !queue || !queue->pending; }

void SystemTable::provide(const std::string& name, SystemFactory make) { systems_[name] = std::move(make); }

void SystemTable::provide_condition(const std::string& name, ConditionFactory make) {
  conditions_[name] = std::move(make);
}

std::optional<ecs::SystemConfig> SystemTable::make(const std::string& name) const {
  auto it = systems_.find(name);
  if (it == systems_.end()) return std::nullopt;
  ecs::SystemConfig config = it->second();
  config.name = name;  // the plan's name is the one ordering refers to
  return config;
}

std::optional<ecs::ConditionPtr> SystemTable::condition(const std::string& name) const {
  if (auto it = conditions_.find(name); it != conditions_.end()) return it->second();
  if (name == kReplayFinished) return ecs::make_condition(replay_finished);
  return std::nullopt;
}

namespace {

// The configured system, or none when it or one of its conditions is missing.
std::optional<ecs::SystemConfig> configure(const SystemTable& table, const PlannedSystem& planned) {
  auto config = table.make(planned.name);
  if (!config) return std::nullopt;
  for (const auto& name : planned.run_if) {
    auto cond = table.condition(name);
    if (!cond) return std::nullopt;  // never run a gated system ungated
    config->run_if(std::move(*cond));
  }
  for (const auto& a : planned.after) config->after(a);
  for (const auto& b : planned.before) config->before(b);
  return config;
}

}  // namespace

bool add_planned(ecs::App& app, const SystemTable& table, ecs::ScheduleLabel label, const PlannedSystem& planned) {
  auto config = configure(table, planned);
  if (!config) return false;
  app.add_systems(label, std::move(*config));
  return true;
}

size_t add_planned_group(ecs::App& app, const SystemTable& table, ecs::ScheduleLabel label, const PlannedGroup& group) {
  ecs::GroupConfig g;
  for (const auto& member : group.members) {
    if (auto config = configure(table, member)) g.members.push_back(std::move(*config));
  }
  if (g.members.empty()) return 0;
  for (const auto& name : group.run_if) {
    auto cond = table.condition(name);
    if (!cond) return 0;
    g.run_if(std::move(*cond));
  }
  if (group.chained) g.chain();
  size_t added = g.members.size();
  app.add_systems(label, std::move(g));
  return added;
}

size_t add_plan(ecs::App& app, const SystemTable& table, const std::vector<PlannedStep>& plan) {
  size_t added = 0;
  for (const auto& step : plan) {
    if (step.group.members.size() == 1 && step.group.run_if.empty()) {
      added += add_planned(app, table, step.schedule, step.group.members.front()) ? 1 : 0;
    } else {
      added += add_planned_group(app, table, step.schedule, step.group);
    }
  }
  return added;
}

std::vector<std::string> planned_names(const std::vector<PlannedStep>& plan) {
  std::vector<std::string> names;
  for (const auto& step : plan) {
    for (const auto& m : step.group.members) names.push_back(m.name);
  }
  return names;
}

}  // namespace vumo::engine
