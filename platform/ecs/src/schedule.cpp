#include "vumo/ecs/schedule.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <queue>

namespace vumo::ecs {

namespace {

// An exception escaping a system would abort the whole frame (and the
// engine's loop with it); it is turned into that system's error instead.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return base::Err("uncaught exception: {}", e.what());
  } catch (...) {
    return base::Err("uncaught exception");
  }
}

// Runs f as one "system run" for change detection: it sees what changed since
// last_run, and what it writes is stamped with a tick of its own.
template <class F>
auto run_ticked(World& world, Tick& last_run, F&& f) {
  Tick this_run = world.increment_change_tick();
  Tick saved = world.last_run();
  world.set_last_run(last_run);
  auto result = guarded(std::forward<F>(f));
  world.set_last_run(saved);
  last_run = this_run;
  world.increment_change_tick();
  return result;
}

}  // namespace

void Schedule::add(SystemConfig config) {
  SystemNode node;
  node.name = std::move(config.name);
  node.system = std::move(config.system);
  node.before = std::move(config.before_names);
  node.after = std::move(config.after_names);
  node.sets = std::move(config.set_names);
  node.conditions = std::move(config.conditions);
  systems_.push_back(std::move(node));
  dirty_ = true;
}

void Schedule::add(GroupConfig config) {
  // A group is an anonymous set: its constraints and its one shared condition
  // live on the set, so they apply to the members as a whole.
  std::string set_name = fmt::format("(group {} of {})", ++anonymous_groups_, name_);
  SetConfig& set = configure_set(set_name);
  set.before_names = std::move(config.before_names);
  set.after_names = std::move(config.after_names);
  set.conditions = std::move(config.conditions);
  size_t first = systems_.size();
  for (auto& member : config.members) {
    member.set_names.push_back(set_name);
    for (const auto& outer : config.set_names) member.set_names.push_back(outer);
    add(std::move(member));
  }
  if (config.chained) {
    for (size_t i = first + 1; i < systems_.size(); ++i) chain_edges_.emplace_back(i - 1, i);
  }
}

SetConfig& Schedule::configure_set(const std::string& name) {
  dirty_ = true;
  return sets_[name];
}

