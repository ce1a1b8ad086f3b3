#pragma once
// App: plugins, schedules and the frame loop around one World.
//
//   struct Score { int points = 0; };
//   void award(ResMut<Score> score) { score->points += 1; }
//   base::Result<void> report(World& w) {
//     auto score = w.resource<Score>();           // error instead of a crash
//     if (!score) return std::move(score).take_error();
//     fmt::print("{}\n", (*score)->points);
//     return base::Ok();
//   }
//   struct ScorePlugin : Plugin {
//     void build(App& app) override {
//       app.init_resource<Score>();
//       app.add_systems(Update, VUMO_SYSTEM(award));
//       app.add_systems(Update, VUMO_SYSTEM(report).after("award"));  // by name
//     }
//   };
//
//   App app;
//   app.add_plugin(ScorePlugin{});
//   app.update();        // one frame (tests); Startup runs in the first one
//   return app.run();    // or: loop at 64 Hz until an AppExit event is sent
//
// One frame, in order: Time advances, event queues age one frame, Startup
// (first frame only), First, PreUpdate, then FixedPreUpdate / FixedUpdate /
// FixedPostUpdate once per due fixed step (zero or more times), Update,
// PostUpdate, Last. Commands are applied after every system.

#include "vumo/base/result.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/events.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/ecs/schedule.hpp"
#include "vumo/ecs/system.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/ecs/world.hpp"

#include <array>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vumo::ecs {

enum class ScheduleLabel {
  Startup,
  First,
  PreUpdate,
  FixedPreUpdate,
  FixedUpdate,
  FixedPostUpdate,
  Update,
  PostUpdate,
  Last,
};
inline constexpr ScheduleLabel Startup = ScheduleLabel::Startup;
inline constexpr ScheduleLabel First = ScheduleLabel::First;
inline constexpr ScheduleLabel PreUpdate = ScheduleLabel::PreUpdate;
inline constexpr ScheduleLabel FixedPreUpdate = ScheduleLabel::FixedPreUpdate;
inline constexpr ScheduleLabel FixedUpdate = ScheduleLabel::FixedUpdate;
inline constexpr ScheduleLabel FixedPostUpdate = ScheduleLabel::FixedPostUpdate;
inline constexpr ScheduleLabel Update = ScheduleLabel::Update;
inline constexpr ScheduleLabel PostUpdate = ScheduleLabel::PostUpdate;
inline constexpr ScheduleLabel Last = ScheduleLabel::Last;
inline constexpr size_t kScheduleCount = 9;

std::string_view schedule_name(ScheduleLabel label);

class App;

// A unit of registration. build() runs once, when the plugin is added;
// finish() and cleanup() run once each, in the order plugins were added,
// before the first frame. A unique plugin (the default) is added at most once
// per App: adding it again is ignored and reported.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void build(App& app) = 0;
  virtual void finish(App&) {}
  virtual void cleanup(App&) {}
  // Defaults to the plugin's type name, e.g. "vumo::engine::EngineServerPlugin".
  virtual std::string name() const;
  virtual bool is_unique() const { return true; }
};

// Sent (to Events<AppExit>) to end App::run() after the current frame.
struct AppExit {
  int code = 0;
};

using Clock = std::chrono::steady_clock;
using TimeSource = std::function<Clock::time_point()>;
using Sleeper = std::function<void(Clock::time_point)>;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  World& world() { return world_; }

  // ---- plugins ----
  App& add_plugin(std::unique_ptr<Plugin> plugin);
  template <std::derived_from<Plugin> P>
  App& add_plugin(P plugin) {
    return add_plugin(std::make_unique<P>(std::move(plugin)));
  }
  bool has_plugin(std::string_view name) const;

  // ---- systems ----
  App& add_systems(ScheduleLabel label, SystemConfig config);
  App& add_systems(ScheduleLabel label, GroupConfig config);
  template <class F>
  App& add_system(ScheduleLabel label, std::string name, F fn) {
    return add_systems(label, make_system(std::move(name), std::move(fn)));
  }
  SetConfig& configure_set(ScheduleLabel label, const std::string& name) { return schedule(label).configure_set(name); }
  Schedule& schedule(ScheduleLabel label) { return schedules_[static_cast<size_t>(label)]; }
  // Builds every schedule; reports the first ordering cycle.
  base::Result<void> validate();

  // ---- resources and events ----
  template <class T, class... Args>
  App& init_resource(Args&&... args) {
    world_.init_resource<T>(std::forward<Args>(args)...);
    return *this;
  }
  template <class T>
  App& insert_resource(T value) {
    world_.insert_resource(std::move(value));
    return *this;
  }
  template <class T>
  App& add_event() {
    world_.add_event<T>();
    return *this;
  }
  // Observers (see World::on_add / on_remove).
  template <class T>
  App& on_add(std::string name, ObserverFn fn) {
    world_.on_add<T>(std::move(name), std::move(fn));
    return *this;
  }
  template <class T>
  App& on_remove(std::string name, ObserverFn fn) {
    world_.on_remove<T>(std::move(name), std::move(fn));
    return *this;
  }

  // ---- running ----
  // Runs one frame (see the top of this file).
  void update();
  // Runs frames every frame_period until an AppExit event is sent; returns its
  // code. A frame that overran its slot is followed at once by the next, and
  // the slots restart from there (the fixed-step accumulator does the
  // catching up).
  int run();
  // Sends AppExit{code}.
  void request_exit(int code = 0) { world_.send_event(AppExit{code}); }

  void set_time_source(TimeSource now) { now_ = std::move(now); }
  void set_sleeper(Sleeper sleep_until) { sleep_until_ = std::move(sleep_until); }
  void set_frame_period(Clock::duration period) { period_ = period; }
  void set_error_handler(ErrorHandler handler) { world_.set_error_handler(std::move(handler)); }
  uint64_t frames() const { return frames_; }

 private:
  void start();
  std::optional<int> exit_code();

  World world_;
  std::vector<Schedule> schedules_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::string> plugin_names_;
  EventCursor<AppExit> exit_cursor_;
  TimeSource now_;
  Sleeper sleep_until_;
  Clock::duration period_ = std::chrono::microseconds(15625);
  std::optional<Clock::time_point> last_frame_;
  uint64_t frames_ = 0;
  bool started_ = false;
};

}  // namespace vumo::ecs
