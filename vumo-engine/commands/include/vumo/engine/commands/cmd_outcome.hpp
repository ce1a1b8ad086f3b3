#pragma once
// What an applied, refused or denied command leaves behind: its chain event,
// its log line and, for the nodes it placed, their creator. The dispatch of
// the command families and the frame loop both record through these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/net/cmd.hpp"

namespace vumo::engine::commands {

// {"cmd", "reason" (refusals only), "resolved", "verdict"} with sorted keys.
// Secret values in the command are masked.
nlohmann::json cmd_event_payload(bool applied, const net::Cmd& cmd, const nlohmann::json& resolved,
                                 const std::optional<std::string>& reason);

// cmd_event_payload(...).dump(), written without building the tree; none
// when a text in it is not valid UTF-8 (the tree's writer refuses it).
std::optional<std::string> cmd_event_payload_text(bool applied, const net::Cmd& cmd, const nlohmann::json& resolved,
                                                  const std::optional<std::string>& reason);

// The chain events a frame appended without a sync, by kind, in order, and
// whether one of its appends failed. The frame's commit (frame_commit.hpp)
// makes them all durable before any line of the frame is sent: an
// acknowledged command is on disk, at one sync per frame.
struct FrameEvents {
  std::vector<std::string> kinds;
  bool failed = false;
};

// Appends the command's event when a chain is open, logs the line and adds it
// to `lines`; answers the event id when one was appended. Without `frame` the
// append is synced before this returns; with it the event waits for the
// frame's commit.
std::optional<std::string> append_cmd_event(const ecs::World& w, board::Chain* chain, std::vector<std::string>& lines,
                                            const PeerId& peer, std::string_view kind, bool applied,
                                            const std::optional<std::string>& reason, const net::Cmd& cmd,
                                            const nlohmann::json& resolved, const std::string& line,
                                            FrameEvents* frame = nullptr);

// Sets node_creator[id] to the sender's principal when the sender is bound.
void record_node_creator(core::TextMap& node_creator, const std::string& id, const std::optional<PeerBinding>& binding);

}  // namespace vumo::engine::commands
