#pragma once
// Two transports over an in-memory link, driven frame by frame.

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "vumo/transport/transport.hpp"

namespace vumo::transport::testing {

using namespace std::chrono_literals;

// One direction of a link: packets arrive after a delay of whole frames and
// may be lost, duplicated or reordered, all from a seeded generator.
class LossyPipe {
 public:
  struct Faults {
    double loss = 0.0;
    double duplicate = 0.0;
    int max_delay_frames = 0;  // delays of 0..max reorder packets
  };
  LossyPipe(uint64_t seed, Faults faults) : rng_(seed), faults_(faults) {}

  void send(std::vector<uint8_t> packet, uint64_t frame) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (u(rng_) < faults_.loss) return;
    int copies = u(rng_) < faults_.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      std::uniform_int_distribution<int> d(0, faults_.max_delay_frames);
      in_flight_.push_back({frame + 1 + uint64_t(d(rng_)), SharedBytes(packet)});
    }
  }
  std::vector<SharedBytes> receive(uint64_t frame) {
    std::vector<SharedBytes> out;
    std::deque<Flight> keep;
    for (auto& f : in_flight_) {
      if (f.at <= frame)
        out.push_back(std::move(f.bytes));
      else
        keep.push_back(std::move(f));
    }
    in_flight_.swap(keep);
    return out;
  }
  bool empty() const { return in_flight_.empty(); }

 private:
  struct Flight {
    uint64_t at;
    SharedBytes bytes;
  };
  std::mt19937_64 rng_;
  Faults faults_;
  std::deque<Flight> in_flight_;
};

inline constexpr Duration kFrame = 16ms;

// Client and server transports over two pipes; one registry for both.
struct LinkedPair {
  LinkedPair(const ChannelRegistry& reg, uint64_t seed = 1, LossyPipe::Faults faults = {}, TransportLimits limits = {},
             Duration rtt = 50ms, const base::Log& log = default_log())
      : registry(reg),
        client(PriorityConfig{}, limits, log),
        server(PriorityConfig{}, limits, log),
        up(seed, faults),
        down(seed * 7919 + 1, faults),
        rtt(rtt) {
    (void)client.add_channels(registry, LinkSide::Client);
    (void)server.add_channels(registry, LinkSide::Server);
  }

  // One frame: both receive what arrived, then both send.
  void frame() {
    ++frame_no;
    FrameTime t{Duration{kFrame * frame_no}, kFrame};
    client.receive_pass(t, rtt, down.receive(frame_no));
    server.receive_pass(t, rtt, up.receive(frame_no));
    for (auto& p : client.send_pass(t, Tick(frame_no), registry)) {
      EXPECT_LE(p.size(), 1200u);
      up.send(std::move(p), frame_no);
    }
    for (auto& p : server.send_pass(t, Tick(frame_no), registry)) {
      EXPECT_LE(p.size(), 1200u);
      down.send(std::move(p), frame_no);
    }
  }

  const ChannelRegistry& registry;
  Transport client;
  Transport server;
  LossyPipe up;    // client to server
  LossyPipe down;  // server to client
  Duration rtt;
  uint64_t frame_no = 0;
};

}  // namespace vumo::transport::testing