std::vector<size_t> Schedule::resolve(const std::string& name) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < systems_.size(); ++i) {
    const auto& node = systems_[i];
    if (node.name == name || std::find(node.all_sets.begin(), node.all_sets.end(), name) != node.all_sets.end()) {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<std::string> Schedule::expand_sets(const std::vector<std::string>& direct) const {
  std::vector<std::string> out = direct;
  for (size_t i = 0; i < out.size(); ++i) {
    auto set = sets_.find(out[i]);
    if (set == sets_.end()) continue;
    for (const auto& parent : set->second.set_names) {
      if (std::find(out.begin(), out.end(), parent) == out.end()) out.push_back(parent);
    }
  }
  return out;
}

base::Result<void> Schedule::build() {
  const size_t n = systems_.size();
  for (auto& node : systems_) node.all_sets = expand_sets(node.sets);
  std::vector<std::vector<size_t>> succ(n);
  std::vector<size_t> indegree(n, 0);
  unresolved_.clear();
  auto edge = [&](size_t from, size_t to) {
    if (from == to) return;
    succ[from].push_back(to);
    ++indegree[to];
  };
  auto targets = [&](const std::string& name) {
    auto t = resolve(name);
    if (t.empty() && std::find(unresolved_.begin(), unresolved_.end(), name) == unresolved_.end()) {
      unresolved_.push_back(name);
    }
    return t;
  };
  auto constrain = [&](const std::vector<size_t>& members, const std::vector<std::string>& before,
                       const std::vector<std::string>& after) {
    for (const auto& name : before) {
      for (size_t t : targets(name))
        for (size_t m : members) edge(m, t);
    }
    for (const auto& name : after) {
      for (size_t t : targets(name))
        for (size_t m : members) edge(t, m);
    }
  };
  for (size_t i = 0; i < n; ++i) constrain({i}, systems_[i].before, systems_[i].after);
  for (const auto& [name, set] : sets_) constrain(resolve(name), set.before_names, set.after_names);
  for (auto [from, to] : chain_edges_) edge(from, to);

  // Kahn's algorithm; the smallest registration index goes first among the
  // ready systems, which makes the order stable and predictable.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i) {
    if (indegree[i] == 0) ready.push(i);
  }
  std::vector<size_t> order;
  while (!ready.empty()) {
    size_t i = ready.top();
    ready.pop();
    order.push_back(i);
    for (size_t s : succ[i]) {
      if (--indegree[s] == 0) ready.push(s);
    }
  }
  if (order.size() == n) {
    order_ = std::move(order);
    dirty_ = false;
    return base::Ok();
  }

  // Every system left over still waits for a left-over predecessor, so
  // walking backwards through predecessors must come round to a system seen
  // before: that stretch is a cycle.
  std::vector<std::vector<size_t>> pred(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t s : succ[i]) pred[s].push_back(i);
  std::vector<int> seen_at(n, -1);
  std::vector<size_t> path;
  size_t cur = 0;
  while (indegree[cur] == 0) ++cur;
  while (seen_at[cur] < 0) {
    seen_at[cur] = static_cast<int>(path.size());
    path.push_back(cur);
    for (size_t p : pred[cur]) {
      if (indegree[p] > 0) {
        cur = p;
        break;
      }
    }
  }
  std::string cycle = fmt::format("`{}`", systems_[cur].name);
  for (size_t k = path.size(); k-- > static_cast<size_t>(seen_at[cur]);) {
    cycle += fmt::format(" -> `{}`", systems_[path[k]].name);
  }
  return base::Err("ordering cycle in schedule `{}`: {}", name_, cycle);
}

std::vector<std::string> Schedule::order() const {
  std::vector<std::string> names;
  for (size_t i : order_) names.push_back(systems_[i].name);
  return names;
}

void Schedule::report(World& world, const std::string& source, const std::string& error) {
  auto [it, fresh] = reported_.try_emplace(source, error);
  if (!fresh && it->second == error) return;
  it->second = error;
  world.report_error(system_error(source, error));
}

bool Schedule::evaluate(World& world, const std::string& owner, std::vector<ConditionPtr>& conditions) {
  bool all = true;
  for (auto& cond : conditions) {
    auto r = run_ticked(world, cond->last_run, [&] { return cond->evaluate(world); });
    if (!r) {
      report(world, owner, r.error());
      all = false;
    } else if (!*r) {
      all = false;
    }
  }
  if (world.has_pending_commands()) world.flush();
  return all;
}

void Schedule::run(World& world) {
  if (dirty_) {
    auto built = build();
    if (!built) {
      if (!build_failed_) world.report_error(ErrorReport{name_, built.error(), built.error()});
      build_failed_ = true;
      return;
    }
    build_failed_ = false;
  }
  for (auto& [_, state] : set_states_) state.evaluated = false;

  for (size_t i : order_) {
    SystemNode& node = systems_[i];
    bool run = true;
    for (const auto& set_name : node.all_sets) {
      auto set = sets_.find(set_name);
      if (set == sets_.end() || set->second.conditions.empty()) continue;
      SetState& state = set_states_[set_name];
      if (!state.evaluated) {
        state.evaluated = true;
        state.value = evaluate(world, set_name, set->second.conditions);
      }
      run = run && state.value;
    }
    if (!run) continue;
    if (!node.conditions.empty() && !evaluate(world, node.name, node.conditions)) continue;

    auto result = run_ticked(world, node.last_run, [&] { return node.system->run(world); });
    // Observers and closures run here; what they throw is charged to the
    // system whose commands were being applied.
    auto applied = guarded([&]() -> base::Result<void> {
      world.flush();
      return base::Ok();
    });
    if (!result) {
      report(world, node.name, result.error());
    } else if (!applied) {
      report(world, node.name, applied.error());
    } else {
      clear_report(node.name);
    }
  }
}

}  // namespace vumo::ecs
