#pragma once
// The catalogue, stamp and blueprint-journey checks: what the engine's
// template catalogue offers reaches the client and places with the
// template's look; a swarm file stamped onto the board comes back with its
// nodes, wire and document text; and a selection saved to the account and
// loaded back stamps the same way.
//
// The stamp and journey runs count their own frames (StampRoundtrip,
// BlueprintJourney) and end by their own watchdogs, which install_* adds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/account/blueprint_journey.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::selfcheck {

void install_catalog(ecs::App& app);  // --headless-catalog
void install_stamp(ecs::App& app);    // --headless-stamp
// --headless-blueprint-journey: starts the journey worker with
// VUMO_CONTROL_URL and VUMO_CONTROL_JWT (unset or unreadable: empty).
void install_blueprint_journey(ecs::App& app);

inline constexpr uint32_t kStampFrameBudget = 960;
inline constexpr uint32_t kJourneyFrameBudget = 1280;
inline constexpr std::string_view kStampDocText = "the-programming-of-the-swarm // doc_text over the wire";

// World resource of the journey run.
struct BlueprintJourney {
  std::optional<std::set<std::string>> baseline;
  base::Receiver<account::JourneyResult> result_channel;
  std::optional<protocol::SwarmFile> file;
  bool sent = false;
  uint32_t frames = 0;
};

// The placed node's id minted from the wall clock: the whole seconds' low
// 32 bits rotated left by 13, times 0x9E3779B1 (mod 2^32), xor the
// nanoseconds, as 8 lowercase hexadecimal digits; a clock before the epoch
// counts as the epoch.
std::string catalog_node_id(std::chrono::system_clock::time_point now);

// Templates whose id is at least 8 bytes and starts with "builtin-".
size_t builtin_template_count(const std::vector<std::string>& ids);

// The two-agent swarm file the stamp run stamps.
protocol::SwarmFile stamp_swarm_file();

}  // namespace vumo::gui::selfcheck
