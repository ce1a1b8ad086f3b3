// Fuzz target over the packet and fragment readers: the header, the body, the
// fragment checks and receive passes of a transport holding a channel of every
// mode. Each input starts from a fresh transport, so a finding replays from
// its input alone.
//
// Input: frames separated by the bytes FF FD, each frame packets separated by
// FF FE; every frame is one receive pass followed by one send pass.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/transport/packet_builder.hpp"
#include "vumo/transport/transport.hpp"

using namespace vumo::transport;
using namespace std::chrono_literals;

namespace {

// Every record is formatted, then dropped: the texts built from hostile bytes
// are part of what is under test.
const vumo::base::Log& quiet_log() {
  static const vumo::base::Log log([](const vumo::base::LogRecord&) {}, vumo::base::LogLevel::Trace);
  return log;
}

const ChannelRegistry& registry() {
  static const ChannelRegistry reg = [] {
    ChannelRegistry r;
    const ChannelMode modes[] = {ChannelMode::unordered_unreliable_with_acks(),
                                 ChannelMode::unordered_unreliable(),
                                 ChannelMode::sequenced_unreliable(),
                                 ChannelMode::unordered_reliable(),
                                 ChannelMode::sequenced_reliable(),
                                 ChannelMode::ordered_reliable()};
    int i = 0;
    for (auto m : modes) (void)r.add_channel("fuzz::C" + std::to_string(i++), {m, 0ns, 1.0f});
    return r;
  }();
  return reg;
}

// The pieces of `input` between occurrences of the bytes `a` `b`.
std::vector<SharedBytes> split(const SharedBytes& input, uint8_t a, uint8_t b) {
  std::vector<SharedBytes> out;
  const uint8_t* p = input.data();
  size_t start = 0;
  for (size_t i = 0; i + 1 < input.size(); ++i) {
    if (p[i] == a && p[i + 1] == b) {
      out.push_back(input.slice(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  out.push_back(input.slice(start, input.size() - start));
  return out;
}

void read_alone(const SharedBytes& packet, FragmentReceiver& fragments) {
  ByteReader r(packet);
  auto h = read_packet_header(r);
  if (!h.ok()) return;
  (void)read_packet_body(r, h->packet_type, [&](ChannelId, MessageData d) -> vumo::base::Result<void> {
    if (auto* f = std::get_if<FragmentData>(&d)) (void)fragments.accept_fragment(*f, 0, std::nullopt);
    return vumo::base::Ok();
  });
}

void run(const uint8_t* data, size_t size) {
  TransportLimits limits;
  limits.receive.max_message_size = 64 * 1024;
  limits.receive.max_reassembly_bytes = 1 << 20;
  limits.receive.max_reassembly_entries = 64;
  limits.receive.max_buffered_messages = 256;
  Transport transport(PriorityConfig{}, limits, quiet_log());
  (void)transport.add_channels(registry(), LinkSide::Server);
  FragmentReceiver fragments(nullptr, quiet_log());

  SharedBytes input = SharedBytes::copy_of({data, size});
  uint64_t frame = 0;
  for (SharedBytes& frame_bytes : split(input, 0xFF, 0xFD)) {
    std::vector<SharedBytes> packets = split(frame_bytes, 0xFF, 0xFE);
    for (const SharedBytes& p : packets) read_alone(p, fragments);
    ++frame;
    FrameTime t{Duration{16ms * frame}, 16ms};
    transport.receive_pass(t, 50ms, std::move(packets));
    for (auto& [id, r] : transport.receivers())
      while (read_message(r)) {
      }
    (void)transport.send_pass(t, Tick(frame), registry());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(data, size);
  return 0;
}
