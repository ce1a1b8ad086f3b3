#include "vumo/netlink/link_frames.hpp"

#include "little_endian.hpp"

namespace vumo::netlink {

namespace {

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  out.resize(out.size() + 8);
  put_le(out.data() + out.size() - 8, v);
}
bool is(std::span<const uint8_t> frame, FrameType type, size_t size) {
  return frame.size() == size && frame[0] == static_cast<uint8_t>(type);
}

}  // namespace

std::vector<uint8_t> request_frame(std::string_view fingerprint, std::span<const uint8_t> token) {
  std::vector<uint8_t> out{static_cast<uint8_t>(FrameType::Request)};
  out.insert(out.end(), fingerprint.begin(), fingerprint.end());
  out.insert(out.end(), token.begin(), token.end());
  return out;
}

std::vector<uint8_t> accept_frame(uint64_t client_id) {
  std::vector<uint8_t> out{static_cast<uint8_t>(FrameType::Accept)};
  put_u64(out, client_id);
  return out;
}

std::vector<uint8_t> keep_alive_frame(const KeepAlive& k) {
  std::vector<uint8_t> out{static_cast<uint8_t>(FrameType::KeepAlive)};
  put_u64(out, k.sent_ns);
  put_u64(out, k.echo_ns);
  put_u64(out, k.held_ns);
  return out;
}

std::vector<uint8_t> disconnect_frame() { return {static_cast<uint8_t>(FrameType::Disconnect)}; }

std::optional<ConnectRequest> read_request(std::span<const uint8_t> frame) {
  if (!is(frame, FrameType::Request, kRequestFrameBytes)) return std::nullopt;
  return ConnectRequest{std::string_view(reinterpret_cast<const char*>(frame.data() + 1), kFingerprintChars),
                        frame.subspan(1 + kFingerprintChars)};
}

std::optional<uint64_t> read_accept(std::span<const uint8_t> frame) {
  if (!is(frame, FrameType::Accept, 9)) return std::nullopt;
  return get_le<uint64_t>(frame.data() + 1);
}

std::optional<KeepAlive> read_keep_alive(std::span<const uint8_t> frame) {
  if (!is(frame, FrameType::KeepAlive, 25)) return std::nullopt;
  return KeepAlive{get_le<uint64_t>(frame.data() + 1), get_le<uint64_t>(frame.data() + 9),
                   get_le<uint64_t>(frame.data() + 17)};
}

}  // namespace vumo::netlink
