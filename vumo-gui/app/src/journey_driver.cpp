#include "vumo/gui/app/journey_driver.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/gui/common/env_text.hpp"

namespace vumo::gui::app {
namespace {

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void add_blueprint_journey(ecs::App& app) {
  BlueprintJourney journey;
  journey.result_channel = account::start_blueprint_journey(common::env_text("VUMO_CONTROL_URL").value_or(""),
                                                            common::env_text("VUMO_CONTROL_JWT").value_or(""));
  app.insert_resource(std::move(journey));
  app.add_system(ecs::Update, "headless_journey_driver", headless_journey_driver);
  app.add_system(ecs::Update, "journey_watchdog", journey_watchdog);
}

void headless_journey_driver(ecs::World& world) {
  auto* journey = world.get_resource<BlueprintJourney>();
  if (journey == nullptr) return;
  ++journey->frames;
  if (journey->file) return;
  auto result = journey->result_channel.try_recv();
  if (!result) return;
  if (!*result) {
    say(fmt::format("[JOURNEY] BLUEPRINT-JOURNEY FAIL: {}\n", result->error()));
    world.send_event(ecs::AppExit{1});
    return;
  }
  journey->file = std::move(**result);
}

void journey_watchdog(ecs::World& world) {
  const auto* journey = world.get_resource<BlueprintJourney>();
  if (journey == nullptr || journey->frames < kJourneyFrameBudget) return;
  say("[JOURNEY] BLUEPRINT-JOURNEY FAIL (timeout)\n");
  world.send_event(ecs::AppExit{1});
}

}  // namespace vumo::gui::app
