#pragma once
// The checks of what moves continuously on the board: this client's
// predicted avatar walked in three legs (the engine restarted under the
// third), another client's avatar watched as a remote one, and the presence
// cursors of two clients.

#include <cstdint>
#include <span>
#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/net/movement.hpp"

namespace vumo::gui::selfcheck {

void install_predicted(ecs::App& app);          // --headless-predicted
void install_predicted_observe(ecs::App& app);  // --headless-predicted-observe
void install_presence(ecs::App& app);           // --headless-presence

// The reconnect nurse's state: engine sessions seen and the frames since
// the link went.
struct PredictedNurse {
  uint32_t sessions = 0;
  uint32_t lost_frames = 0;
  bool ever_connected = false;
  bool connected = false;
};

// One frame of the nurse's bookkeeping; true when a redial is due now
// (128 frames after the loss, then every 384) and no request is pending.
bool nurse_step(PredictedNurse& nurse, bool link_up, bool request_pending);

// Whether the circle of 0.3 around (x, y) overlaps a footprint.
bool inside_footprint(std::span<const net::ObstacleRect> footprints, float x, float y);

// A number with exactly three decimals.
std::string three(float v);

}  // namespace vumo::gui::selfcheck
