#pragma once
// The protocol mismatch guard. An engine of another protocol revision
// refuses the link's handshake with "protocol doesn't match"; the connection
// code hands that refusal to protocol_guard, which reports it and leaves it
// in the process-wide mismatch slot (connection_records.hpp). Once a frame
// handle_protocol_mismatch takes the slot, tears the link down, clears the
// replicated board and stops the automatic reconnect, and tells the
// operator.

#include <string>
#include <string_view>

#include "vumo/ecs/world.hpp"

namespace vumo::gui::panels {

inline constexpr std::string_view kProtocolMismatchReason = "protocol doesn't match";

// "[swarm] PROTOCOL MISMATCH: {text} — refusing to sync with this engine (it
// runs a different protocol revision)".
std::string protocol_mismatch_line(std::string_view text);

// True (the line is written to standard error and the slot filled, replacing
// what it held) when `reason` is exactly the mismatch refusal; false for any
// other reason, which stays the caller's to handle.
bool protocol_guard(std::string_view reason);

// "Version mismatch with '{swarm}': the remote engine runs a different
// protocol version. Redeploy the box engine or use a matching client."
std::string version_mismatch_notice(std::string_view swarm);

// Update: takes the slot; with a text, the teardown and the notice (standard
// error and the client log).
void handle_protocol_mismatch(ecs::World& world);

}  // namespace vumo::gui::panels
