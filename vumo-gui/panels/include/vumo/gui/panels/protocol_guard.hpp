#pragma once
// The protocol mismatch guard. An engine of another protocol revision
// refuses the link's handshake with "protocol doesn't match"; the connection
// code hands that refusal to protocol_guard, which reports it and leaves it
// in the world's ProtocolMismatch (connection_records.hpp), from which the
// connection's handle_protocol_mismatch takes it to tear the link down, stop
// the automatic reconnect and tell the operator.

#include <string>
#include <string_view>

#include "vumo/ecs/world.hpp"

namespace vumo::gui::panels {

inline constexpr std::string_view kProtocolMismatchReason = "protocol doesn't match";

// "[swarm] PROTOCOL MISMATCH: {text} — refusing to sync with this engine (it
// runs a different protocol revision)".
std::string protocol_mismatch_line(std::string_view text);

// True (the line is written to standard error and the world's slot filled,
// replacing what it held) when `reason` is exactly the mismatch refusal;
// false for any other reason, which stays the caller's to handle.
bool protocol_guard(ecs::World& world, std::string_view reason);

}  // namespace vumo::gui::panels
