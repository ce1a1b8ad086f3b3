#pragma once
// What the operator is told about the connection, from the first frame of a
// dial: what the client does and for how long, why the last try failed and
// when the next one comes. The chrome shows it on the connect card and on
// its banners.
//
//   const DialStatus status = dial_status(world, std::chrono::steady_clock::now());
//   for (const auto& line : status.lines) draw(line);
//   if (status.gave_up && retry_clicked) retry_reconnect_now(world);

#include <chrono>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"

namespace vumo::gui::connection {

struct DialStatus {
  std::string swarm;               // the swarm dialled; empty while nothing is being dialled
  std::vector<std::string> lines;  // first to last
  bool gave_up = false;            // past the escalations, retrying slowly: the reconnect-failed banner and its Retry
  bool signing_in = false;         // the engine sign-in of a swarm being added: the board in front stays until it ends
};

DialStatus dial_status(const ecs::World& world, std::chrono::steady_clock::time_point now);

}  // namespace vumo::gui::connection
