#include "vumo/ecs/app.hpp"

#include <algorithm>
#include <thread>

namespace vumo::ecs {

std::string_view schedule_name(ScheduleLabel label) {
  switch (label) {
    case ScheduleLabel::Startup:
      return "Startup";
    case ScheduleLabel::First:
      return "First";
    case ScheduleLabel::PreUpdate:
      return "PreUpdate";
    case ScheduleLabel::FixedPreUpdate:
      return "FixedPreUpdate";
    case ScheduleLabel::FixedUpdate:
      return "FixedUpdate";
    case ScheduleLabel::FixedPostUpdate:
      return "FixedPostUpdate";
    case ScheduleLabel::Update:
      return "Update";
    case ScheduleLabel::PostUpdate:
      return "PostUpdate";
    case ScheduleLabel::Last:
      return "Last";
  }
  return "?";
}

std::string Plugin::name() const { return demangle(typeid(*this)); }

App::App()
    : now_([] { return Clock::now(); }), sleep_until_([](Clock::time_point t) { std::this_thread::sleep_until(t); }) {
  for (size_t i = 0; i < kScheduleCount; ++i) {
    schedules_.emplace_back(std::string(schedule_name(static_cast<ScheduleLabel>(i))));
  }
  world_.init_resource<Time>();
  world_.add_event<AppExit>();
}

// Systems (and the state they captured) go before the world they worked on.
App::~App() {
  schedules_.clear();
  plugins_.clear();
}

App& App::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::string name = plugin->name();
  if (plugin->is_unique() && has_plugin(name)) {
    world_.report_error(ErrorReport{name, "plugin added twice",
                                    fmt::format("Plugin `{}` was already added; the second one is ignored", name)});
    return *this;
  }
  plugin_names_.push_back(name);
  Plugin& p = *plugin;
  plugins_.push_back(std::move(plugin));
  p.build(*this);
  if (started_) {
    p.finish(*this);
    p.cleanup(*this);
  }
  return *this;
}

bool App::has_plugin(std::string_view name) const {
  return std::find(plugin_names_.begin(), plugin_names_.end(), name) != plugin_names_.end();
}

App& App::add_systems(ScheduleLabel label, SystemConfig config) {
  schedule(label).add(std::move(config));
  return *this;
}

App& App::add_systems(ScheduleLabel label, GroupConfig config) {
  schedule(label).add(std::move(config));
  return *this;
}

base::Result<void> App::validate() {
  for (auto& s : schedules_) VUMO_TRY(s.build());
  return base::Ok();
}

void App::start() {
  started_ = true;
  // Indexed: a plugin's finish() may add further plugins.
  for (size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->finish(*this);
  for (size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->cleanup(*this);
}

void App::update() {
  bool first = !started_;
  if (first) start();
  Clock::time_point now = now_();
  Time::Duration delta =
      last_frame_ ? std::chrono::duration_cast<Time::Duration>(now - *last_frame_) : Time::Duration::zero();
  last_frame_ = now;
  world_.init_resource<Time>().advance(delta);
  world_.update_events();
  ++frames_;

  if (first) schedule(Startup).run(world_);
  schedule(First).run(world_);
  schedule(PreUpdate).run(world_);
  // Time is looked up on every step: a system may have replaced it.
  while (world_.init_resource<Time>().begin_fixed_step()) {
    schedule(FixedPreUpdate).run(world_);
    schedule(FixedUpdate).run(world_);
    schedule(FixedPostUpdate).run(world_);
  }
  schedule(Update).run(world_);
  schedule(PostUpdate).run(world_);
  schedule(Last).run(world_);
  world_.flush();
}

std::optional<int> App::exit_code() {
  auto* events = world_.get_resource<Events<AppExit>>();
  if (!events) return std::nullopt;
  auto exits = exit_cursor_.read(*events);
  if (exits.empty()) return std::nullopt;
  // An error and a success sent in the same frame end the run as an error.
  for (const auto& exit : exits)
    if (exit.get().code != 0) return exit.get().code;
  return 0;
}

int App::run() {
  Clock::time_point next = now_();
  for (;;) {
    update();
    if (auto code = exit_code()) return *code;
    next += period_;
    Clock::time_point now = now_();
    if (now >= next) {
      next = now;
    } else {
      sleep_until_(next);
    }
  }
}

}  // namespace vumo::ecs
