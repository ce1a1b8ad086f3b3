#pragma once
// The blueprint journey check: a small board built in memory is turned into
// a swarm file exactly as the canvas saves a blueprint, stored in the
// control plane's library, listed back and decoded again; the context
// document must come back byte for byte. Needs no engine and no window; runs
// once on a worker.

#include <string>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::account {

// The context document the journey carries (67 bytes).
inline constexpr const char* kJourneyMarker = "canvas->account->canvas // doc_text survived the control round-trip";

using JourneyResult = base::Result<protocol::SwarmFile>;

// The journey board: "Journey Agent" wired to "Journey Context".
core::GridSnapshot journey_board();

// The swarm file text of `ids` of `board` with its documents, as the canvas
// saves a blueprint: "emit produced no swarm file" when the selection holds
// nothing saveable, the export's secret refusal when a node looks like it
// holds a pasted secret.
base::Result<std::string> selection_swarm_text(const core::GridSnapshot& board, const std::vector<std::string>& ids,
                                               const std::map<std::string, std::string>& doc_texts);

// Steps through save, load and decode; prints its "[JOURNEY] ..." progress
// lines to standard output.
JourneyResult run_blueprint_journey(const std::string& control_url, const std::string& token);

// Starts the journey on a worker; its one result arrives on the channel.
base::Receiver<JourneyResult> start_blueprint_journey(std::string control_url, std::string token);

}  // namespace vumo::gui::account
