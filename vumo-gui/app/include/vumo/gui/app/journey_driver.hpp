#pragma once
// The headless blueprint-journey run: the journey worker starts at assembly
// with VUMO_CONTROL_URL and VUMO_CONTROL_JWT (unset or unreadable counts as
// empty); the driver ends the run with "[JOURNEY] BLUEPRINT-JOURNEY FAIL:
// {}" and status 1 on the worker's error and keeps the decoded swarm file it
// returns; the watchdog ends the run after 1280 frames with "[JOURNEY]
// BLUEPRINT-JOURNEY FAIL (timeout)". Stamping the file onto an engine's
// board, and the OK verdict, need the client's engine link.

#include <cstdint>
#include <optional>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/account/blueprint_journey.hpp"

namespace vumo::gui::app {

inline constexpr uint32_t kJourneyFrameBudget = 1280;

// World resource.
struct BlueprintJourney {
  base::Receiver<account::JourneyResult> result_channel;
  std::optional<protocol::SwarmFile> file;
  uint32_t frames = 0;
};

void add_blueprint_journey(ecs::App& app);

void headless_journey_driver(ecs::World& world);
void journey_watchdog(ecs::World& world);

}  // namespace vumo::gui::app
