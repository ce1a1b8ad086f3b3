#pragma once
// Schedule: an ordered collection of systems run one after the other.
//
// Order: the before/after constraints of systems, groups and sets form a
// graph; the schedule runs its systems in a topological order of that graph,
// and where the graph leaves a choice, in registration order. The order is
// fixed once built, so a constraint holds whether or not the earlier system
// actually runs in a frame. A cycle makes build() fail with the systems on it.
//
// Each run of the schedule, for each system in order:
//   1. the conditions of its sets, each evaluated at most once per run, at the
//      first member that reaches this point; a false one skips the system;
//   2. its own conditions, all evaluated; any false one skips the system;
//   3. the system runs with last_run() set to its previous run;
//   4. the commands it queued are applied (the sync point), so the next system
//      sees them.
// An error from a system, or a parameter that cannot be supplied, skips that
// system for this run and is reported through the world's error handler with
// "Encountered an error in system `{name}`: {error}". A system that keeps
// failing with the same error is reported once; it is reported again after it
// succeeded in between or when the error text changes. An exception thrown by
// a system or condition is caught and treated as its error. Commands queued
// before the failure are still applied. A failing condition counts as false.

#include "vumo/base/result.hpp"
#include "vumo/ecs/system.hpp"
#include "vumo/ecs/world.hpp"

#include <map>
#include <string>
#include <vector>

namespace vumo::ecs {

// A named set of systems: constraints and conditions that apply to every
// member. A set may itself be in other sets (in_set); its members then belong
// to those too.
struct SetConfig : Constraints<SetConfig> {};

class Schedule {
 public:
  explicit Schedule(std::string name) : name_(std::move(name)) {}
  Schedule(Schedule&&) = default;
  Schedule& operator=(Schedule&&) = default;

  const std::string& name() const { return name_; }

  void add(SystemConfig config);
  void add(GroupConfig config);
  // The set's configuration, created on first use; changes mark the schedule
  // for rebuilding.
  SetConfig& configure_set(const std::string& name);

  // Resolves the order. Fails on an ordering cycle, naming the systems on it.
  base::Result<void> build();
  // Builds when needed (a build error is reported once and the schedule does
  // not run), then runs the systems as described above.
  void run(World& world);

  size_t size() const { return systems_.size(); }
  // System names in run order (after a successful build).
  std::vector<std::string> order() const;
  // Names used in before/after that match no system and no set.
  const std::vector<std::string>& unresolved_names() const { return unresolved_; }

 private:
  struct SystemNode {
    std::string name;
    std::unique_ptr<SystemBase> system;
    std::vector<std::string> before, after, sets;
    std::vector<std::string> all_sets;  // sets plus the sets they are in, transitively
    std::vector<ConditionPtr> conditions;
    Tick last_run = 0;
  };
  struct SetState {
    bool evaluated = false;
    bool value = true;
  };

  std::vector<size_t> resolve(const std::string& name) const;
  std::vector<std::string> expand_sets(const std::vector<std::string>& direct) const;
  bool evaluate(World& world, const std::string& owner, std::vector<ConditionPtr>& conditions);
  void report(World& world, const std::string& source, const std::string& error);
  void clear_report(const std::string& source) { reported_.erase(source); }

  std::string name_;
  std::vector<SystemNode> systems_;
  std::map<std::string, SetConfig> sets_;
  std::map<std::string, SetState> set_states_;
  std::vector<std::pair<size_t, size_t>> chain_edges_;  // (earlier, later)
  std::map<std::string, std::string> reported_;         // source -> error last reported
  std::vector<size_t> order_;
  std::vector<std::string> unresolved_;
  bool dirty_ = true;
  bool build_failed_ = false;
  size_t anonymous_groups_ = 0;
};

}  // namespace vumo::ecs
