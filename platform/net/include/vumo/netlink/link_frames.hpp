#pragma once
// The frames of a link: each WebSocket binary frame carries one of them, its
// first byte saying which.
//
//   request     01 | protocol fingerprint (64 hex characters) | connect token (340 bytes)
//   accept      02 | client id (8 bytes, little-endian)
//   keep-alive  03 | sent at (8) | echo of the peer's latest sent-at (8) | time held (8)
//   data        04 | one transport packet
//   disconnect  05
//
// The client's first frame is its request; the server answers with accept,
// or refuses by closing the WebSocket with the reason as its close text.
// Times in keep-alives are nanoseconds on the sender's own clock: the echo
// lets the first sender measure the round trip without the clocks agreeing.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vumo/netlink/connect_token.hpp"

namespace vumo::netlink {

enum class FrameType : uint8_t { Request = 1, Accept = 2, KeepAlive = 3, Data = 4, Disconnect = 5 };

inline constexpr size_t kFingerprintChars = 64;
inline constexpr size_t kRequestFrameBytes = 1 + kFingerprintChars + kConnectTokenBytes;

struct ConnectRequest {
  std::string_view fingerprint;  // views into the frame
  std::span<const uint8_t> token;
};

struct KeepAlive {
  uint64_t sent_ns = 0;
  uint64_t echo_ns = 0;  // 0: nothing to echo yet
  uint64_t held_ns = 0;  // how long the echo waited at the sender
};

std::vector<uint8_t> request_frame(std::string_view fingerprint, std::span<const uint8_t> token);
std::vector<uint8_t> accept_frame(uint64_t client_id);
std::vector<uint8_t> keep_alive_frame(const KeepAlive& k);
std::vector<uint8_t> disconnect_frame();

// None unless the bytes are exactly a frame of that type.
std::optional<ConnectRequest> read_request(std::span<const uint8_t> frame);
std::optional<uint64_t> read_accept(std::span<const uint8_t> frame);
std::optional<KeepAlive> read_keep_alive(std::span<const uint8_t> frame);

}  // namespace vumo::netlink
