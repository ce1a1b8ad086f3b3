#pragma once
// The texts the voice room shows the operator, one at a time, and how a
// relay's refusal or close turns into one. Refusals are told by the relay's
// numeric application close code, never by digits somewhere in a message.

#include <cstdint>
#include <string>
#include <string_view>

#include "vumo/media/relay_client.hpp"

namespace vumo::gui::voice {

inline constexpr std::string_view kDialingText = "dialing\u2026";
inline constexpr std::string_view kLeavingText = "leaving\u2026";
inline constexpr std::string_view kInRoomMicOff = "in room \u2014 mic off";
inline constexpr std::string_view kInRoomLive = "in room \u2014 LIVE";
inline constexpr std::string_view kMicRefusedText = "mic unavailable \u2014 capture stream refused";
inline constexpr std::string_view kNoOutputText = "no output device \u2014 voice is listen-broken";
inline constexpr std::string_view kOutputRefusedText = "output stream refused \u2014 voice is listen-broken";
inline constexpr std::string_view kPinMismatchText =
    "comms.unreachable \u2014 relay certificate does not match the engine's pin";

// The relay's application close codes.
inline constexpr uint64_t kCloseUnauthorized = 401;
inline constexpr uint64_t kCloseSchema = 426;
inline constexpr uint64_t kCloseNoRequest = 408;
inline constexpr uint64_t kCloseShutdown = 0;

// "comms.unauthorized — {reason}" for a failed room-token request.
std::string token_failure_text(std::string_view reason);
// "comms.version_mismatch — box speaks {box}, this build {ours}; update one side".
std::string version_mismatch_text(uint64_t box);
// How a close reason reads in a status text: "relay closed the session: 408 Request Timeout",
// or the transport's own text.
std::string render_close(const media::RelayClose& close);
// The dial ended before the relay admitted the session.
std::string dial_failure_text(const media::RelayClose& close, bool pin_mismatch);
// An admitted session was closed by the relay or the transport.
std::string session_closed_text(const media::RelayClose& close);

}  // namespace vumo::gui::voice
